#include "terminal/statusline.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace terminal {

TStatusLine::TStatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("StatusLine"));
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFocusPolicy(Qt::NoFocus);  // a click leaves the keys with the display
  setWordWrap(false);
  // The layout gives the width; the text never asks for more.
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void TStatusLine::Reset() {
  first_.clear();
  message_.clear();
  count_ = 0;
  clear();
  setToolTip(QString());
}

void TStatusLine::Report(const QString& portMessage, const QString& systemText) {
  if (count_++ == 0) first_ = systemText.isEmpty() ? portMessage : portMessage + QStringLiteral(": ") + systemText;
  message_ = count_ == 1 ? first_ : QStringLiteral("%1  (+%2 more)").arg(first_).arg(count_ - 1);
  setToolTip(message_);
  Fit();
}

void TStatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void TStatusLine::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Fit();
}

// Shows the message, or as much of the first failure as fits followed by the count.
void TStatusLine::Fit() {
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  QString shown = message_;
  if (metrics.horizontalAdvance(message_) > width) {
    const QString more = count_ > 1 ? QStringLiteral("  (+%1 more)").arg(count_ - 1) : QString();
    shown = metrics.elidedText(first_, Qt::ElideRight, std::max(0, width - metrics.horizontalAdvance(more))) + more;
  }
  if (shown != text()) QLabel::setText(shown);
}

}  // namespace terminal
