// The auto-send sequence as its memo holds it, each line break a CR LF pair.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>

namespace automation {

// The memo's characters as they are: toPlainText() would fold a no-break space into a space.
// A line break in the memo is a paragraph end, or the line separator that Shift+Enter inserts
// (the code page has no such character); both become CR LF.
inline QString SequenceFromMemo(const QPlainTextEdit& memo) {
  const QString raw = memo.document()->toRawText();
  QString text;
  text.reserve(raw.size());
  for (QChar c : raw) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
      text += QStringLiteral("\r\n");
    else
      text += c;
  }
  return text;
}

// Puts a sequence into the memo: CR LF, a lone CR and a lone LF each start a new line.
inline void SetMemoSequence(QPlainTextEdit& memo, const QString& sequence) {
  QString plain = sequence;
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  plain.replace(u'\r', u'\n');
  memo.setPlainText(plain);
}

}  // namespace automation
