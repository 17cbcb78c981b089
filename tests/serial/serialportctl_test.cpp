// The selector combo box: its list and first selection per setting, selecting by text, binding
// to a port, a user's pick with and without AutoApply, and the bound port going away. Each test
// works in a folder of its own whose device tree lists LOOPBACK and the ttys the test names.
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <initializer_list>
#include <memory>

#include "scripted_device.h"
#include "select_fixture.h"
#include "serial/serialport.h"
#include "serial/serialportctl.h"

using namespace serial;

namespace {

// A working folder with its own device tree, current for the bench's lifetime.
struct Bench {
  // Each named tty is added to the tree before the tree's root becomes the current folder, so a
  // selector that lists ports afterwards finds LOOPBACK and these names.
  explicit Bench(std::initializer_list<const char*> ttys = {}) {
    for (const char* name : ttys) tree.AddTty(name);
    QDir::setCurrent(QString::fromStdString(tree.Root().string()));
  }
  ~Bench() { QDir::setCurrent(oldCwd); }
  // Members are initialised before the constructor body runs, so this holds the folder that was
  // current before the bench switched; the destructor puts it back, so one test's folder does not
  // carry into the next.
  QString oldCwd = QDir::currentPath();
  selecttest::PortTree tree;
};

// What a user's pick in the drop-down does: the item becomes current, then "activated".
void Pick(TSerialComboBox& box, const QString& text) {
  // findText matches the whole text with case, as the list shows it. On a miss the check fails
  // with the text as its message and returns from this helper only, before anything is selected.
  const int index = box.findText(text);
  QVERIFY2(index >= 0, qPrintable(text));
  // setCurrentIndex alone does not emit activated, the signal a user's choice raises; emitting it
  // afterwards makes the box see a pick, in the order a real one arrives.
  box.setCurrentIndex(index);
  emit box.activated(index);
}

// A port whose every setting differs from a new port's.
void Configure(TCustomSerialPort& port) {
  // ttyS1 is among the ttys the benches create, so the port list has an item for it.
  port.SetPort(u"ttyS1");
  port.SetBaudRate(br115200);
  port.SetDataBits(dbSeven);
  port.SetStopBits(sbTwoStopBits);
  port.Parity().SetBits(prEven);
  port.FlowControl().SetFlowControl(fcSoftware);
}

}  // namespace

class SerialComboBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Unbound, the box selects its first item (LOOPBACK, Custom, 5); bound, it selects the value
  // Configure gave the port. The port list has 3 items: LOOPBACK, ttyS0 and ttyS1. No setting
  // leaves an empty list and no text either way.
  void settingFillsTheListAndSelects_data() {
    QTest::addColumn<int>("property");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("no setting") << int(cpNone) << false << 0 << "";
    QTest::newRow("no setting, bound") << int(cpNone) << true << 0 << "";
    QTest::newRow("ports") << int(cpPort) << false << 3 << "LOOPBACK";
    QTest::newRow("ports, bound") << int(cpPort) << true << 3 << "ttyS1";
    QTest::newRow("baud rate") << int(cpBaudRate) << false << 16 << "Custom";
    QTest::newRow("baud rate, bound") << int(cpBaudRate) << true << 16 << "115200";
    QTest::newRow("data bits") << int(cpDataBits) << false << 4 << "5";
    QTest::newRow("data bits, bound") << int(cpDataBits) << true << 4 << "7";
    QTest::newRow("stop bits, bound") << int(cpStopBits) << true << 3 << "2";
    QTest::newRow("parity, bound") << int(cpParity) << true << 5 << "Even";
    QTest::newRow("flow control, bound") << int(cpFlowControl) << true << 4 << "Software";
  }
  void settingFillsTheListAndSelects() {
    QFETCH(int, property);
    QFETCH(bool, bound);
    QFETCH(int, count);
    QFETCH(QString, text);
    Bench bench({"ttyS0", "ttyS1"});
    TSerialPort port;
    Configure(port);
    TSerialComboBox box;
    // A leftover item shows that choosing a setting replaces the list rather than adding to it, so
    // the count must be the setting's alone.
    box.addItem(QStringLiteral("stale"));
    if (bound) box.SetSerialPort(&port);
    box.SetSerialProperty(static_cast<TSerialProperty>(property));
    QCOMPARE(int(box.SerialProperty()), property);
    QCOMPARE(box.count(), count);
    QCOMPARE(box.Text(), text);
    // With nothing selected the index is -1; otherwise it is the item whose text Text() returns.
    QCOMPARE(box.currentIndex(), text.isEmpty() ? -1 : box.findText(text));
  }

  // Choosing the same setting again re-reads the bound port although the list does not change. The
  // box was moved to item 0 (Custom) and the port changed to 300, and the box must end on 300.
  void settingAgainReselectsTheBoundPortsValue() {
    Bench bench;
    TSerialPort port;
    port.SetBaudRate(br115200);
    TSerialComboBox box;
    box.SetSerialPort(&port);
    box.SetSerialProperty(cpBaudRate);
    box.setCurrentIndex(0);
    port.SetBaudRate(br300);
    box.SetSerialProperty(cpBaudRate);
    QCOMPARE(box.Text(), QStringLiteral("300"));
    // The baud list holds the rates in ordinal order, so the item for br300 sits at br300's own
    // value.
    QCOMPARE(box.currentIndex(), int(br300));
  }

  // A text is selected only by a whole-text match that ignores case. Anything else keeps the
  // selection made before: an unlisted name, COM as a prefix of COM10, a trailing blank, or empty
  // text. With no setting the list is empty and nothing is selected.
  void textSelectsIgnoringCase_data() {
    QTest::addColumn<int>("property");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::newRow("other case") << int(cpPort) << "com2" << "COM2";
    QTest::newRow("same case") << int(cpPort) << "LOOPBACK" << "LOOPBACK";
    QTest::newRow("not listed: the selection stays") << int(cpPort) << "COM7" << "COM10";
    QTest::newRow("a prefix is no match") << int(cpPort) << "COM" << "COM10";
    QTest::newRow("a blank more is no match") << int(cpPort) << "COM1 " << "COM10";
    QTest::newRow("empty text") << int(cpPort) << "" << "COM10";
    QTest::newRow("baud rate, other case") << int(cpBaudRate) << "cUsToM" << "Custom";
    QTest::newRow("empty list: nothing to select") << int(cpNone) << "COM1" << "";
  }
  void textSelectsIgnoringCase() {
    QFETCH(int, property);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    Bench bench({"COM1", "COM10", "COM2"});
    TSerialComboBox box;
    box.SetSerialProperty(static_cast<TSerialProperty>(property));
    // A known selection comes first, so a text that matches nothing shows whether the old
    // selection is kept.
    box.SetText(QStringLiteral("COM10"));
    box.SetText(text);
    QCOMPARE(box.Text(), selected);
    QCOMPARE(box.currentIndex(), selected.isEmpty() ? -1 : box.findText(selected));
  }

  void bindingShowsThePortsNameUntilUnbound() {
    Bench bench({"COM1", "COM10", "COM2"});
    TSerialPort unlisted, other;
    unlisted.SetPort(u"COM9");
    other.SetPort(u"com10");
    TSerialComboBox box;
    box.SetSerialProperty(cpPort);
    QCOMPARE(box.Text(), QStringLiteral("COM1"));

    // The bound port's name is looked up in the list at once; COM9 is not there, so nothing is
    // selected and the text is empty.
    box.SetSerialPort(&unlisted);
    QCOMPARE(box.SerialPort(), &unlisted);
    QCOMPARE(box.currentIndex(), -1);
    QVERIFY(box.Text().isEmpty());

    box.SetText(QStringLiteral("COM2"));
    box.SetSerialPort(&unlisted);  // the same port again: nothing happens
    QCOMPARE(box.Text(), QStringLiteral("COM2"));

    // A different port is read again; "com10" finds COM10 without regard to case, and the box
    // shows the item's text, not the port's.
    box.SetSerialPort(&other);
    QCOMPARE(box.Text(), QStringLiteral("COM10"));
    box.SetSerialPort(nullptr);  // unbinding keeps the selection
    QVERIFY(!box.SerialPort());
    QCOMPARE(box.Text(), QStringLiteral("COM10"));
  }

  void userPickAppliesAtOnceOnlyWithAutoApply_data() {
    QTest::addColumn<bool>("autoApply");
    QTest::newRow("AutoApply on") << true;
    QTest::newRow("AutoApply off") << false;
  }
  // Both rows open the port on a scripted device, so what reaches the line can be read from the
  // device's state as well as from the port.
  void userPickAppliesAtOnceOnlyWithAutoApply() {
    QFETCH(bool, autoApply);
    Bench bench;
    auto device = std::make_shared<scripted::ScriptedDevice>();
    scripted::ScriptedInstall install("/script/", device);
    TSerialPort port;
    port.SetPort(u"/script/a");
    port.SetEvents({});
    port.Open();
    QVERIFY(port.Connected());
    TSerialComboBox box;
    box.SetSerialProperty(cpDataBits);
    box.SetSerialPort(&port);
    box.SetAutoApply(autoApply);
    // The freshly opened port reports 8 data bits, which the box shows once bound.
    QCOMPARE(box.Text(), QStringLiteral("8"));

    // A selection made by the program is no pick: nothing is stored or written.
    box.SetText(QStringLiteral("6"));
    // Item 0 is "5"; neither this nor SetText emits activated, so the port keeps its 8 bits.
    box.setCurrentIndex(0);
    QCOMPARE(port.DataBits(), dbEight);

    Pick(box, QStringLiteral("7"));
    // Only with AutoApply does a pick write at once, to the port and to the device's byte size;
    // otherwise the pick is only stored.
    QCOMPARE(port.DataBits(), autoApply ? dbSeven : dbEight);
    QCOMPARE(int(device->State().ByteSize), autoApply ? 7 : 8);

    box.setCurrentIndex(0);
    box.ApplySettings();  // the pick, not what the program selected since
    QCOMPARE(port.DataBits(), dbSeven);
    QCOMPARE(int(device->State().ByteSize), 7);
  }

  void removedPortIsForgottenAndTheFirstItemSelected_data() {
    QTest::addColumn<int>("property");
    QTest::addColumn<QString>("whileBound");
    QTest::addColumn<QString>("afterRemoval");
    QTest::newRow("baud rate") << int(cpBaudRate) << "115200" << "Custom";
    QTest::newRow("port") << int(cpPort) << "ttyS1" << "LOOPBACK";
    QTest::newRow("empty list") << int(cpNone) << "" << "";
  }
  // The port lives in a unique_ptr, so it can be destroyed while the box is still bound to it.
  void removedPortIsForgottenAndTheFirstItemSelected() {
    QFETCH(int, property);
    QFETCH(QString, whileBound);
    QFETCH(QString, afterRemoval);
    Bench bench({"ttyS1"});
    auto port = std::make_unique<TSerialPort>();
    Configure(*port);
    TSerialComboBox box;
    box.SetSerialProperty(static_cast<TSerialProperty>(property));
    box.SetSerialPort(port.get());
    box.SetAutoApply(true);
    QCOMPARE(box.Text(), whileBound);

    // Destroying the port unbinds the box and selects its first item, or nothing when the list is
    // empty.
    port.reset();
    QVERIFY(!box.SerialPort());
    QCOMPARE(box.Text(), afterRemoval);
    // The box goes on without a port: a pick, an update and an apply touch nothing.
    if (box.count() > 1) Pick(box, box.itemText(1));
    // With the port gone, UpdateSettings finds nothing to read and ApplySettings nothing to write,
    // even after a pick made with AutoApply on.
    box.UpdateSettings();
    box.ApplySettings();
    // The picked item (index 1) stays selected through the update; an empty list stays at -1.
    QCOMPARE(box.currentIndex(), box.count() > 1 ? 1 : -1);
  }
};

// QTEST_MAIN builds the application object and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SerialComboBoxTest)
#include "serialportctl_test.moc"
