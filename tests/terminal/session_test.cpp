// The main window's life: first start, the settings file, activations, the port list refresh,
// the exit write, and the status line that tells a failed open without ever widening the window.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "serial/serialportctl.h"
#include "support/boxcatcher.h"
#include "terminal_fixture.h"
#include "toolkit/display/display_view.h"

namespace {

// The display shows this palette colour while no session is open: at first start and after Close.
// It turns white while a session is open.
QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// The label's text is no wider than the label.
bool FitsItsWidth(const QLabel& label) {
  return label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width();
}

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

 private slots:
  // Set once for the whole case. firstStartWithoutSettingsFile expects the window title to equal
  // it.
  void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Corvane")); }

  // With no settings file, the window starts with the defaults and opens no session, even though
  // it is shown. Compare activationWithSettingsFileOpensTheSession, where a file is present and
  // the session opens.
  void firstStartWithoutSettingsFile() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    QCOMPARE(rs.ComNumberComboBoxSerial->Text(), QStringLiteral("LOOPBACK"));  // no COM1: the first port
    QCOMPARE(rs.BaudRateComboBoxSerial->Text(), QStringLiteral("19200"));
    QCOMPARE(rs.DataBitsComboBoxSerial->Text(), QStringLiteral("8"));
    QCOMPARE(rs.ParityComboBoxSerial->Text(), QStringLiteral("None"));
    QCOMPARE(rs.StopBitsComboBoxSerial->Text(), QStringLiteral("1"));
    QVERIFY(rs.CheckBoxEcho->isChecked());
    QVERIFY(!rs.SerialPort->Connected());
    QCOMPARE(rs.Editor->Background(), ButtonFace());
    QVERIFY(rs.ButtonTimer->isEnabled());
    QVERIFY(rs.CheckBoxRTS->isEnabled() && rs.CheckBoxRTS->isChecked());
    QVERIFY(rs.CheckBoxDTR->isEnabled() && rs.CheckBoxDTR->isChecked());
    // File transfer is available only while a session is open; compare the check after activation
    // with a settings file.
    QVERIFY(!rs.ButtonFile->isEnabled());
    QVERIFY(rs.ButtonOpen->isVisible());
    QVERIFY(!rs.ButtonClose->isVisible());
    QVERIFY(!rs.CheckBoxAutosend->isChecked());
    QVERIFY(rs.StatusLine->Message().isEmpty());
    QCOMPARE(rs.windowTitle(), QStringLiteral("Corvane"));
    QVERIFY(!QFile::exists(t.IniPath()));  // nothing is written before the exit
  }

  // Each row gives the settings lines, then the port, parity and echo expected. A port that is not
  // listed, such as COM7, falls back to the first listed port, LOOPBACK. "N" gives None. Key and
  // value case is ignored. Echo=0x10 is hexadecimal 16 and ticks the box, as "yes" does.
  void settingsValuesApplyByText_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<bool>("echo");
    QTest::newRow("unlisted port, N parity, echo 0") << QByteArray("Com Number=COM7\r\nParity=N\r\nEcho=0\r\n")
                                                     << "LOOPBACK" << "None" << false;
    QTest::newRow("lower-case names, a word for echo")
        << QByteArray("com number=loopback\r\nparity=space\r\nEcho=yes\r\n") << "LOOPBACK" << "Space" << true;
    QTest::newRow("hexadecimal echo") << QByteArray("Parity=Odd\r\nEcho=0x10\r\n") << "LOOPBACK" << "Odd" << true;
  }
  void settingsValuesApplyByText() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, port);
    QFETCH(QString, parity);
    QFETCH(bool, echo);
    TerminalFixture t;
    // Every row's lines follow the same section header. The file is written before Start so that
    // the window reads it while starting.
    t.WriteIni("[Serial Port]\r\n" + lines);
    t.Start(false);
    QCOMPARE(t.rs->ComNumberComboBoxSerial->Text(), port);
    QCOMPARE(t.rs->ParityComboBoxSerial->Text(), parity);
    QCOMPARE(t.rs->CheckBoxEcho->isChecked(), echo);
  }

  // The file's COM7 is not listed and the baud rate is absent, so the session opens on LOOPBACK at
  // the default 19200.
  void activationWithSettingsFileOpensTheSession() {
    TerminalFixture t;
    t.WriteIni("[Serial Port]\r\nCom Number=COM7\r\nParity=N\r\n");
    t.Start();
    auto& rs = *t.rs;
    QTRY_VERIFY(rs.SerialPort->Connected());
    QCOMPARE(QString::fromStdU16String(rs.SerialPort->Port()), QStringLiteral("LOOPBACK"));
    QCOMPARE(rs.SerialPort->BaudRate(), serial::br19200);
    // While a session is open, the port selector and the parity label are disabled.
    QVERIFY(!rs.ComNumberComboBoxSerial->isEnabled());
    QVERIFY(!rs.LabelParity->isEnabled());
    QVERIFY(rs.ButtonClose->isVisible() && !rs.ButtonOpen->isVisible());
    QVERIFY(rs.ButtonFile->isEnabled());
    QCOMPARE(rs.Editor->Background(), QColor(255, 255, 255));
    QVERIFY(rs.StatusLine->Message().isEmpty());
    // The loopback carries RTS to CTS and DTR to DSR: both boxes are ticked.
    QCOMPARE(rs.SerialPort->Signals(), (serial::TSerialSignals{serial::csCTS, serial::csDSR, serial::csRLSD}));

    // Close, then focus to a dialog that was left open and back: the session is open again.
    rs.ButtonClose->click();
    // Close acts at once, so this check needs no waiting.
    QVERIFY(!rs.SerialPort->Connected());
    QCOMPARE(rs.Editor->Background(), ButtonFace());
    QVERIFY(!rs.ButtonTimer->isEnabled() && !rs.CheckBoxRTS->isEnabled());
    t.transfer->show();
    t.transfer->activateWindow();
    // qWaitForWindowActive returns false on timeout. Wrapping it in QVERIFY makes a failed
    // activation stop the test here, before any session check.
    QVERIFY(QTest::qWaitForWindowActive(t.transfer.get()));
    QVERIFY(!rs.SerialPort->Connected());
    rs.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rs));
    QTRY_VERIFY(rs.SerialPort->Connected());
  }

  // The message box takes the focus and gives it back, but this does not reopen the closed
  // session, unlike activateWindow in the test above.
  void activationBackFromAMessageBoxIsNotOne() {
    TerminalFixture t;
    t.WriteIni("[Serial Port]\r\n");
    t.Start();
    auto& rs = *t.rs;
    QTRY_VERIFY(rs.SerialPort->Connected());
    rs.ButtonClose->click();
    // The catcher is built with No, and the box texts it records are compared below.
    BoxCatcher boxes(QMessageBox::No);
    rs.ButtonErase->click();  // its question box takes the focus and gives it back
    QCOMPARE(boxes.texts, QStringList{"Clear history ?"});
    // The state being checked (closed) is already true, so QTRY would pass at once. A fixed 50 ms
    // wait gives any delayed activation handling time to run first.
    QTest::qWait(50);
    QVERIFY(!rs.SerialPort->Connected());
  }

  void sessionOnAPseudoTerminal() {
    TerminalFixture t;
    auto pty = t.MakePty("ttyV0");
    t.WriteIni("[Serial Port]\r\nCom Number=ttyV0\r\nBaud Rate=115200\r\n");
    t.Start();
    QTRY_VERIFY(t.rs->SerialPort->Connected());
    QCOMPARE(t.rs->ComNumberComboBoxSerial->Text(), QStringLiteral("ttyV0"));
    // A real device gives a valid handle. Compare the empty selection below, where the handle
    // stays invalid.
    QVERIFY(t.rs->SerialPort->Handle() != comm::INVALID_HANDLE_VALUE);
    QVERIFY(t.rs->StatusLine->Message().isEmpty());
  }

  void portListFollowsTheSystemWhileClosed() {
    TerminalFixture t;
    t.Start();
    auto& box = *t.rs->ComNumberComboBoxSerial;
    // At start LOOPBACK is the only port listed.
    QCOMPARE(box.count(), 1);
    auto pty = t.MakePty("ttyV1");
    // The list is rebuilt while the port is closed. The new device node appears as a second entry
    // within 3000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(box.count(), 2, 3000);
    QCOMPARE(box.itemText(1), QStringLiteral("ttyV1"));
    // "COM9" (no session yet) is not listed: the rebuilt list has no selection.
    QCOMPARE(box.currentIndex(), -1);
    QVERIFY(box.Text().isEmpty());
    // Removing the node from the fixture's dev folder shrinks the list back to one entry.
    QFile::remove(QDir(t.Path("dev")).filePath(QStringLiteral("ttyV1")));
    QTRY_COMPARE_WITH_TIMEOUT(box.count(), 1, 3000);
  }

  void emptySelectionEntersTheOpenStateWithoutADevice() {
    TerminalFixture t;
    t.WriteIni("[Serial Port]\r\n");
    t.Start(false);
    auto& rs = *t.rs;
    // Clearing the selection before the window is shown means activation opens with an empty port
    // text.
    rs.ComNumberComboBoxSerial->setCurrentIndex(-1);
    rs.show();
    // The window enters the open state with an empty port and an invalid handle. The status line
    // starts with the failure text of that open.
    QTRY_VERIFY(rs.SerialPort->Connected());
    QVERIFY(rs.SerialPort->Port().empty());
    QCOMPARE(rs.SerialPort->Handle(), comm::INVALID_HANDLE_VALUE);
    QVERIFY(rs.ButtonClose->isVisible());
    QVERIFY2(rs.StatusLine->Message().startsWith(
                 QString::fromUtf8("Unable to open com port: Le fichier spécifié est introuvable.")),
             qPrintable(rs.StatusLine->Message()));
    // The Open button does nothing with an empty port text.
    rs.ButtonClose->click();
    rs.ButtonOpen->click();
    QVERIFY(!rs.SerialPort->Connected());
  }

  void longFailureTextNeverWidensTheWindow() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    rs.Editor->setFocus();
    const QString port = QStringLiteral("Unable to open com port");
    // "Unable to open com port" is 23 characters. Thirty repeats of the 12-character word give 360
    // characters, which are cut to 300 - 23 - 2 = 275. With ": " added, the message is 23 + 2 +
    // 275 = 300 characters.
    const QString system = QStringLiteral("introuvable ").repeated(30).left(300 - port.size() - 2);
    const QString message = port + QStringLiteral(": ") + system;  // 300 characters

    // Report joins the two parts with ": ". The full message is kept both in Message and in the
    // tooltip.
    rs.StatusLine->Report(port, system);
    QCOMPARE(rs.StatusLine->Message(), message);
    QCOMPARE(rs.StatusLine->toolTip(), message);
    // The long text must not push the window's size hint past its minimum width of 612.
    QVERIFY2(rs.minimumSizeHint().width() <= 612, qPrintable(QString::number(rs.minimumSizeHint().width())));
    // The cut to fit may happen after a layout pass, so the check waits. The shown text is then
    // shorter than the 300-character message.
    QTRY_VERIFY(FitsItsWidth(*rs.StatusLine));
    const QString narrow = rs.StatusLine->text();
    QVERIFY(narrow.size() < message.size());

    // A wider window shows more of it, and can be made narrow again.
    rs.resize(1000, rs.height());
    // At 1000 pixels wide more characters fit, so the shown text gets longer.
    QTRY_VERIFY(rs.StatusLine->text().size() > narrow.size());
    QVERIFY(FitsItsWidth(*rs.StatusLine));
    QVERIFY(rs.minimumSizeHint().width() <= 612);
    rs.resize(612, rs.height());
    // Back at 612, the shown text is exactly the earlier cut text.
    QTRY_COMPARE(rs.StatusLine->text(), narrow);

    // The count of later failures stays in sight when the first one is cut.
    rs.StatusLine->Report(QStringLiteral("Write error"), QString());
    // A second failure does not replace the first. It adds a count of further failures to the end
    // of the message.
    QCOMPARE(rs.StatusLine->Message(), message + QStringLiteral("  (+1 more)"));
    // The count stays at the end of the shown text even though the first message before it is cut.
    QVERIFY2(rs.StatusLine->text().endsWith(QStringLiteral("(+1 more)")), qPrintable(rs.StatusLine->text()));
    QVERIFY(FitsItsWidth(*rs.StatusLine));
    QCOMPARE(rs.StatusLine->toolTip(), rs.StatusLine->Message());

    // A click on the line leaves the keys with the display.
    QCOMPARE(rs.focusWidget(), static_cast<QWidget*>(rs.Editor));
    QTest::mouseClick(rs.StatusLine, Qt::LeftButton, {}, QPoint(5, rs.StatusLine->height() / 2));
    QCOMPARE(rs.focusWidget(), static_cast<QWidget*>(rs.Editor));
  }

  // Eight keys with CRLF line ends: six in [Serial Port] and two in [Auto Send]. The unticked Echo
  // box is written as 0, Period comes from the auto-send edit, and the empty sequence is written
  // as an empty Data.
  void exitWritesAllEightKeysInOrder() {
    TerminalFixture t;
    t.Start();
    t.autosend->EditPeriodAutosend->setText(QStringLiteral("5"));
    t.rs->CheckBoxEcho->setChecked(false);
    t.rs->close();
    QCOMPARE(t.ReadIni(), QByteArray("[Serial Port]\r\nCom Number=LOOPBACK\r\nBaud Rate=19200\r\nData Bits=8\r\n"
                                     "Parity=None\r\nStop Bits=1\r\nEcho=0\r\n[Auto Send]\r\nPeriod=5\r\nData=\r\n"));
  }

  void exitRewritesUnchangedKeysAndKeepsOtherLines() {
    TerminalFixture t;
    t.WriteIni("; mine\r\n[Serial Port]\r\nParity=N\r\nExtra=kept\r\n");
    t.Start(false);
    t.rs->show();
    t.rs->close();
    const QByteArray ini = t.ReadIni();
    // Comment lines and unknown keys stay where they were, and Parity=N is rewritten in place as
    // None. Keys missing from the section are added after its existing lines, starting with Com
    // Number.
    QVERIFY(ini.startsWith("; mine\r\n[Serial Port]\r\nParity=None\r\nExtra=kept\r\nCom Number=LOOPBACK\r\n"));
  }

  void unwritableSettingsFileKeepsTheWindowOpen() {
    TerminalFixture t;
    // A folder with the file's name makes the exit write fail.
    QDir(t.work.path()).mkdir(QStringLiteral("corvane.ini"));  // a folder where the file should be
    t.Start();
    t.rs->CheckBoxAutosend->setChecked(true);
    BoxCatcher boxes;
    t.rs->close();
    // The box text holds the settings file's path. After the failure the window stays visible, the
    // session is closed and the auto-send timer is off, even though Auto send was ticked.
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Impossible d'écrire dans %1.").arg(t.IniPath())});
    QVERIFY(t.rs->isVisible());
    QVERIFY(!t.rs->SerialPort->Connected());
    QVERIFY(!t.rs->TimerAuto->Enabled());
    // The next attempt tries again.
    QDir(t.work.path()).rmdir(QStringLiteral("corvane.ini"));
    // With the folder gone the write succeeds, and the window closes.
    t.rs->close();
    QVERIFY(!t.rs->isVisible());
    QVERIFY(t.ReadIni().startsWith("[Serial Port]"));
  }

  // Sequence lines that look like keys, sections, padding or quotes come back unchanged after a
  // restart.
  void multiLineSequenceSurvivesARestart() {
    const QString sequence = QStringLiteral("AT\nkey=value\n[x]\n  padded\n\"q\"\n\nlast");
    TerminalFixture t;
    t.Start();
    t.autosend->MemoAutosend->setPlainText(sequence);
    t.Stop();
    t.Start();
    QCOMPARE(t.autosend->MemoAutosend->toPlainText(), sequence);
    QCOMPARE(t.rs->ComNumberComboBoxSerial->Text(), QStringLiteral("LOOPBACK"));
    const QByteArray ini = t.ReadIni();
    // These lines must not appear in the file as lines of their own, where a reader would take
    // them for a key or a section.
    QVERIFY(!ini.contains("\r\nkey=value\r\n"));
    QVERIFY(!ini.contains("\r\n[x]\r\n"));
  }

  // Closing the main window also hides the auto-send and transfer dialogs, and Waits reports
  // Abandoned.
  void closingEndsTheApplicationWithADialogOpen() {
    TerminalFixture t;
    t.Start();
    t.autosend->show();
    t.transfer->show();
    t.rs->close();
    QVERIFY(!t.autosend->isVisible());
    QVERIFY(!t.transfer->isVisible());
    QVERIFY(t.rs->Waits.Abandoned());
  }
};

QTEST_MAIN(SessionTest)
#include "session_test.moc"
