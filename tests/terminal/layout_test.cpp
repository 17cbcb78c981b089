// The main window's controls: names, kinds, captions and hints, the picture buttons, the about
// box and its link, the window's sizes and the right-hand column.
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "serial/serialportctl.h"
#include "terminal_fixture.h"
#include "toolkit/display/display_view.h"

namespace {

// The class a control in the table must have. IsKind turns each value into a class check, and
// Caption turns it into the property that holds the control's text.
enum class Kind { Display, GroupBox, Selector, Label, CheckBox, PictureButton };

// The Qt widget classes are checked with qobject_cast, which uses their meta-objects. The display
// and the serial selector are checked with dynamic_cast. A null widget gives false for every kind,
// because both casts return null for null.
bool IsKind(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Display: return dynamic_cast<toolkit::TDisplayView*>(w) != nullptr;
    case Kind::GroupBox: return qobject_cast<QGroupBox*>(w) != nullptr;
    case Kind::Selector: return dynamic_cast<serial::TSerialComboBox*>(w) != nullptr;
    case Kind::Label: return qobject_cast<QLabel*>(w) != nullptr;
    case Kind::CheckBox: return qobject_cast<QCheckBox*>(w) != nullptr;
    case Kind::PictureButton: return qobject_cast<QToolButton*>(w) != nullptr;
  }
  // Reached only when kind holds a value outside the enumerators. Returning false makes the check
  // fail instead of running off the end of the function.
  return false;
}

// What the control shows as its own text.
QString Caption(QWidget* w, Kind kind) {
  // The static_casts depend on IsKind having passed first. In controls() the QVERIFY2 on IsKind
  // runs before Caption, and a failed QVERIFY2 returns from the test, so the cast never sees the
  // wrong class. Check boxes and picture buttons share QAbstractButton::text.
  switch (kind) {
    case Kind::GroupBox: return static_cast<QGroupBox*>(w)->title();
    case Kind::Label: return static_cast<QLabel*>(w)->text();
    case Kind::CheckBox:
    case Kind::PictureButton: return static_cast<QAbstractButton*>(w)->text();
    // These kinds have no text of their own. Their table rows hold "", and an empty QString
    // compares equal to QString::fromLatin1("").
    case Kind::Display:
    case Kind::Selector: return QString();
  }
  return QString();
}

}  // namespace

// Lets the Kind column travel through addColumn<Kind> and QFETCH. The macro is written at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Kind)

class LayoutTest : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the browser: links the window opens end here.
  void OpenUrl(const QUrl& url) { opened_ << url; }

 private slots:
  // The http and https handlers send every QDesktopServices::openUrl call to OpenUrl, found by its
  // slot name. A clicked link is therefore recorded in opened_ and no browser starts. This is why
  // OpenUrl must be a public slot.
  void initTestCase() {
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    for (const char* scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "OpenUrl");
  }
  // Removing the handlers keeps QDesktopServices from holding on to this object once the test case
  // is finished.
  void cleanupTestCase() {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  // One row per control: its object name, its expected kind, its caption and its tooltip. An empty
  // caption or hint means the control must show none.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    struct Row {
      const char* name;
      Kind kind;
      const char* caption;
      const char* hint;
    };
    // Each row's name is also its data tag, so a failure report names the control that failed.
    static const Row kRows[] = {
        {"Editor", Kind::Display, "", ""},
        {"GroupBoxSerial", Kind::GroupBox, " Serial Port ", ""},
        {"ComNumberComboBoxSerial", Kind::Selector, "", ""},
        {"BaudRateComboBoxSerial", Kind::Selector, "", ""},
        {"LabelDataBits", Kind::Label, "Data Bits", ""},
        {"DataBitsComboBoxSerial", Kind::Selector, "", ""},
        {"LabelParity", Kind::Label, "Parity", ""},
        {"ParityComboBoxSerial", Kind::Selector, "", ""},
        {"LabelStopBits", Kind::Label, "Stop Bits", ""},
        {"StopBitsComboBoxSerial", Kind::Selector, "", ""},
        {"CheckBoxEcho", Kind::CheckBox, "Echo", ""},
        {"CheckBoxAutosend", Kind::CheckBox, "Auto send", ""},
        {"CheckBoxRTS", Kind::CheckBox, "RTS", ""},
        {"CheckBoxDTR", Kind::CheckBox, "DTR", ""},
        {"CheckBoxTimeStamp", Kind::CheckBox, "Timestamp", ""},
        {"CheckBoxLog", Kind::CheckBox, "Log", ""},
        {"ButtonOpen", Kind::PictureButton, "", "Open Port"},
        {"ButtonClose", Kind::PictureButton, "", "Close Port"},
        {"ButtonErase", Kind::PictureButton, "", "Clear dialog box"},
        {"ButtonSave", Kind::PictureButton, "", "Save to file"},
        {"ButtonFile", Kind::PictureButton, "", "Transfer File"},
        {"ButtonTimer", Kind::PictureButton, "", "Auto send"},
    };
    // fromLatin1 is enough because every name, caption and hint in the table is plain ASCII.
    for (const Row& row : kRows)
      QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.kind << QString::fromLatin1(row.caption)
                              << QString::fromLatin1(row.hint);
  }
  // Each data row builds a new fixture, so a control is looked up in a freshly started window.
  void controls() {
    QFETCH(QString, name);
    QFETCH(Kind, kind);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    TerminalFixture t;
    t.Start(false);
    QCOMPARE(t.rs->objectName(), QStringLiteral("FormRS"));
    // findChildren searches all descendants by object name. Requiring exactly one match catches
    // both a missing control and an object name used twice.
    const QList<QWidget*> found = t.rs->findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* w = found.front();
    // On failure the message gives the class that was actually found.
    QVERIFY2(IsKind(w, kind), w->metaObject()->className());
    QCOMPARE(Caption(w, kind), caption);
    QCOMPARE(w->toolTip(), hint);
    if (kind == Kind::Selector) QVERIFY(!static_cast<QComboBox*>(w)->isEditable());  // list only
    if (kind == Kind::PictureButton) {
      auto* button = static_cast<QToolButton*>(w);
      // The icon must give a non-null pixmap at the button's own icon size, and the button must
      // show the icon alone. Such a button shows no text, so its tooltip (the hint column) is the
      // only words it carries.
      QVERIFY(!button->icon().pixmap(button->iconSize()).isNull());
      QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
  }

  // The about label holds exactly two lines split at '\n'. The first is a fixed title with a
  // version, and the second may be any text that is not blank.
  void aboutBoxAndItsLink() {
    TerminalFixture t;
    t.Start();
    auto* about = t.rs->findChild<QLabel*>(QStringLiteral("LabelAbout"));
    auto* link = t.rs->findChild<QLabel*>(QStringLiteral("LabelLink"));
    QVERIFY(about && link);
    const QStringList lines = about->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Corvane V2.10"));
    QVERIFY(!lines[1].trimmed().isEmpty());
    QVERIFY(link->openExternalLinks());

    // A click on the link hands its page to the browser.
    opened_.clear();
    // The click lands at the centre of the label's contents. Because openExternalLinks is set,
    // QLabel passes the link to QDesktopServices::openUrl, and the handler set in initTestCase
    // records it.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->contentsRect().center());
    // QTRY_COMPARE keeps the event loop running until the handler has been called. Expecting a
    // count of 1 also shows that one click opens one page.
    QTRY_COMPARE(opened_.size(), 1);
    const QUrl url = opened_.front();
    QVERIFY2(url.scheme() == u"https" || url.scheme() == u"http", qPrintable(url.toString()));
    QVERIFY(!url.host().isEmpty());
  }

  void windowSizeAndTheRightColumn() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    // 612 x 584 is both the smallest size and the size the window starts at.
    const QSize first(612, 584);
    QCOMPARE(rs.minimumSize(), first);
    QCOMPARE(rs.size(), first);
    // Everything fits at the smallest size: nothing is squeezed below its own minimum.
    const QSize needed = rs.layout()->minimumSize();
    QVERIFY2(needed.width() <= first.width() && needed.height() <= first.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));

    // The right column has three group boxes, each 130 pixels wide. They share one left edge,
    // which lies no further left than the display's right edge.
    QWidget* column[] = {rs.GroupBoxSerial, rs.GroupBoxButtons, rs.GroupBoxAbout};
    for (QWidget* box : column) {
      QCOMPARE(box->width(), 130);
      QCOMPARE(box->x(), rs.GroupBoxSerial->x());
      QVERIFY(box->x() >= rs.Editor->geometry().right());
    }
    // The strict comparisons require the boxes to be stacked without overlap, in this order:
    // serial, then buttons, then about.
    QVERIFY(rs.GroupBoxSerial->geometry().bottom() < rs.GroupBoxButtons->y());
    QVERIFY(rs.GroupBoxButtons->geometry().bottom() < rs.GroupBoxAbout->y());

    // A larger window: the display grows both ways, in the column only the button box grows.
    const QSize editor = rs.Editor->size();
    const int serial = rs.GroupBoxSerial->height();
    const int buttons = rs.GroupBoxButtons->height();
    const int about = rs.GroupBoxAbout->height();
    // The window grows from 612 x 584 to 812 x 734.
    rs.resize(first + QSize(200, 150));
    // The layout may apply the new size only while events are processed, so the first check waits.
    // The checks after it read the settled geometry.
    QTRY_VERIFY(rs.Editor->width() > editor.width());
    QVERIFY(rs.Editor->height() > editor.height());
    QCOMPARE(rs.GroupBoxSerial->height(), serial);
    QVERIFY(rs.GroupBoxButtons->height() > buttons);
    QCOMPARE(rs.GroupBoxAbout->height(), about);
    // The column keeps its width of 130, so the extra 200 pixels of width go outside the column.
    for (QWidget* box : column) QCOMPARE(box->width(), 130);
    QVERIFY(rs.GroupBoxSerial->x() >= rs.Editor->geometry().right());
  }

  // Opening the port swaps the two buttons. Close appears exactly where Open was, and Open is
  // hidden.
  void closeButtonTakesThePlaceOfOpen() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    QVERIFY(rs.ButtonOpen->isVisible());
    const QRect place = rs.ButtonOpen->geometry();
    rs.ButtonOpen->click();  // on the loopback, the first port
    // Waits until the session has opened and the buttons have swapped.
    QTRY_VERIFY(rs.ButtonClose->isVisible());
    QVERIFY(!rs.ButtonOpen->isVisible());
    QCOMPARE(rs.ButtonClose->geometry(), place);
  }

 private:
  // Filled by OpenUrl, and cleared just before the click in aboutBoxAndItsLink.
  QList<QUrl> opened_;
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
