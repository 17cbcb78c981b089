// Auto-send on a pseudo-terminal: what goes out and when, the blue echo, the pauses, the
// period's conversion, the dialog's show, OK and Cancel, and its fields' round trip through the
// settings file.
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "support/boxcatcher.h"
#include "support/far_end.h"
#include "terminal/terminal_fixture.h"
#include "toolkit/display/display_view.h"

namespace {

// Blue is the colour the tests expect for auto-sent echo; red is the colour expected for echo of
// typed keys.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

// Sets the dialog's fields as a user would, without showing it (showing stops auto-send).
void SetFields(TerminalFixture& t, const QString& period, const QString& sequence) {
  t.autosend->EditPeriodAutosend->setText(period);
  t.autosend->MemoAutosend->setPlainText(sequence);
}

// Calls `seen` with every event that reaches `target`.
class EventSpy : public QObject {
 public:
  // The filter is installed on construction and removed on destruction, so the spy must not
  // outlive `target`.
  EventSpy(QObject& target, std::function<void(QEvent*)> seen) : target_(target), seen_(std::move(seen)) {
    target_.installEventFilter(this);
  }
  ~EventSpy() override { target_.removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    seen_(event);
    // Returning false lets every event go on to `target` unchanged.
    return false;
  }

 private:
  QObject& target_;
  std::function<void(QEvent*)> seen_;
};

}  // namespace

class AutosendTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Corvane")); }

  // "AB-C": each letter goes out and the "-" sends nothing but pauses one second, so the far end
  // sees ABC with the gap between B and C.
  void sequenceWithAPause() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    SetFields(s.t, QStringLiteral("10"), QStringLiteral("AB-C"));
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(far.Text()), QStringLiteral("ABC"), 5000);
    const auto bytes = far.Bytes();
    // bytes[1] is B and bytes[2] is C; 990'000 µs leaves 10 ms of slack on the one-second pause.
    QVERIFY(bytes[2].us - bytes[1].us >= 990'000);  // the "-" is one second
    // The period is given in seconds and becomes milliseconds: 10 becomes 10'000.
    QCOMPARE(s.rs().TimerAuto->Interval(), 10'000);
    auto& v = *s.rs().Editor;
    QCOMPARE(v.PlainText(), QStringLiteral("ABC"));
    for (int i = 0; i < 3; ++i) QCOMPARE(v.ColourAt(0, i), kBlue);
    // After the run, the insertion colour is back to red, and the next typed key proves it.
    QCOMPARE(v.InsertionColour(), kRed);
    // A key typed after the run is echoed in red.
    QTest::keyClick(&v, Qt::Key_K);
    QCOMPARE(v.ColourAt(0, 3), kRed);
  }

  void twoLinesGoOutWithCrLfAndShowAsTwoLines() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    // A newline in the sequence goes out as CR LF, and the editor shows it as a second line whose
    // first character is blue.
    SetFields(s.t, QStringLiteral("10"), QStringLiteral("AT\nX"));
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(far.Text()), QStringLiteral("AT\r\nX"), 3000);
    QCOMPARE(s.rs().Editor->PlainText(), QStringLiteral("AT\r\nX"));
    QCOMPARE(s.rs().Editor->ColourAt(1, 0), kBlue);
  }

  void sequenceGoesOutCharacterForCharacter_data() {
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("shown");
    // U+00A0 goes out as the single byte 0xA0, one byte for one character, and shows unchanged.
    QTest::newRow("no-break space") << QStringLiteral("A\u00a0B") << QByteArray("A\xa0" "B")
                                    << QStringLiteral("A\u00a0B");
    // What Shift+Enter inserts: shown as a line break, so sent as one.
    QTest::newRow("line separator") << QStringLiteral("A\u2028B") << QByteArray("A\r\nB")
                                    << QStringLiteral("A\r\nB");
  }
  void sequenceGoesOutCharacterForCharacter() {
    QFETCH(QString, sequence);
    QFETCH(QByteArray, wire);
    QFETCH(QString, shown);
    PtySession s;
    FarEnd far(s.pty.master.Get());
    SetFields(s.t, QStringLiteral("10"), sequence);
    s.rs().CheckBoxAutosend->setChecked(true);
    // Waiting for the full size first keeps the exact comparison from running on partial output.
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromStdString(far.Text()).size(), wire.size(), 3000);
    QCOMPARE(QByteArray::fromStdString(far.Text()), wire);
    QCOMPARE(s.rs().Editor->PlainText(), shown);
  }

  void settingsValuesSurviveTheExitWrite() {
    TerminalFixture t;
    // The section holds a five-character period, longer than the edit accepts when typing, and a
    // raw 0xA0 byte in the data.
    t.WriteIni("[Auto Send]\r\nPeriod=12345\r\nData=A\xa0" "B\r\n");
    t.Start();
    QCOMPARE(t.autosend->EditPeriodAutosend->text(), QStringLiteral("12345"));
    QCOMPARE(t.rs->AutosendSequence(), QStringLiteral("A\u00a0B"));
    t.rs->CheckBoxAutosend->setChecked(true);
    // 12345 seconds gives 12'345'000 ms, so all five digits were used.
    QTRY_COMPARE_WITH_TIMEOUT(t.rs->TimerAuto->Interval(), 12'345'000, 3000);  // the run read the whole period
    t.rs->close();
    // Closing writes the section back byte for byte as it was read.
    QVERIFY(t.ReadIni().contains("[Auto Send]\r\nPeriod=12345\r\nData=A\xa0" "B\r\n"));
  }

  void periodEditsStopAtFourCharacters_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");   // "\\b" is Backspace
    QTest::addColumn<QString>("pasted");  // pasted with Ctrl+V after the typing
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");
    // Typing stops at four characters: the fifth is dropped and the cursor stays at 4.
    QTest::newRow("fifth character typed") << QString() << 0 << QStringLiteral("12345") << QString()
                                           << QStringLiteral("1234") << 4;
    // Typing into a full field is refused, and the cursor stays where it was (1).
    QTest::newRow("typed in the middle of four") << QStringLiteral("1234") << 1 << QStringLiteral("9") << QString()
                                                 << QStringLiteral("1234") << 1;
    // A paste that would make five characters is refused whole: "123" plus "45" stays "123".
    QTest::newRow("paste that makes five") << QStringLiteral("123") << 3 << QString() << QStringLiteral("45")
                                           << QStringLiteral("123") << 3;
    QTest::newRow("paste that fits") << QStringLiteral("12") << 2 << QString() << QStringLiteral("34")
                                     << QStringLiteral("1234") << 4;
    // A longer value the program set (from the settings file): it may shrink, not grow.
    QTest::newRow("typed into a set value of five") << QStringLiteral("12345") << 5 << QStringLiteral("6")
                                                    << QString() << QStringLiteral("12345") << 5;
    QTest::newRow("deleted from a set value of five") << QStringLiteral("12345") << 5 << QStringLiteral("\b")
                                                      << QString() << QStringLiteral("1234") << 4;
  }
  void periodEditsStopAtFourCharacters() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    TerminalFixture t;
    t.Start();
    QLineEdit& edit = *t.autosend->EditPeriodAutosend;
    edit.setText(before);
    QCOMPARE(edit.text(), before);
    edit.setCursorPosition(cursor);
    // keyClicks types the string one key at a time; "\b" is sent as Backspace.
    QTest::keyClicks(&edit, typed);
    if (!pasted.isEmpty()) {
      QGuiApplication::clipboard()->setText(pasted);
      QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(edit.text(), after);
    QCOMPARE(edit.cursorPosition(), cursorAfter);
  }

  void restoringTheDialogLeavesAutosendRunning() {
    TerminalFixture t;
    t.Start();
    SetFields(t, QStringLiteral("10"), QString());
    // Opening the dialog stops auto-send; checking the box afterwards arms it again while the
    // dialog is open.
    t.rs->ButtonTimerClick();
    t.rs->CheckBoxAutosend->setChecked(true);  // armed while the dialog stands open
    QVERIFY(t.rs->TimerAuto->Enabled());
    int spontaneousShows = 0;
    EventSpy spy(*t.autosend, [&](QEvent* e) {
      if (e->type() == QEvent::Show && e->spontaneous()) ++spontaneousShows;
    });
    // Minimizing and restoring brings exactly one spontaneous Show, which must leave the timer
    // running.
    t.autosend->setWindowState(Qt::WindowMinimized);
    t.autosend->setWindowState(Qt::WindowNoState);
    QCOMPARE(spontaneousShows, 1);
    QVERIFY(t.rs->TimerAuto->Enabled());
    // Showing it again stops auto-send, as opening it does.
    t.autosend->hide();
    // An explicit show is not spontaneous and stops auto-send, as opening the dialog does.
    t.autosend->show();
    QVERIFY(!t.rs->TimerAuto->Enabled());
  }

  void periodZeroRunsOnce() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    // Period 0: the sequence runs once; the 600 ms wait confirms that no second Z follows.
    SetFields(s.t, QStringLiteral("0"), QStringLiteral("Z"));
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(far.Text()), QStringLiteral("Z"), 3000);
    QTest::qWait(600);
    QCOMPARE(QString::fromStdString(far.Text()), QStringLiteral("Z"));
    QVERIFY(s.rs().TimerAuto->Enabled());  // running, but interval 0 gives no ticks
  }

  void pausesOnlySendNothing() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    // Only pauses: after 1.5 s of the three-second run, nothing has gone out and nothing has been
    // echoed.
    SetFields(s.t, QStringLiteral("10"), QStringLiteral("---"));
    s.rs().CheckBoxAutosend->setChecked(true);
    QTest::qWait(1500);
    QVERIFY(far.Text().empty());
    QVERIFY(s.rs().Editor->PlainText().isEmpty());
  }

  void periodThatIsNoNumberStopsAutosendWithOneBox() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    // A non-numeric period shows exactly one box, stops the timer while leaving the box checked,
    // and sends nothing.
    SetFields(s.t, QStringLiteral("abc"), QStringLiteral("A"));
    BoxCatcher boxes;
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 3000);
    // 400 ms of further waiting gives any later ticks time to show more boxes.
    QTest::qWait(400);  // later ticks would have shown more boxes
    QCOMPARE(boxes.texts, QStringList{QString::fromUtf8("''abc'' n'est pas une valeur entière valide.")});
    QVERIFY(!s.rs().TimerAuto->Enabled());
    QVERIFY(s.rs().CheckBoxAutosend->isChecked());
    QVERIFY(far.Text().empty());
  }

  void dialogStopsAutosendAndOkResumesIt() {
    // Without a settings file no activation re-arms auto-send from the main box.
    TerminalFixture t;
    t.Start();
    // With the port open, the button opens the dialog and stops the timer; OK hides it and
    // restarts the timer with an interval of 100.
    t.rs->ButtonOpen->click();
    QVERIFY(t.rs->SerialPort->Connected());
    SetFields(t, QStringLiteral("10"), QString());
    t.rs->CheckBoxAutosend->setChecked(true);
    QVERIFY(t.rs->TimerAuto->Enabled());
    t.rs->ButtonTimer->click();
    QVERIFY(t.autosend->isVisible());
    QVERIFY(!t.rs->TimerAuto->Enabled());
    t.autosend->ButtonOK->click();
    QVERIFY(!t.autosend->isVisible());
    QVERIFY(t.rs->TimerAuto->Enabled());
    QCOMPARE(t.rs->TimerAuto->Interval(), 100);
    // Cancel leaves it stopped while the main box stays checked.
    t.rs->ButtonTimer->click();
    t.autosend->ButtonCancel->click();
    QVERIFY(!t.rs->TimerAuto->Enabled());
    QVERIFY(t.rs->CheckBoxAutosend->isChecked());
    // Stopped when shown, main box checked meanwhile: runs start at once, OK stops them again.
    t.rs->CheckBoxAutosend->setChecked(false);
    t.rs->ButtonTimer->click();
    t.rs->CheckBoxAutosend->setChecked(true);
    QVERIFY(t.rs->TimerAuto->Enabled());
    t.autosend->ButtonOK->click();
    QVERIFY(!t.rs->TimerAuto->Enabled());
  }

  void withASettingsFileTheActivationAfterTheDialogArmsAgain() {
    TerminalFixture t;
    // With a settings file naming a port, cancelling and then reactivating the main window re-arms
    // auto-send; QTRY waits for that activation.
    t.WriteIni("[Serial Port]\r\nCom Number=LOOPBACK\r\n");
    t.Start();
    QTRY_VERIFY(t.rs->SerialPort->Connected());
    t.rs->CheckBoxAutosend->setChecked(true);
    t.rs->ButtonTimer->click();
    QVERIFY(QTest::qWaitForWindowActive(t.autosend.get()));
    QVERIFY(!t.rs->TimerAuto->Enabled());
    t.autosend->ButtonCancel->click();
    t.rs->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(t.rs.get()));
    QTRY_VERIFY(t.rs->TimerAuto->Enabled());
  }

  void sequenceEditedAndCancelledIsTheOneSent() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    SetFields(s.t, QStringLiteral("10"), QStringLiteral("old"));
    s.rs().ButtonTimer->click();
    // The sequence is edited after the dialog opens; Cancel leaves the new text, and that text is
    // what goes out.
    s.t.autosend->MemoAutosend->setPlainText(QStringLiteral("new"));
    s.t.autosend->ButtonCancel->click();
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(far.Text()), QStringLiteral("new"), 3000);
  }

  void tickDuringARunIsSkipped() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    // A tick that lands while a run is still pausing is skipped, so at 2.6 s the far end has seen
    // only one A.
    SetFields(s.t, QStringLiteral("1"), QStringLiteral("A---"));  // a run lasts 3 s, the period 1 s
    s.rs().CheckBoxAutosend->setChecked(true);
    QTest::qWait(2600);
    QCOMPARE(QString::fromStdString(far.Text()), QStringLiteral("A"));
  }

  void closingTheWindowEndsAPausedRun() {
    PtySession s;
    FarEnd far(s.pty.master.Get());
    SetFields(s.t, QStringLiteral("10"), QStringLiteral("A-B"));
    // The run's pause serves the loop: the close comes in the middle of it.
    bool closed = false;
    // The close lands at 600 ms, inside the one-second pause after A, and must succeed.
    QTimer::singleShot(600, s.t.rs.get(), [&] { closed = s.t.rs->close(); });
    s.rs().CheckBoxAutosend->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
    // Waiting past the pause's end shows that B never goes out and the port is disconnected.
    QTest::qWait(1200);
    QVERIFY(!s.rs().SerialPort->Connected());
    QCOMPARE(QString::fromStdString(far.Text()), QStringLiteral("A"));
  }

  void autosendSendsIntoAClosedPortAndStillEchoes() {
    TerminalFixture t;
    t.Start();
    SetFields(t, QStringLiteral("10"), QStringLiteral("Q"));
    // With no session open, auto-send still arms and echoes Q in the editor.
    t.rs->CheckBoxAutosend->setChecked(true);  // arms even without a session
    QTRY_COMPARE_WITH_TIMEOUT(t.rs->Editor->PlainText(), QStringLiteral("Q"), 3000);
  }
};

QTEST_MAIN(AutosendTest)
#include "autosend_test.moc"
