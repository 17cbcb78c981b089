/*
 * Implements the display view: edits, caret moves, scrolling, repaint gathering, blinking and
 * accessibility announcements. The scroll position lives in firstLine_ and hx_; the bars only
 * mirror it through vScale_ and hScale_, and SyncBars raises syncing_ so that setting a bar does
 * not feed back into the model. Each edit goes through Edited and each caret move through
 * CaretMoved. These keep the caret in view, restart the blink and hand repaints to Invalidate,
 * which merges them into at most one FlushRepaint per frame. paintedFirst_ and paintedHx_ record
 * which scroll position the viewport's pixels show, so a flush can move the pixels instead of
 * painting them again. timerEvent sends the blink, repaint, bars and drag timers to their
 * handlers.
 */
#include "toolkit/display/display_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

#include "runtime/clock.h"
#include "toolkit/display/display_accessible.h"

namespace toolkit {

namespace {

// Reads the QString's UTF-16 storage in place, without copying; the view is valid only while text
// lives unchanged.
std::u16string_view View(const QString& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
}

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

// Accessibility events take int offsets, so larger offsets are reported as INT_MAX: 3'000'000'000
// becomes 2147483647.
int ClampToInt(std::uint64_t value) { return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX)); }

void InstallAccessibility() {
  // A function-local static is initialised once, so the factory is installed once per process
  // however many views are built.
  static const bool installed = [] {
    QAccessible::installFactory(&DisplayAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// geometry_ is declared after text_, so text_ is already constructed when geometry_ receives it.
TDisplayView::TDisplayView(QWidget* parent) : QAbstractScrollArea(parent), geometry_(text_) {
  InstallAccessibility();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  // Input methods stay on: dead keys and compose sequences reach the view as committed text.
  // A terminal sends keys as typed, so nothing is predicted or capitalised.
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);  // the fallback where Tahoma is missing
  font.setPixelSize(13);
  // Advances then add up, so a piece measures the same on its own as inside its line.
  font.setKerning(false);
  font.setStyleStrategy(QFont::PreferNoShaping);
  setFont(font);
  // font() is the font the widget resolved after setFont, the one it paints with, so it is
  // measured rather than the local copy.
  geometry_.SetFont(this->font());
  // Gives the bars their ranges for the empty text before the first show.
  UpdateScrollBars();
}

TDisplayView::~TDisplayView() = default;

// ---- Display operations ------------------------------------------------------------------

void TDisplayView::MoveCaretToEnd() {
  // The old caret and anchor let CaretMoved tell whether anything actually moved.
  const TextPosition caret = text_.Caret();
  const TextPosition anchor = text_.Anchor();
  text_.MoveCaretToEnd();
  CaretMoved(caret, anchor);
}

void TDisplayView::SetInsertionColour(const QColor& colour) {
  // Only 24-bit RGB is stored; alpha is dropped here and ColourOf makes the colour opaque again.
  text_.SetInsertionColour(colour.rgb() & 0xFFFFFFu);
}

QColor TDisplayView::InsertionColour() const { return ColourOf(text_.InsertionColour()); }

void TDisplayView::InsertAtCaret(const QString& text) {
  // Removed text and the offset are only gathered while assistive tools run, because SelectedText
  // copies the whole selection.
  const bool tell = Announcing();
  const QString removed = tell ? SelectedText() : QString();
  // Taken before the insert: the selection's start, which is where the inserted text will begin.
  const std::uint64_t offset = tell ? text_.Offset(text_.SelectionStart()) : 0;
  const TextChange change = text_.InsertAtCaret(View(text));
  // What was stored, line breaks as CR LF, is what assistive tools are told.
  const QString inserted = tell ? ToQString(text_.Text(text_.PositionAt(offset), text_.Caret())) : QString();
  Edited(change, removed, offset, inserted);
}

void TDisplayView::Clear() {
  const bool tell = Announcing();
  // The whole text is copied only so that it can be announced as removed.
  const QString removed = tell ? PlainText() : QString();
  const TextChange change = text_.Clear();
  // No lines remain, so the measures and both scroll offsets start again from zero.
  geometry_.Reset();
  firstLine_ = 0;
  hx_ = 0;
  Edited(change, removed, 0, QString());
}

void TDisplayView::Edited(const TextChange& change, const QString& removed, std::uint64_t offset,
                          const QString& inserted) {
  // Measures and extents are refreshed only for a real change; a no-op edit still scrolls and
  // repaints the caret.
  if (change.changed) {
    geometry_.Changed(change);
    UpdateExtents();
  }
  goalX_ = -1;
  // The bars and the text are brought up to date together, at most once per frame.
  if (ScrollToShow(text_.Caret()) || change.changed) pendingBars_ = true;
  RestartBlink(false);
  // An append repaints from its first line downward; any other change repaints the whole viewport.
  Invalidate(change.appended ? std::optional<std::size_t>(change.firstLine) : std::nullopt);
  if (change.changed && Announcing()) {
    const int at = ClampToInt(offset);
    // With nothing removed the change is announced as an insert; otherwise as an update (for
    // Clear, with inserted empty).
    if (removed.isEmpty()) {
      QAccessibleTextInsertEvent event(this, at, inserted);
      QAccessible::updateAccessibility(&event);
    } else {
      QAccessibleTextUpdateEvent event(this, at, removed, inserted);
      QAccessible::updateAccessibility(&event);
    }
    QAccessibleTextCursorEvent cursor(this, ClampToInt(text_.Offset(text_.Caret())));
    QAccessible::updateAccessibility(&cursor);
  }
}

// ---- Text and selection --------------------------------------------------------------------

QString TDisplayView::SelectedText() const { return ToQString(text_.SelectedText()); }

QString TDisplayView::PlainText() const {
  QString text;
  text.reserve(static_cast<qsizetype>(text_.Length()));
  // Narrow lines hold Latin-1 bytes and wide lines UTF-16, each appended in its own form; lines
  // are joined by CR LF, with none after the last.
  for (std::size_t i = 0; i < text_.LineCount(); ++i) {
    if (i > 0) text.append(QLatin1StringView("\r\n"));
    const DisplayLine& line = text_.Line(i);
    if (line.IsWide()) {
      text.append(QStringView(line.Wide().data(), static_cast<qsizetype>(line.Length())));
    } else {
      text.append(QLatin1StringView(line.Narrow().data(), static_cast<qsizetype>(line.Length())));
    }
  }
  return text;
}

QString TDisplayView::LineText(std::size_t line) const {
  // A line past the end gives an empty string rather than failing.
  if (line >= text_.LineCount()) return QString();
  std::u16string text;
  text_.Line(line).AppendTo(0, text_.LineLength(line), text);
  return ToQString(text);
}

void TDisplayView::SelectAll() { SelectRange(TextPosition{}, text_.End()); }

void TDisplayView::Copy() const {
  if (!text_.HasSelection()) return;
  QGuiApplication::clipboard()->setText(SelectedText());
}

void TDisplayView::SetCaret(std::size_t line, std::size_t column) {
  MoveCaret(TextPosition{line, column}, false);
}

void TDisplayView::Select(std::size_t anchorLine, std::size_t anchorColumn, std::size_t caretLine,
                          std::size_t caretColumn) {
  SelectRange(TextPosition{anchorLine, anchorColumn}, TextPosition{caretLine, caretColumn});
}

QColor TDisplayView::ColourAt(std::size_t line, std::size_t column) const {
  return ColourOf(text_.ColourAt(TextPosition{line, column}));
}

void TDisplayView::MoveCaret(TextPosition position, bool keepAnchor) {
  const TextPosition caret = text_.Caret();
  const TextPosition anchor = text_.Anchor();
  text_.SetCaret(position, keepAnchor);
  CaretMoved(caret, anchor);
}

void TDisplayView::SelectRange(TextPosition anchor, TextPosition caret) {
  const TextPosition oldCaret = text_.Caret();
  const TextPosition oldAnchor = text_.Anchor();
  text_.Select(anchor, caret);
  CaretMoved(oldCaret, oldAnchor);
}

void TDisplayView::CaretMoved(TextPosition oldCaret, TextPosition oldAnchor) {
  // Scrolling and the blink restart run even when nothing moved, so a repeated move still shows
  // the caret and keeps it lit.
  EnsureVisible(text_.Caret());
  RestartBlink();
  if (oldCaret == text_.Caret() && oldAnchor == text_.Anchor()) return;
  viewport()->update();
  if (!Announcing()) return;
  // A selection event is sent when a selection existed before or exists now, so tools also learn
  // that one disappeared.
  if (oldAnchor != oldCaret || text_.HasSelection()) {
    QAccessibleTextSelectionEvent event(this, ClampToInt(text_.Offset(text_.SelectionStart())),
                                        ClampToInt(text_.Offset(text_.SelectionEnd())));
    event.setCursorPosition(ClampToInt(text_.Offset(text_.Caret())));
    QAccessible::updateAccessibility(&event);
  } else {
    QAccessibleTextCursorEvent event(this, ClampToInt(text_.Offset(text_.Caret())));
    QAccessible::updateAccessibility(&event);
  }
}

bool TDisplayView::Announcing() { return QAccessible::isActive(); }

QColor TDisplayView::ColourOf(Rgb rgb) { return QColor::fromRgb(QRgb{0xFF000000u | rgb}); }

void TDisplayView::SetBackground(const QColor& colour) {
  background_ = colour;
  viewport()->update();
}

// ---- Scrolling --------------------------------------------------------------------------

std::size_t TDisplayView::VisibleLines() const {
  // Only whole lines count: a 100-pixel viewport with 16-pixel lines gives 6; a viewport shorter
  // than one line still gives 1.
  return static_cast<std::size_t>(std::max(1, viewport()->height() / geometry_.LineHeight()));
}

void TDisplayView::UpdateScrollBars() {
  UpdateExtents();
  SyncBars();
}

void TDisplayView::UpdateExtents() {
  const std::size_t visible = VisibleLines();
  const std::size_t lines = text_.LineCount();
  // The largest first line puts the last line at the bottom: 100 lines with 6 visible gives 94.
  vScale_.SetExtent(lines > visible ? lines - visible : 0);
  const double content = geometry_.ContentWidth() + 2 * kMargin + kCaretWidth;
  const double room = viewport()->width();
  // The horizontal extent is how far the content, margins and caret overflow the viewport, rounded
  // up to whole pixels.
  hScale_.SetExtent(content > room ? static_cast<std::uint64_t>(std::ceil(content - room)) : 0);
  // Clamping keeps the scroll position valid after the text or the viewport shrank.
  firstLine_ = std::min<std::uint64_t>(firstLine_, vScale_.Extent());
  hx_ = std::min(hx_, hScale_.Extent());
}

void TDisplayView::SyncBars() {
  pendingBars_ = false;
  barsTimer_.stop();
  lastBarsNs_ = rtl::MonotonicNs();
  // Each setValue below can call scrollContentsBy; syncing_ makes it ignore those calls, so the
  // model is not overwritten from the bars.
  syncing_ = true;
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, vScale_.Maximum());
  v->setSingleStep(1);
  // One page is the visible lines expressed in bar units, at least 1.
  v->setPageStep(static_cast<int>(std::max<std::uint64_t>(1, VisibleLines() / vScale_.Unit())));
  v->setValue(vScale_.ToBar(firstLine_));
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, hScale_.Maximum());
  // One arrow click moves about 20 pixels, expressed in bar units.
  h->setSingleStep(static_cast<int>(std::max<std::uint64_t>(1, 20 / hScale_.Unit())));
  h->setPageStep(static_cast<int>(
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(viewport()->width()) / hScale_.Unit())));
  h->setValue(hScale_.ToBar(hx_));
  syncing_ = false;
}

void TDisplayView::scrollContentsBy(int, int) {
  // Bars set by the view itself follow the model; whoever set them repaints.
  if (syncing_) return;
  // The user moved a bar: the model follows the bar's value and the viewport repaints.
  firstLine_ = vScale_.FromBar(verticalScrollBar()->value());
  hx_ = hScale_.FromBar(horizontalScrollBar()->value());
  viewport()->update();
}

void TDisplayView::EnsureVisible(TextPosition position) {
  if (ScrollToShow(position)) {
    SyncBars();
    viewport()->update();
  }
}

void TDisplayView::Invalidate(std::optional<std::size_t> fromLine) {
  if (fromLine) {
    // Gathered appends keep the lowest first line, so a single repaint covers all of them.
    pendingFrom_ = pendingFrom_ ? std::min(*pendingFrom_, *fromLine) : *fromLine;
  } else {
    pendingAll_ = true;
  }
  // A flush is already scheduled; the request just joins it.
  if (repaintTimer_.isActive()) return;
  const std::uint64_t now = rtl::MonotonicNs();
  if (now - lastFlushNs_ >= kFrameNs) {
    FlushRepaint();
  } else {
    // The rest of the frame, rounded up a millisecond so the timer never fires early: 10 ms after
    // the last flush gives (33 - 10) + 1 = 24 ms.
    const auto waitMs = static_cast<int>((kFrameNs - (now - lastFlushNs_)) / 1'000'000 + 1);
    repaintTimer_.start(waitMs, Qt::PreciseTimer, this);
  }
}

void TDisplayView::FlushRepaint() {
  repaintTimer_.stop();
  lastFlushNs_ = rtl::MonotonicNs();
  // The bars follow at most every kBarsNs; otherwise one timer is armed for the remainder so the
  // last change still reaches them.
  if (pendingBars_) {
    if (lastFlushNs_ - lastBarsNs_ >= kBarsNs) {
      SyncBars();
    } else if (!barsTimer_.isActive()) {
      barsTimer_.start(static_cast<int>((kBarsNs - (lastFlushNs_ - lastBarsNs_)) / 1'000'000 + 1), Qt::PreciseTimer, this);
    }
  }
  // The gathered state is taken and cleared first, so requests made during the repaint start a new
  // batch.
  const bool all = pendingAll_;
  const std::optional<std::size_t> from = pendingFrom_;
  pendingAll_ = false;
  pendingFrom_.reset();
  const int lineHeight = geometry_.LineHeight();
  const long long dy = static_cast<long long>(firstLine_) - static_cast<long long>(paintedFirst_);
  const long long dx = static_cast<long long>(hx_) - static_cast<long long>(paintedHx_);
  // Nothing can be reused when everything changed, the viewport is hidden, or the move is a
  // viewport or more: the whole viewport repaints.
  if (all || !viewport()->isVisible() || std::llabs(dy) >= static_cast<long long>(VisibleLines()) ||
      std::llabs(dx) >= viewport()->width()) {
    viewport()->update();
    return;
  }
  if (dy != 0 || dx != 0) {
    // The view follows the end: move what is shown and paint only what comes into view.
    viewport()->scroll(static_cast<int>(-dx), static_cast<int>(-dy * lineHeight));
    paintedFirst_ = firstLine_;
    paintedHx_ = hx_;
  }
  if (from) {
    const long long row = static_cast<long long>(*from) - static_cast<long long>(firstLine_);
    // The changed line's row, clamped: a line above the view repaints from the top, one below it
    // gives top equal to the height and nothing repaints.
    const int top = static_cast<int>(std::clamp<long long>(row * lineHeight, 0, viewport()->height()));
    if (top < viewport()->height())
      viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
  }
}

bool TDisplayView::ScrollToShow(TextPosition position) {
  position = text_.Clamp(position);
  const std::size_t visible = VisibleLines();
  std::size_t first = firstLine_;
  if (position.line < first) {
    first = position.line;
  } else if (position.line >= first + visible) {
    first = position.line - visible + 1;
  }
  const double x = geometry_.X(position.line, position.column);
  const double room = std::max(1, viewport()->width() - 2 * kMargin - kCaretWidth);
  double left = static_cast<double>(hx_);
  // Going left leaves a quarter of the room before x; going right puts x at three quarters: room
  // 400, x 1000 and left 0 give left 700.
  if (x < left) {
    left = std::max(0.0, x - room / 4);
  } else if (x > left + room) {
    left = x - room * 3 / 4;
  }
  const std::size_t oldFirst = firstLine_;
  const std::uint64_t oldX = hx_;
  // Both offsets stay within the scales' extents, whatever the position asked for.
  firstLine_ = std::min<std::uint64_t>(first, vScale_.Extent());
  hx_ = std::min(static_cast<std::uint64_t>(std::max(0.0, std::floor(left))), hScale_.Extent());
  return firstLine_ != oldFirst || hx_ != oldX;
}

void TDisplayView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TDisplayView::ScrollWhileDragging(QPoint point) {
  // A point above the viewport maps to a line above the first visible one, so CaretMoved scrolls
  // up while the drag lasts.
  const TextPosition position = PositionAt(point);
  const TextPosition caret = text_.Caret();
  const TextPosition anchor = text_.Anchor();
  text_.SetCaret(position, true);
  CaretMoved(caret, anchor);
}

// ---- Geometry ---------------------------------------------------------------------------

QRect TDisplayView::CharacterRect(TextPosition position) const {
  position = text_.Clamp(position);
  const int lineHeight = geometry_.LineHeight();
  const double x = geometry_.X(position.line, position.column);
  const std::size_t length = text_.LineLength(position.line);
  const double right =
      position.column < length ? geometry_.X(position.line, text_.Next(position).column) : x + kCaretWidth;
  const double left = kMargin + x - static_cast<double>(hx_);
  const long long line = static_cast<long long>(position.line) - static_cast<long long>(firstLine_);
  // Lines far out of view are clamped to half the int range, so QRect's coordinates and the sums
  // made with them cannot overflow.
  const long long top = std::clamp<long long>(line * lineHeight, INT_MIN / 2, INT_MAX / 2);
  const double clampedLeft = std::clamp(left, double{INT_MIN / 2}, double{INT_MAX / 2});
  return QRect(static_cast<int>(std::floor(clampedLeft)), static_cast<int>(top),
               std::max(1, static_cast<int>(std::ceil(right - x))), lineHeight);
}

TextPosition TDisplayView::PositionAt(QPoint point) const {
  const int lineHeight = geometry_.LineHeight();
  long long line = static_cast<long long>(firstLine_) +
                   (point.y() >= 0 ? point.y() / lineHeight : -((-point.y() + lineHeight - 1) / lineHeight));
  line = std::clamp<long long>(line, 0, static_cast<long long>(text_.LineCount()) - 1);
  const auto index = static_cast<std::size_t>(line);
  // Viewport x turned into content x: the horizontal scroll added back and the left margin
  // removed.
  const double x = static_cast<double>(hx_) + point.x() - kMargin;
  return TextPosition{index, geometry_.ColumnAt(index, x)};
}

// ---- Focus and caret --------------------------------------------------------------------

void TDisplayView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  // update() repaints the scroll area's frame, viewport()->update() the text and its caret.
  update();
  viewport()->update();
}

void TDisplayView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blinkTimer_.stop();
  caretOn_ = false;
  // A drag in progress ends when focus leaves, along with its scroll timer.
  dragging_ = false;
  dragTimer_.stop();
  update();
  viewport()->update();
}

void TDisplayView::RestartBlink(bool repaint) {
  // Only the focused view shows and blinks a caret.
  if (!hasFocus()) return;
  caretOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // A flash time of zero or less means no blinking: the caret stays on.
  if (flash > 0) {
    // The running timer is kept (restarting it at every batch of a stream costs more than the
    // batch): its tick sees the recent activity and keeps the caret on for the rest of the phase.
    blinkActivityNs_ = rtl::MonotonicNs();
    if (!blinkTimer_.isActive()) blinkTimer_.start(std::max(1, flash / 2), this);
  } else {
    blinkTimer_.stop();
  }
  if (!repaint) return;
  // When a repaint is gathered or the view moved since its last paint, a box repaint would paint
  // pixels that are about to move, so the caret's line joins the gathered repaint.
  if (repaintTimer_.isActive() || firstLine_ != paintedFirst_ || hx_ != paintedHx_) {
    // The view moved and its repaint is gathered: the caret's line goes with it.
    Invalidate(text_.Caret().line);
  } else {
    viewport()->update(CharacterRect(text_.Caret()).adjusted(-1, 0, 1, 0));
  }
}

void TDisplayView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blinkTimer_.timerId()) {
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Half the flash period in nanoseconds: a 1000 ms flash time gives 500 ms.
    const std::uint64_t half = static_cast<std::uint64_t>(std::max(1, flash / 2)) * 1'000'000;
    const std::uint64_t since = rtl::MonotonicNs() - blinkActivityNs_;
    // Recent activity keeps the caret on until a half period has passed since it: activity 200 ms
    // ago with a 500 ms half period fires again in 301 ms.
    if (caretOn_ && since < half) {
      blinkTimer_.start(static_cast<int>((half - since) / 1'000'000 + 1), this);  // on until a half period of quiet
      return;
    }
    blinkTimer_.start(static_cast<int>(half / 1'000'000), this);
    caretOn_ = !caretOn_;
    viewport()->update(CharacterRect(text_.Caret()).adjusted(-1, 0, 1, 0));
  } else if (event->timerId() == repaintTimer_.timerId()) {
    FlushRepaint();
  } else if (event->timerId() == barsTimer_.timerId()) {
    SyncBars();
  } else if (event->timerId() == dragTimer_.timerId()) {
    ScrollWhileDragging(dragPoint_);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void TDisplayView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    geometry_.SetFont(font());
    // A new font measures every line again, once.
    TextChange all;
    // A change spanning every line, so the geometry measures all of them again.
    all.changed = true;
    all.oldLastLine = all.newLastLine = text_.LineCount() - 1;
    geometry_.Changed(all);
    UpdateScrollBars();
    viewport()->update();
  } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ActivationChange) {
    viewport()->update();
  }
}

}  // namespace toolkit
