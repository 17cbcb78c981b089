// Keys, input methods and mouse of the display: characters go to the window's handler, other
// keys move the caret, the mouse places it and selects.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

#include "toolkit/display/display_view.h"

namespace toolkit {

namespace {

// The characters a key gives, as the window's key handler sees them; empty for keys that give
// none (arrows, paging, function keys, Delete).
QString KeyCharacters(const QKeyEvent* event) {
  // Any Alt combination yields no characters, and this is tested before Return, so Alt+Return
  // gives none either.
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const bool control = modifiers & Qt::ControlModifier;
  const bool alt = modifiers & Qt::AltModifier;
  const int key = event->key();
  if (alt) return QString();
  // Return and Enter give CR (13), or LF (10) with Control; this comes before the Control branch,
  // so Ctrl+Return is not dropped by the letter mapping below.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return QString(QChar(control ? 10 : 13));
  if (control) {
    // Qt::Key_A to Qt::Key_Z are consecutive, so Ctrl+A gives 1, Ctrl+C gives 3 and Ctrl+Z gives
    // 26.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(key - Qt::Key_A + 1));
    if (key == Qt::Key_BracketLeft) return QString(QChar(27));
    if (key == Qt::Key_Backslash) return QString(QChar(28));
    if (key == Qt::Key_BracketRight) return QString(QChar(29));
    return QString();
  }
  // Delete is excluded by key, so whatever text the platform attaches to it never reaches the
  // handler.
  if (key == Qt::Key_Delete) return QString();
  // Anything else passes the platform's text through as is; it may be empty or hold more than one
  // character.
  return event->text();
}

}  // namespace

// ---- Keys -------------------------------------------------------------------------------

bool TDisplayView::event(QEvent* event) {
  // Accepting the override makes Qt deliver the key as a KeyPress to this widget instead of firing
  // a shortcut bound to it; this covers select-all, copy and every key that yields characters,
  // Control letters included.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Copy) ||
        !KeyCharacters(key).isEmpty()) {
      event->accept();
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    // TAB is a character for the window's key handler, not a focus move.
    auto* key = static_cast<QKeyEvent*>(event);
    // Plain Tab goes straight to keyPressEvent before the base class can treat it as a focus move;
    // Ctrl+Tab and Alt+Tab are left to the base class.
    if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      keyPressEvent(key);
      return true;
    }
  } else if (event->type() == QEvent::Paint && hasFocus()) {
    // The base class paints the style's frame first and the focus frame is drawn over it; the base
    // class's result is returned unchanged.
    const bool done = QAbstractScrollArea::event(event);  // the frame
    PaintFocusFrame();
    return done;
  }
  return QAbstractScrollArea::event(event);
}

void TDisplayView::keyPressEvent(QKeyEvent* event) {
  // The view's own select-all and copy stay available even when the window's handler consumes
  // their characters (1 and 3); the handler still sees them afterwards.
  if (event->matches(QKeySequence::SelectAll)) {
    // No early return after SelectAll or Copy: the code below still passes their characters (1 and
    // 3) to the handler.
    SelectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (HandleNavigation(event)) {
    event->accept();
    return;
  }
  const QString characters = KeyCharacters(event);
  if (characters.isEmpty()) {
    // A key without characters is accepted only if it was select-all or copy, which have already
    // been acted on; any other is ignored so it propagates to the parent.
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy)) {
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  event->accept();
  Type(characters);
}

void TDisplayView::Type(const QString& characters) {
  // Characters go to OnKeyPress one at a time; without a handler they are dropped.
  for (QChar character : characters) {
    // The handler receives a copy, so nothing it does to key changes `characters`.
    QChar key = character;
    if (OnKeyPress) OnKeyPress(key);
    // An unconsumed character is not inserted: the view is read-only.
  }
}

// ---- Input methods ----------------------------------------------------------------------
// Keys an input method leaves alone still come as key presses; the ones it takes come back
// only as committed text, so no character arrives twice.

void TDisplayView::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text is used; an event carrying only preedit text has an empty commit string,
  // so Type sends nothing.
  event->accept();
  Type(event->commitString());
}

QVariant TDisplayView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    // The caret rectangle comes in viewport coordinates and is shifted by the viewport's position
    // into the widget's coordinates, which is where Qt expects it.
    case Qt::ImCursorRectangle: {
      // The input method's popup sits at the caret.
      QRect caret = CharacterRect(text_.Caret());
      caret.setWidth(kCaretWidth);
      return caret.translated(viewport()->pos());
    }
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
      // Nothing here can be edited: the input method gets no text to rework.
      return QString();
    // With no surrounding text, the cursor and anchor both report 0, matching the empty string.
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
      return 0;
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

bool TDisplayView::HandleNavigation(QKeyEvent* event) {
  enum class Step { None, Next, Previous, NextWord, PreviousWord, Down, Up, PageDown, PageUp, Home, End, Start, Finish };
  struct Binding {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    Step step;
  };
  // The first binding whose move or select sequence matches wins; block start and end reuse Home
  // and End, so they stay on the caret's line.
  static const Binding kBindings[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Step::Next},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Step::Previous},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Step::NextWord},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Step::PreviousWord},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Step::Down},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Step::Up},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Step::PageDown},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Step::PageUp},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Step::Home},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Step::End},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, Step::Home},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, Step::End},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Step::Start},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Step::Finish},
  };
  Step step = Step::None;
  bool select = false;
  for (const Binding& binding : kBindings) {
    if (event->matches(binding.move)) {
      step = binding.step;
      break;
    }
    // The select variant sets `select`, so MoveCaret extends the selection instead of collapsing
    // it.
    if (event->matches(binding.select)) {
      step = binding.step;
      select = true;
      break;
    }
  }
  if (step == Step::None) return false;

  const TextPosition caret = text_.Caret();
  TextPosition target = caret;
  const bool vertical = step == Step::Down || step == Step::Up || step == Step::PageDown || step == Step::PageUp;
  // goalX_ keeps the x position across consecutive vertical moves, and a negative value means none
  // is set. Example: with the caret at x 120, Down onto a short line lands at that line's end, and
  // a further Down onto a long line returns to the column nearest x 120.
  double goal = goalX_;
  if (vertical && goal < 0) goal = geometry_.X(caret.line, caret.column);
  const std::size_t page = VisibleLines();
  const std::size_t lastLine = text_.LineCount() - 1;
  std::size_t line = caret.line;
  switch (step) {
    case Step::Next:
      // Without Shift, Right on a selection collapses it to its end instead of stepping one
      // character past the caret; Left collapses it to its start.
      target = !select && text_.HasSelection() ? text_.SelectionEnd() : text_.Next(caret);
      break;
    case Step::Previous:
      target = !select && text_.HasSelection() ? text_.SelectionStart() : text_.Previous(caret);
      break;
    case Step::NextWord: target = text_.NextWord(caret); break;
    case Step::PreviousWord: target = text_.PreviousWord(caret); break;
    case Step::Down: line = std::min(lastLine, caret.line + 1); break;
    case Step::Up: line = caret.line > 0 ? caret.line - 1 : 0; break;
    case Step::PageDown: line = std::min(lastLine, caret.line + page); break;
    case Step::PageUp: line = caret.line > page ? caret.line - page : 0; break;
    case Step::Home: target = TextPosition{caret.line, 0}; break;
    case Step::End: target = TextPosition{caret.line, text_.LineLength(caret.line)}; break;
    case Step::Start: target = TextPosition{}; break;
    case Step::Finish: target = text_.End(); break;
    case Step::None: break;
  }
  if (vertical) {
    // When Down or PageDown cannot leave the last line, the caret goes to the end of the text;
    // when Up or PageUp cannot leave the first line, it goes to the start.
    if (line == caret.line && (step == Step::Down || step == Step::PageDown) && line == lastLine) {
      target = text_.End();
    } else if (line == caret.line && (step == Step::Up || step == Step::PageUp) && line == 0) {
      target = TextPosition{};
    } else {
      // Otherwise the column chosen on the new line is the one the geometry finds at the goal x.
      target = TextPosition{line, geometry_.ColumnAt(line, goal)};
    }
    // Page keys also scroll by a page, capped at vScale_.Extent() going down and at 0 going up.
    if (step == Step::PageDown) firstLine_ = std::min<std::uint64_t>(firstLine_ + page, vScale_.Extent());
    if (step == Step::PageUp) firstLine_ = firstLine_ > page ? firstLine_ - page : 0;
  }
  MoveCaret(target, select);
  // Only vertical steps keep the goal; any other step resets it to -1.
  goalX_ = vertical ? goal : -1;
  // Runs after firstLine_ may have changed, so the scroll bars follow the page scroll.
  SyncBars();
  return true;
}

// ---- Mouse ------------------------------------------------------------------------------

void TDisplayView::mousePressEvent(QMouseEvent* event) {
  // Only the left button places the caret; other buttons go to the base class.
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  goalX_ = -1;
  dragging_ = true;
  // Shift+click extends the selection instead of collapsing it at the click.
  MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TDisplayView::mouseMoveEvent(QMouseEvent* event) {
  // Only a drag that began with a left press here moves the selection.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  dragPoint_ = event->position().toPoint();
  // The point is stored in dragPoint_ for the timer's ticks to reuse.
  ScrollWhileDragging(dragPoint_);
  // Inside the viewport, mouse moves alone drive the drag; outside, the 50 ms timer keeps it
  // going.
  if (viewport()->rect().contains(dragPoint_)) {
    dragTimer_.stop();
  } else if (!dragTimer_.isActive()) {
    dragTimer_.start(50, this);  // keeps scrolling while the pointer stays outside
  }
}

void TDisplayView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  dragTimer_.stop();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // On platforms with a primary selection, the selected text is put there once, at release, not
  // during the drag.
  if (text_.HasSelection() && clipboard->supportsSelection())
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TDisplayView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The double-click's press has already started a drag; clearing dragging_ afterwards stops later
  // moves from reshaping the word selection.
  const auto [begin, end] = text_.WordAt(PositionAt(event->position().toPoint()));
  SelectRange(begin, end);
  dragging_ = false;
}

void TDisplayView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is rebuilt on each request and exec blocks until it closes; Copy is enabled only
  // while there is a selection.
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), this, &TDisplayView::Copy);
  copy->setEnabled(text_.HasSelection());
  menu.addAction(tr("Select &All"), this, &TDisplayView::SelectAll);
  menu.exec(event->globalPos());
}

}  // namespace toolkit
