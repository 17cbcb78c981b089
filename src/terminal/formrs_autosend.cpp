// Auto-send: arming, the runs of the stored sequence and the one-second pause.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "automation/sequence_text.h"
#include "runtime/strtoint.h"
#include "terminal/formrs.h"
#include "terminal/globals.h"
#include "toolkit/display/display_view.h"

namespace terminal {

namespace {
// Sends a stored sequence over the serial port one character per tick run, while a checkbox keeps
// a repeating timer armed, echoing each sent character into the editor in blue before switching
// back to red. A '-' in the sequence pauses for a second in a nested wait that a second timer
// ends. The autosendRunning_ flag makes ticks that arrive during a pause return at once.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
}  // namespace

void TFormRS::ArmAutosend(bool condition) {
  TimerAuto->SetInterval(100);
  TimerAuto->SetEnabled(false);
  if (condition) TimerAuto->SetEnabled(true);
}

QString TFormRS::AutosendSequence() const {
  if (!dialogs_.MemoAutosend) return QString();
  return automation::SequenceFromMemo(*dialogs_.MemoAutosend);
}

void TFormRS::ButtonTimerClick() {
  if (!dialogs_.FormAutosend) return;
  dialogs_.FormAutosend->show();
  dialogs_.FormAutosend->raise();
  dialogs_.FormAutosend->activateWindow();
}

void TFormRS::CheckBoxAutosendChange() { ArmAutosend(CheckBoxAutosend->isChecked()); }

void TFormRS::TimerAutoTimer() {
  // A tick while a run is paused is skipped: runs never nest.
  if (autosendRunning_) return;
  try {
    const QString periodText = dialogs_.EditPeriodAutosend ? dialogs_.EditPeriodAutosend->text() : QString();
    const int32_t period = rtl::StrToInt(periodText.toStdU16String());
    // The field holds seconds; for example "5" gives 5000 ms. This is set before the
    // empty-sequence check, so an empty sequence still re-times the timer.
    TimerAuto->SetInterval(static_cast<int32_t>(static_cast<uint32_t>(period) * 1000u));
    const QString copy = AutosendSequence();
    if (copy.isEmpty()) return;
    autosendRunning_ = true;
    // Clears the flag on every exit: a normal end, the return on a closing window, or a throw.
    struct RunEnd {
      bool& running;
      ~RunEnd() { running = false; }
    } runEnd{autosendRunning_};
    for (QChar c : copy) {
      if (c == u'-') {
        if (!PauseOneSecond()) return;  // the window is closing
        continue;
      }
      SerialPort->WriteStr(std::u16string(1, c.unicode()));
      Editor->MoveCaretToEnd();
      Editor->SetInsertionColour(kBlue);
      Editor->InsertAtCaret(QString(c));
      Editor->MoveCaretToEnd();
      Editor->SetInsertionColour(kRed);
    }
  } catch (...) {
    // One failure, one box: auto-send stops before the error is shown.
    TimerAuto->SetEnabled(false);
    throw;
  }
}

void TFormRS::TimerPauseTimer() { PauseActive = false; }

// Returns false only when the loop reports Abandoned; otherwise TimerPauseTimer ends the wait by
// clearing PauseActive.
bool TFormRS::PauseOneSecond() {
  PauseActive = true;
  TimerPause->SetEnabled(true);
  const auto outcome = Waits.RunUntil([] { return !PauseActive; });
  TimerPause->SetEnabled(false);
  return outcome != toolkit::TLoopWaits::Outcome::Abandoned;
}

}  // namespace terminal
