// Keys of the display: which characters reach the window's key handler (typed or committed by an
// input method), that none is inserted, the caret moves of keys without a character, and the
// view's own select-all and copy.
#include <QApplication>
#include <QClipboard>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "toolkit/display/display_view.h"

using toolkit::TDisplayView;
using toolkit::TextPosition;

// Exercises TDisplayView's keyboard and input-method handling through Qt Test, with each
// data-driven slot paired with a `_data` slot whose rows QTest runs one by one. Every test builds
// a Fixture, which shows and focuses a view and hooks its OnKeyPress callback. It then delivers
// events either directly with sendEvent or as simulated clicks with QTest::keyClick. It checks
// what the handler saw, that the text is unchanged, and the resulting caret, anchor, selection,
// scroll position or clipboard. The two metatype declarations let Qt::Key and
// Qt::KeyboardModifiers serve as QTest column types for addColumn and QFETCH.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class DisplayKeysTest : public QObject {
  Q_OBJECT

 private:
  // A shown view whose handler records every character and consumes it, as the window does
  // while a session is open.
  struct Fixture {
    TDisplayView view;
    // Collects, in arrival order, every character the handler receives; tests compare it with the
    // expected string.
    QString seen;
    // Tests flip this to show that the outcome is the same whether or not the handler zeroes the
    // character.
    bool consume = true;
    Fixture() {
      // The lambda captures this, so a Fixture must stay where it was built; a copy would leave
      // the callback writing into the original.
      view.OnKeyPress = [this](QChar& key) {
        seen += key;
        if (consume) key = QChar(0);
      };
      view.resize(400, 300);
      view.show();
      // The wait's result is ignored; a window that never activates shows up later as a failed
      // focus or focus-object check.
      view.activateWindow();
      (void)QTest::qWaitForWindowActive(&view);
      // Focus is needed so that the view is QGuiApplication::focusObject(), which the input-method
      // tests assert and send to.
      view.setFocus();
    }
  };

 private slots:
  void charactersReachTheHandler_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");  // what the platform puts in the event
    QTest::addColumn<QString>("seen");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Return and keypad Enter must both give CR, so the keypad modifier may not change the
    // character.
    QTest::newRow("Enter gives CR") << Qt::Key_Return << none << "\r" << "\r";
    QTest::newRow("keypad Enter gives CR") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r" << "\r";
    QTest::newRow("Ctrl+Enter gives LF") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << "\n" << "\n";
    QTest::newRow("Ctrl+A gives 1") << Qt::Key_A << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x01" << "\x01";
    QTest::newRow("Ctrl+C gives 3") << Qt::Key_C << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x03" << "\x03";
    QTest::newRow("Ctrl+X gives 24") << Qt::Key_X << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x18" << "\x18";
    // The event text is a plain "x", yet the handler must get the control code, derived from key
    // and Ctrl: Key_X is 0x58, and 0x58 - 0x40 = 0x18.
    QTest::newRow("Ctrl+X without text in the event") << Qt::Key_X << Qt::KeyboardModifiers(Qt::ControlModifier) << "x" << "\x18";
    QTest::newRow("Ctrl+Shift+Z gives 26") << Qt::Key_Z << (Qt::ControlModifier | Qt::ShiftModifier) << "\x1a" << "\x1a";
    QTest::newRow("letter") << Qt::Key_A << none << "a" << "a";
    QTest::newRow("capital letter") << Qt::Key_A << Qt::KeyboardModifiers(Qt::ShiftModifier) << "A" << "A";
    QTest::newRow("digit") << Qt::Key_7 << none << "7" << "7";
    QTest::newRow("space") << Qt::Key_Space << none << " " << " ";
    QTest::newRow("accented letter") << Qt::Key_Eacute << none << QString::fromUtf8("é") << QString::fromUtf8("é");
    QTest::newRow("TAB is a character") << Qt::Key_Tab << none << "\t" << "\t";
    QTest::newRow("backspace") << Qt::Key_Backspace << none << "\b" << "\b";
    QTest::newRow("escape") << Qt::Key_Escape << none << "\x1b" << "\x1b";
    // These rows carry text in the event, but the view must still pass nothing for Delete,
    // Alt+letter or Ctrl+digit.
    QTest::newRow("Delete gives none") << Qt::Key_Delete << none << "\x7f" << "";
    QTest::newRow("Alt+letter gives none") << Qt::Key_A << Qt::KeyboardModifiers(Qt::AltModifier) << "a" << "";
    QTest::newRow("Ctrl+digit gives none") << Qt::Key_1 << Qt::KeyboardModifiers(Qt::ControlModifier) << "1" << "";
    // Navigation and function keys carry empty text and must not reach the handler.
    QTest::newRow("Left gives none") << Qt::Key_Left << none << "" << "";
    QTest::newRow("Page Down gives none") << Qt::Key_PageDown << none << "" << "";
    QTest::newRow("Home gives none") << Qt::Key_Home << none << "" << "";
    QTest::newRow("F1 gives none") << Qt::Key_F1 << none << "" << "";
  }
  void charactersReachTheHandler() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, seen);
    // Each row runs twice, consumed and not, so that neither the seen characters nor the text
    // depend on the handler's choice.
    for (bool consume : {true, false}) {
      Fixture f;
      f.consume = consume;
      f.view.InsertAtCaret(QStringLiteral("abc"));
      // The caret sits at column 1 inside "abc", so any inserted character would show up in
      // PlainText.
      f.view.SetCaret(0, 1);
      QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
      // sendEvent delivers synchronously with exactly the given text, bypassing the event queue
      // and QTest's own key-to-text mapping.
      QApplication::sendEvent(&f.view, &press);
      QCOMPARE(f.seen, seen);
      // Read-only: nothing typed is ever inserted, consumed or not.
      QCOMPARE(f.view.PlainText(), QStringLiteral("abc"));
    }
  }

  // Same path as a real keyboard: QTest::keyClick sends press and release, and TAB must be handled
  // as a character rather than moving focus.
  void keysThroughTheEventQueueReachTheHandler() {
    Fixture f;
    QLineEdit other(&f.view);  // a focus target for TAB, which must not go there
    QVERIFY(f.view.hasFocus());
    QTest::keyClick(&f.view, Qt::Key_Return);
    QTest::keyClick(&f.view, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&f.view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&f.view, 'q');
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QTest::keyClick(&f.view, Qt::Key_Right);
    // Right contributes nothing, so the string ends with the TAB character; the order matches the
    // clicks above.
    QCOMPARE(f.seen, QStringLiteral("\r\n\x18q\t"));
    QVERIFY(f.view.hasFocus());
  }

  void committedTextReachesTheHandler_data() {
    QTest::addColumn<QString>("preedit");  // text the input method is still composing
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("seen");
    QTest::newRow("dead circumflex, then space") << "" << "^" << "^";
    QTest::newRow("two characters, in order") << "" << "\"a" << "\"a";
    QTest::newRow("composed letter") << "" << QString::fromUtf8("é") << QString::fromUtf8("é");
    // Only preedit and no commit: a composition in progress must not be reported.
    QTest::newRow("dead key pressed: nothing yet") << "^" << "" << "";
    // With a new composition pending, only the committed text is passed on.
    QTest::newRow("a commit while the next key is composed") << "`" << "~" << "~";
  }
  void committedTextReachesTheHandler() {
    QFETCH(QString, preedit);
    QFETCH(QString, commit);
    QFETCH(QString, seen);
    for (bool consume : {true, false}) {
      Fixture f;
      f.consume = consume;
      f.view.InsertAtCaret(QStringLiteral("abc"));
      f.view.SetCaret(0, 1);
      // Input methods send to the focus object.
      QCOMPARE(QGuiApplication::focusObject(), static_cast<QObject*>(&f.view));
      QList<QInputMethodEvent::Attribute> attributes;
      // A Cursor attribute at position 1 with length 1 is added only when there is preedit text to
      // place it in.
      if (!preedit.isEmpty()) attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1);
      QInputMethodEvent event(preedit, attributes);
      event.setCommitString(commit);
      QApplication::sendEvent(QGuiApplication::focusObject(), &event);
      QCOMPARE(f.seen, seen);
      QCOMPARE(f.view.PlainText(), QStringLiteral("abc"));
    }
  }

  // The view must accept input methods, ask for no prediction or auto-capitals, and report the
  // caret box where the popup should go.
  void inputMethodsAreOnAndTheirPopupSitsAtTheCaret() {
    Fixture f;
    QString lines;
    for (int i = 0; i < 100; ++i) lines += QStringLiteral("line %1\r").arg(i);
    f.view.InsertAtCaret(lines + QStringLiteral("last"));
    QCOMPARE(QGuiApplication::focusObject(), static_cast<QObject*>(&f.view));
    QVERIFY(QInputMethod::queryFocusObject(Qt::ImEnabled, QVariant()).toBool());
    const auto hints = Qt::InputMethodHints(QInputMethod::queryFocusObject(Qt::ImHints, QVariant()).toInt());
    // testFlags requires both hints to be set, not just one.
    QVERIFY(hints.testFlags(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase));
    // The end (the view scrolled down), then a line in the middle, then the start.
    const TextPosition places[] = {{100, 4}, {50, 3}, {0, 0}};
    for (const TextPosition& place : places) {
      f.view.SetCaret(place.line, place.column);
      // Answered in the view's coordinates; the caret's box is in the viewport's, inside the frame.
      const QRect rect = QInputMethod::queryFocusObject(Qt::ImCursorRectangle, QVariant()).toRect();
      const QRect caret = f.view.CharacterRect(place);
      // The caret's box must lie inside the viewport, which holds only if SetCaret scrolled it
      // into view.
      QVERIFY(f.view.viewport()->rect().contains(caret.topLeft()));
      QCOMPARE(rect.topLeft(), f.view.viewport()->mapTo(&f.view, caret.topLeft()));
      QCOMPARE(rect.height(), caret.height());
    }
  }

  void echoOfEnterThenCtrlEnterGivesOneLine() {
    // The window's handler echoes CR and LF at the caret; together they start one line.
    Fixture f;
    // Replaces the recording handler with one that inserts each character and never consumes it;
    // seen stays empty here.
    f.view.OnKeyPress = [&f](QChar& key) { f.view.InsertAtCaret(QString(key)); };
    f.view.InsertAtCaret(QStringLiteral("ok"));
    QTest::keyClick(&f.view, Qt::Key_Return);
    QTest::keyClick(&f.view, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&f.view, 'z');
    // CR then LF typed in turn must merge into a single line break, not two.
    QCOMPARE(f.view.PlainText(), QStringLiteral("ok\r\nz"));
  }

  void selectAllAndCopyWorkWhileTheHandlerConsumesTheirCharacters() {
    Fixture f;
    // A lone CR inserted becomes a line break, which PlainText and SelectedText report as CR LF.
    f.view.InsertAtCaret(QStringLiteral("first\rsecond"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C with no selection must leave the clipboard untouched.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));  // nothing selected
    QTest::keyClick(&f.view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(f.view.HasSelection());
    QCOMPARE(f.view.SelectedText(), QStringLiteral("first\r\nsecond"));
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first\r\nsecond"));
    // The handler got and consumed all three control codes, yet the view still selected and
    // copied: consuming does not block these shortcuts.
    QCOMPARE(f.seen, QStringLiteral("\x03\x01\x03"));
    QCOMPARE(f.view.PlainText(), QStringLiteral("first\r\nsecond"));
  }

  void keysWithoutCharactersMoveTheCaret_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("caretLine");
    QTest::addColumn<int>("caretColumn");
    QTest::addColumn<int>("anchorLine");
    QTest::addColumn<int>("anchorColumn");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // Text: "aaaa" / "aaaaaa" / "aa" / "foo bar"
    QTest::newRow("right") << 0 << 1 << Qt::Key_Right << none << 0 << 2 << 0 << 2;
    // Column 4 is the end of "aaaa", so Right wraps to the start of the next line.
    QTest::newRow("right over the line end") << 0 << 4 << Qt::Key_Right << none << 1 << 0 << 1 << 0;
    QTest::newRow("left over the line start") << 1 << 0 << Qt::Key_Left << none << 0 << 4 << 0 << 4;
    QTest::newRow("left at the start stays") << 0 << 0 << Qt::Key_Left << none << 0 << 0 << 0 << 0;
    QTest::newRow("down keeps the column") << 0 << 2 << Qt::Key_Down << none << 1 << 2 << 1 << 2;
    // From column 5 of "aaaaaa", Down clamps to the end of "aa", column 2.
    QTest::newRow("down to a shorter line") << 1 << 5 << Qt::Key_Down << none << 2 << 2 << 2 << 2;
    QTest::newRow("up") << 2 << 1 << Qt::Key_Up << none << 1 << 1 << 1 << 1;
    QTest::newRow("up on the first line goes to its start") << 0 << 3 << Qt::Key_Up << none << 0 << 0 << 0 << 0;
    QTest::newRow("down on the last line goes to its end") << 3 << 1 << Qt::Key_Down << none << 3 << 7 << 3 << 7;
    QTest::newRow("home") << 1 << 3 << Qt::Key_Home << none << 1 << 0 << 1 << 0;
    QTest::newRow("end") << 1 << 3 << Qt::Key_End << none << 1 << 6 << 1 << 6;
    QTest::newRow("ctrl+home") << 2 << 1 << Qt::Key_Home << ctrl << 0 << 0 << 0 << 0;
    QTest::newRow("ctrl+end") << 1 << 1 << Qt::Key_End << ctrl << 3 << 7 << 3 << 7;
    // From column 0 of "foo bar", Ctrl+Right lands on column 4, the start of "bar"; Ctrl+Left from
    // column 6 returns there.
    QTest::newRow("ctrl+right to the next word") << 3 << 0 << Qt::Key_Right << ctrl << 3 << 4 << 3 << 4;
    QTest::newRow("ctrl+left to the word start") << 3 << 6 << Qt::Key_Left << ctrl << 3 << 4 << 3 << 4;
    // With Shift, the anchor stays where the caret started and only the caret moves; without it
    // both end up equal.
    QTest::newRow("shift+right selects") << 0 << 1 << Qt::Key_Right << shift << 0 << 2 << 0 << 1;
    QTest::newRow("shift+down selects") << 0 << 1 << Qt::Key_Down << shift << 1 << 1 << 0 << 1;
    QTest::newRow("shift+end selects") << 1 << 2 << Qt::Key_End << shift << 1 << 6 << 1 << 2;
    QTest::newRow("shift+ctrl+home selects") << 1 << 2 << Qt::Key_Home << (shift | ctrl) << 0 << 0 << 1 << 2;
  }
  void keysWithoutCharactersMoveTheCaret() {
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, caretLine);
    QFETCH(int, caretColumn);
    QFETCH(int, anchorLine);
    QFETCH(int, anchorColumn);
    Fixture f;
    // Lines are separated by CR LF, giving the four lines listed in the data slot.
    f.view.InsertAtCaret(QStringLiteral("aaaa\r\naaaaaa\r\naa\r\nfoo bar"));
    f.view.SetCaret(line, column);
    QTest::keyClick(&f.view, key, modifiers);
    const TextPosition caret = f.view.Text().Caret();
    const TextPosition anchor = f.view.Text().Anchor();
    QCOMPARE(int(caret.line), caretLine);
    QCOMPARE(int(caret.column), caretColumn);
    QCOMPARE(int(anchor.line), anchorLine);
    QCOMPARE(int(anchor.column), anchorColumn);
    // None of these keys may produce a character for the handler.
    QCOMPARE(f.seen, QString());
  }

  void leftAndRightCollapseASelection() {
    Fixture f;
    f.view.InsertAtCaret(QStringLiteral("abcdef"));
    // A selection from column 1 to 4: Left collapses it to its left end, column 1, rather than
    // stepping left from the caret.
    f.view.Select(0, 1, 0, 4);
    QTest::keyClick(&f.view, Qt::Key_Left);
    QCOMPARE(f.view.CaretColumn(), std::size_t{1});
    QVERIFY(!f.view.HasSelection());
    // The same range with its ends given in the other order: Right goes to the right end, column
    // 4, not one past the caret.
    f.view.Select(0, 4, 0, 1);
    QTest::keyClick(&f.view, Qt::Key_Right);
    QCOMPARE(f.view.CaretColumn(), std::size_t{4});
  }

  // Down from column 3 over the one-character line clamps to column 1. The next Down returns to
  // column 3, so the wanted column outlives the clamp.
  void upAndDownRememberTheColumnOverAShortLine() {
    Fixture f;
    f.view.InsertAtCaret(QStringLiteral("aaaa\r\na\r\naaaa"));
    f.view.SetCaret(0, 3);
    QTest::keyClick(&f.view, Qt::Key_Down);
    QCOMPARE(f.view.CaretColumn(), std::size_t{1});
    QTest::keyClick(&f.view, Qt::Key_Down);
    QCOMPARE(f.view.CaretLine(), std::size_t{2});
    QCOMPARE(f.view.CaretColumn(), std::size_t{3});
  }

  void pagingMovesByAScreenAndScrolls() {
    Fixture f;
    QString lines;
    // 200 lines are far more than the 300-pixel-high view can show, so paging must scroll.
    for (int i = 0; i < 200; ++i) lines += QStringLiteral("line %1\r").arg(i);
    f.view.InsertAtCaret(lines);
    f.view.SetCaret(0, 0);
    QCOMPARE(f.view.FirstVisibleLine(), std::size_t{0});
    QTest::keyClick(&f.view, Qt::Key_PageDown);
    const std::size_t page = f.view.CaretLine();
    // The first PageDown's caret line is taken as the page size; being above 5 shows it moved by a
    // screen, not a line.
    QVERIFY(page > 5);
    QVERIFY(f.view.FirstVisibleLine() > 0);
    QVERIFY(f.view.CaretLine() >= f.view.FirstVisibleLine());
    QTest::keyClick(&f.view, Qt::Key_PageDown);
    // Every page is the same size, so a second PageDown reaches twice the first and PageUp returns
    // to it.
    QCOMPARE(f.view.CaretLine(), 2 * page);
    QTest::keyClick(&f.view, Qt::Key_PageUp);
    QCOMPARE(f.view.CaretLine(), page);
    QCOMPARE(f.seen, QString());
  }
};

// QTEST_MAIN supplies main with a QApplication and runs every private slot. The moc include is
// needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(DisplayKeysTest)
#include "display_keys_test.moc"
