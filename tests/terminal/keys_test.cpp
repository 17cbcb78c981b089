// Typed keys and input-method text while a session is open on a pseudo-terminal (the test plays
// the far end), Ctrl+X, a vanished port, the RTS and DTR switches, and the display's clear, save
// and log.
#include <poll.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "serial/serialportctl.h"
#include "support/boxcatcher.h"
#include "terminal_fixture.h"
#include "toolkit/display/display_view.h"
#include "toolkit/errorbox.h"

namespace {

// What the far end has received within waitMs (more may follow; the test asks for what it needs).
QByteArray Received(int fd, int waitMs = 300) {
  // Waits up to waitMs for the first bytes, then only 50 ms for each further chunk, so it returns
  // soon after the far end goes quiet. The loop also stops when poll reports no readable data, as
  // on a bare hang-up, or when read returns 0 or an error. If nothing arrives within the first
  // wait, the result is empty.
  QByteArray got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<int>(n));
    waitMs = 50;
  }
  return got;
}

// The colour the display gives echoed characters; the tests check it at the echoed position.
const QColor kRed(255, 0, 0);

// What stands in the way of saving the display.
enum SaveObstacle { DiskFull, FileOnThePath, FolderAtTheName };

// What a user does in the file dialog: types the name and confirms.
void ChooseFile(QFileDialog& dialog, const QString& path) {
  // The dialog's file-name field is found by its object name; if it is missing, the check fails
  // and returns from this helper without accepting, and the dialog stays open.
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(name);
  name->setText(path);
  // accept is invoked as a slot by name; it closes the dialog with the typed name selected, which
  // lets the save click that is waiting on the dialog return.
  QMetaObject::invokeMethod(&dialog, "accept");
}

}  // namespace

class KeysTest : public QObject {
  Q_OBJECT

  // A session open on the pseudo-terminal "ttyV0".
  struct Session {
    // Declared before pty, so the fixture already exists when pty's initialiser asks it for the
    // pseudo-terminal.
    TerminalFixture t;
    TerminalFixture::Pty pty;
    Session() : pty(t.MakePty("ttyV0")) {
      // The ini names the pseudo-terminal as the port, so Start opens a session on it, while the
      // test holds the master end as the far end.
      t.WriteIni("[Serial Port]\r\nCom Number=ttyV0\r\n");
      t.Start();
      // QTRY_VERIFY retries until the port reports connected or the wait times out.
      QTRY_VERIFY(t.rs->SerialPort->Connected());
      // The display takes the focus, the way a user's typing would find it.
      t.rs->Editor->setFocus();
    }
    toolkit::TDisplayView& view() { return *t.rs->Editor; }
  };

 private slots:
  void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Corvane")); }

  // Printable ASCII is sent as typed and, with echo on, shown in the display; Enter sends CR and
  // Ctrl+Enter sends LF, both shown as a line break. Tab, backspace, escape, a non-ASCII letter
  // and Ctrl combinations send nothing and show nothing.
  void keyTable_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter, echo") << int(Qt::Key_A) << 0 << "A" << true << QByteArray("A") << "A";
    QTest::newRow("letter, no echo") << int(Qt::Key_A) << 0 << "A" << false << QByteArray("A") << "";
    QTest::newRow("blank") << int(Qt::Key_Space) << 0 << " " << true << QByteArray(" ") << " ";
    QTest::newRow("tilde") << int(Qt::Key_AsciiTilde) << 0 << "~" << true << QByteArray("~") << "~";
    QTest::newRow("enter sends CR") << int(Qt::Key_Return) << 0 << "\r" << true << QByteArray("\r") << "\r\n";
    QTest::newRow("ctrl+enter sends LF") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "" << true
                                         << QByteArray("\n") << "\r\n";
    QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << "\t" << true << QByteArray() << "";
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "\b" << true << QByteArray() << "";
    QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << "\x1b" << true << QByteArray() << "";
    QTest::newRow("accented letter") << int(Qt::Key_Eacute) << 0 << QString::fromUtf8("é") << true << QByteArray()
                                     << "";
    QTest::newRow("ctrl+a") << int(Qt::Key_A) << int(Qt::ControlModifier) << "" << true << QByteArray() << "";
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << int(Qt::ControlModifier) << "" << true << QByteArray() << "";
    QTest::newRow("ctrl+b") << int(Qt::Key_B) << int(Qt::ControlModifier) << "" << true << QByteArray() << "";
  }
  void keyTable() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, echo);
    QFETCH(QByteArray, sent);
    QFETCH(QString, shown);
    Session s;
    s.t.rs->CheckBoxEcho->setChecked(echo);
    // The event carries the text a keyboard would produce and is sent straight to the display, not
    // routed through the focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(&s.view(), &press);
    QCOMPARE(Received(s.pty.master.Get()), sent);
    QCOMPARE(s.view().PlainText(), shown);
    // When the shown text starts with a line break, there is no character at row 0, column 0 to
    // check.
    if (!shown.isEmpty() && shown[0] != u'\r') QCOMPARE(s.view().ColourAt(0, 0), kRed);
  }

  // Characters an input method commits (a dead key then space, a compose sequence) go the way of
  // typed ones.
  void committedTextIsSentLikeKeys_data() {
    // Committed text behaves like typed keys: ASCII characters are sent and shown in red, each in
    // turn, while é is neither sent nor shown.
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("circumflex") << "^" << QByteArray("^") << "^";
    QTest::newRow("two characters") << "`~" << QByteArray("`~") << "`~";
    QTest::newRow("accented letter") << QString::fromUtf8("é") << QByteArray() << "";
  }
  void committedTextIsSentLikeKeys() {
    QFETCH(QString, commit);
    QFETCH(QByteArray, sent);
    QFETCH(QString, shown);
    Session s;
    s.t.rs->CheckBoxEcho->setChecked(true);
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(&s.view(), &event);
    QCOMPARE(Received(s.pty.master.Get()), sent);
    QCOMPARE(s.view().PlainText(), shown);
    if (!shown.isEmpty()) QCOMPARE(s.view().ColourAt(0, 0), kRed);
  }

  // The echo goes in at the caret, not at the end: with the caret at row 0, column 1, "one"
  // becomes "oxne", and the far end still receives the x.
  void echoGoesToTheCaretInTheInsertionColour() {
    Session s;
    auto& v = s.view();
    v.InsertAtCaret(QStringLiteral("one\r\ntwo"));
    v.SetCaret(0, 1);
    QTest::keyClick(&v, Qt::Key_X, Qt::NoModifier);
    QCOMPARE(v.PlainText(), QStringLiteral("oxne\r\ntwo"));
    QCOMPARE(v.ColourAt(0, 1), kRed);
    QCOMPARE(Received(s.pty.master.Get()), QByteArray("x"));
    // With echo off a selection is left as it is.
    s.t.rs->CheckBoxEcho->setChecked(false);
    // Everything is selected and then a key is typed; with echo off, the display neither replaces
    // nor drops the selection.
    v.SelectAll();
    QTest::keyClick(&v, Qt::Key_Y, Qt::NoModifier);
    QVERIFY(v.HasSelection());
    QCOMPARE(v.PlainText(), QStringLiteral("oxne\r\ntwo"));
  }

  void ctrlXCutsTheSelectionToTheClipboard() {
    Session s;
    auto& v = s.view();
    v.InsertAtCaret(QStringLiteral("abcdef"));
    v.SetCaret(0, 1);
    // The range runs from column 1 up to column 4, end excluded, so it covers "bcd".
    v.SelectRange({0, 1}, {0, 4});
    QTest::keyClick(&v, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bcd"));
    QCOMPARE(v.PlainText(), QStringLiteral("aef"));
    QTest::keyClick(&v, Qt::Key_X, Qt::ControlModifier);  // no selection: an empty text
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    // Neither Ctrl+X reaches the port.
    QCOMPARE(Received(s.pty.master.Get()), QByteArray());
  }

  void keysDoNothingWhileClosed() {
    Session s;
    // After the close, a key is neither shown nor able to reopen the port.
    s.t.rs->ButtonClose->click();
    QTest::keyClick(&s.view(), Qt::Key_A);
    QVERIFY(s.view().PlainText().isEmpty());
    QVERIFY(!s.t.rs->SerialPort->Connected());
  }

  void vanishedPortClosesTheSessionAtTheNextKey() {
    Session s;
    // Removing the device node under the fixture's dev folder leaves the open session without a
    // device; the next key's write fails, the session closes and the Open button comes back.
    QFile::remove(QDir(s.t.Path("dev")).filePath(QStringLiteral("ttyV0")));
    QTest::keyClick(&s.view(), Qt::Key_A);
    QVERIFY(!s.t.rs->SerialPort->Connected());
    QVERIFY(s.t.rs->ButtonOpen->isVisible());
    // A shorter wait, since nothing is expected.
    QCOMPARE(Received(s.pty.master.Get(), 100), QByteArray());
  }

  // On LOOPBACK, the RTS switch drives CTS and the DTR switch drives DSR and RLSD, as the signals
  // after each change show; both switches start checked.
  void lineSwitchesDriveTheLoopbackLines() {
    TerminalFixture t;
    t.WriteIni("[Serial Port]\r\nCom Number=LOOPBACK\r\n");
    t.Start();
    auto& rs = *t.rs;
    QTRY_VERIFY(rs.SerialPort->Connected());
    using serial::csCTS, serial::csDSR, serial::csRLSD;
    QCOMPARE(rs.SerialPort->Signals(), (serial::TSerialSignals{csCTS, csDSR, csRLSD}));
    rs.CheckBoxRTS->setChecked(false);
    QCOMPARE(rs.SerialPort->Signals(), (serial::TSerialSignals{csDSR, csRLSD}));
    rs.CheckBoxDTR->setChecked(false);
    QCOMPARE(rs.SerialPort->Signals(), serial::TSerialSignals{});
    rs.CheckBoxRTS->setChecked(true);
    QCOMPARE(rs.SerialPort->Signals(), serial::TSerialSignals{csCTS});
    // Time stamps and log touch no line.
    rs.CheckBoxTimeStamp->setChecked(true);
    rs.CheckBoxLog->setChecked(true);
    QCOMPARE(rs.SerialPort->Signals(), serial::TSerialSignals{csCTS});
    // Closed, the boxes' state reaches the lines at the next opening.
    rs.ButtonClose->click();
    // The DTR box is enabled by hand before it is checked, so its checked state is set while the
    // port is closed.
    rs.CheckBoxDTR->setEnabled(true);
    rs.CheckBoxDTR->setChecked(true);
    rs.ButtonOpen->click();
    // Reopening applies both boxes: RTS stayed checked through the close and DTR was checked while
    // closed, so all three inputs are up again.
    QCOMPARE(rs.SerialPort->Signals(), (serial::TSerialSignals{csCTS, csDSR, csRLSD}));
  }

  void clearAsksFirstAndGivesTheFocusBack_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("left");
    QTest::newRow("yes") << int(QMessageBox::Yes) << "";
    QTest::newRow("no") << int(QMessageBox::No) << "kept";
  }
  // The catcher answers each message box with the row's button and records its text and icon. Yes
  // empties the display and No keeps it; either way the focus returns to the display, although the
  // clear button had it.
  void clearAsksFirstAndGivesTheFocusBack() {
    QFETCH(int, answer);
    QFETCH(QString, left);
    TerminalFixture t;
    t.Start();
    t.rs->Editor->InsertAtCaret(QStringLiteral("kept"));
    BoxCatcher boxes{static_cast<QMessageBox::StandardButton>(answer)};
    t.rs->ButtonErase->setFocus();
    t.rs->ButtonErase->click();
    QCOMPARE(boxes.texts, QStringList{"Clear history ?"});
    QCOMPARE(boxes.icons.value(0), QMessageBox::Warning);
    QCOMPARE(t.rs->Editor->PlainText(), left);
    QCOMPARE(t.rs->focusWidget(), static_cast<QWidget*>(t.rs->Editor));
  }

  // The click blocks while the save dialog is open, so a single-shot timer with the dialog as its
  // context acts on the dialog from inside that wait.
  void saveWritesTheTextOrNothingWhenCancelled() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    rs.Editor->InsertAtCaret(QString::fromUtf8("caf\u00e9\r\nline"));
    const QString target = t.Path("saved.txt");
    // Cancelled: nothing written.
    QTimer::singleShot(50, rs.SaveDialog, [&] { rs.SaveDialog->reject(); });
    rs.ButtonSave->click();
    QVERIFY(!QFile::exists(target));
    // After a cancel, the dialog's selected file still ends in data.txt, the name it offers.
    QCOMPARE(rs.SaveDialog->selectedFiles().value(0).section(u'/', -1), QStringLiteral("data.txt"));
    // Confirmed: the whole text in Windows-1252 with CR LF, no byte-order mark.
    QTimer::singleShot(50, rs.SaveDialog, [&] {
      ChooseFile(*rs.SaveDialog, target);
    });
    rs.ButtonSave->click();
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // é becomes the single byte 0xE9 in Windows-1252, and the display's CR LF is written as it is.
    QCOMPARE(f.readAll(), QByteArray("caf\xe9\r\nline"));
    // Saving gives the focus back to the display.
    QCOMPARE(rs.focusWidget(), static_cast<QWidget*>(rs.Editor));
  }

  void saveFailureShowsTheError_data() {
    QTest::addColumn<int>("obstacle");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("disk full")
        << int(DiskFull) << "full.txt"
        << QString::fromUtf8("Impossible d'écrire dans \"%1\". Espace insuffisant sur le disque.");
    QTest::newRow("path through a file")
        << int(FileOnThePath) << "plain.txt/saved.txt"
        << QString::fromUtf8("Impossible de créer le fichier \"%1\". Le chemin d’accès spécifié est introuvable.");
    QTest::newRow("folder at the name")
        << int(FolderAtTheName) << "saved.txt"
        << QString::fromUtf8("Impossible de créer le fichier \"%1\". Accès refusé.");
  }
  // Each row makes the save fail in its own way and checks the text of the last box shown; the
  // display keeps its text.
  void saveFailureShowsTheError() {
    QFETCH(int, obstacle);
    QFETCH(QString, name);
    QFETCH(QString, error);
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    rs.Editor->InsertAtCaret(QStringLiteral("kept"));
    const QString target = QDir(t.work.path()).filePath(name);
    switch (obstacle) {
      case DiskFull:
        // A link to /dev/full: opening succeeds, but writing fails for lack of space.
        QFile::link(QStringLiteral("/dev/full"), target);
        break;
      case FileOnThePath: {
        // A regular file named plain.txt, so the chosen path runs through a file and cannot be
        // created.
        QFile plain(t.Path("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        break;
      }
      case FolderAtTheName:
        // The dialog would open a folder chosen there: this one takes the name once it is chosen.
        connect(rs.SaveDialog, &QFileDialog::fileSelected, rs.SaveDialog,
                [](const QString& file) { QDir().mkdir(file); });
        break;
    }
    BoxCatcher boxes(QMessageBox::Yes);  // yes, replace the existing file
    QTimer::singleShot(50, rs.SaveDialog, [&] {
      ChooseFile(*rs.SaveDialog, target);
    });
    rs.ButtonSave->click();
    // The error is the last box shown, with the target path in place of %1; earlier boxes, such as
    // a question about replacing the file, are not checked.
    QCOMPARE(boxes.texts.value(boxes.texts.size() - 1), error.arg(target));
    QCOMPARE(rs.Editor->PlainText(), QStringLiteral("kept"));
  }

  // Each tick with the log box checked rewrites log/log.txt with the display's whole text, turning
  // lone CRs into CR LF and adding a CR LF at the end, so an empty display logs just "\r\n".
  void logHoldsTheTextAndCrLf() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    const QString log = QDir(t.Path("log")).filePath(QStringLiteral("log.txt"));
    rs.TimerLogTimer();  // not ticked: nothing
    QVERIFY(!QFile::exists(log));
    rs.CheckBoxLog->setChecked(true);
    rs.TimerLogTimer();
    auto read = [&] {
      QFile f(log);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    };
    QCOMPARE(read(), QByteArray("\r\n"));
    rs.Editor->InsertAtCaret(QStringLiteral("a\rb"));
    rs.TimerLogTimer();
    QCOMPARE(read(), QByteArray("a\r\nb\r\n"));
    // The caret is after "b", so "c" joins the last line.
    rs.Editor->InsertAtCaret(QStringLiteral("c"));  // grown only
    rs.TimerLogTimer();
    QCOMPARE(read(), QByteArray("a\r\nbc\r\n"));
    rs.Editor->SetCaret(0, 0);
    rs.Editor->InsertAtCaret(QStringLiteral("0"));  // changed before the end
    rs.TimerLogTimer();
    // A change before the end of the text shows up too, because the whole text is written again.
    QCOMPARE(read(), QByteArray("0a\r\nbc\r\n"));
  }

  // A folder at the log file's path makes creating the file fail.
  void unwritableLogShowsTheErrorAtEveryTick() {
    TerminalFixture t;
    t.Start();
    auto& rs = *t.rs;
    QDir(t.Path("log")).mkdir(QStringLiteral("log.txt"));
    rs.CheckBoxLog->setChecked(true);
    BoxCatcher boxes;
    // As ticks do: through the guard, which shows the box each time.
    toolkit::RunGuarded([&] { rs.TimerLogTimer(); });
    // Two guarded ticks give two boxes: the error is shown again on each tick, not just once.
    toolkit::RunGuarded([&] { rs.TimerLogTimer(); });
    QCOMPARE(boxes.texts.size(), 2);
    const QString log = QDir(t.Path("log")).filePath(QStringLiteral("log.txt"));
    // The message carries the full path of the log file.
    QCOMPARE(boxes.texts.value(0), QString::fromUtf8("Impossible de créer le fichier \"%1\". Accès refusé.").arg(log));
  }
};

// QTEST_MAIN builds the application and runs each private slot; the moc include is needed for the
// Q_OBJECT class declared in this .cpp.
QTEST_MAIN(KeysTest)
#include "keys_test.moc"
