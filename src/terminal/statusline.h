// The line under the display that tells the first port failure since the session was opened,
// and how many followed it, so that a failed open or a vanished device never goes unnoticed.
#pragma once

#include <QLabel>

namespace terminal {

// Never widens the window: the text is cut to the line's width (the count of later failures
// stays visible) and the whole of it is in the tool tip. Never takes the focus.
class TStatusLine : public QLabel {
 public:
  explicit TStatusLine(QWidget* parent = nullptr);

  // Forgets what was shown (a session is being opened).
  void Reset();
  // Records one failure: the first one is shown, later ones are counted after it.
  void Report(const QString& portMessage, const QString& systemText);
  int Count() const { return count_; }
  // The whole line; text() holds what fits the width.
  const QString& Message() const { return message_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Fit();

  QString first_;
  QString message_;
  int count_ = 0;
};

}  // namespace terminal
