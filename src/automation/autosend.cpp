/*
 * Builds the auto-send dialog's widgets and layout, then fills the period and sequence from the
 * settings file. When the dialog is opened, FormShow records in the hidden check box whether the
 * main window's auto timer was running, then stops it. OK passes that record to
 * formRS_.ArmAutosend and hides the dialog. Cancel only hides it, so the timer stays stopped. The
 * period edit keeps its previous text and caret so that a user edit growing it past four
 * characters can be undone.
 */
#include "automation/autosend.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "automation/sequence_text.h"
#include "terminal/formrs.h"
#include "terminal/globals.h"
#include "terminal/settings.h"
#include "toolkit/errorbox.h"

namespace automation {

namespace {

// What the user may type into the period; the settings file may hold a longer value.
constexpr qsizetype kPeriodTypedLength = 4;

// Puts the dialog's centre on the centre of the primary screen's free area; with no primary screen
// it stays where it is.
void CentreOnScreen(QWidget& w) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w.move(screen->availableGeometry().center() - QPoint(w.width() / 2, w.height() / 2));
}

}  // namespace

TFormAutosend::TFormAutosend(terminal::TFormRS& formRS)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      formRS_(formRS) {
  setObjectName(QStringLiteral("FormAutosend"));
  setWindowTitle(QStringLiteral("File Transfer"));
  // Non-modal, so the main window stays usable while the dialog is open.
  setModal(false);

  auto* labelPeriod = new QLabel(QString::fromUtf8("Période en secondes :"), this);
  labelPeriod->setObjectName(QStringLiteral("LabelPeriod"));
  EditPeriodAutosend = new QLineEdit(QStringLiteral("10"), this);
  EditPeriodAutosend->setObjectName(QStringLiteral("EditPeriodAutosend"));
  EditPeriodAutosend->setFixedWidth(60);
  labelPeriod->setBuddy(EditPeriodAutosend);
  MemoAutosend = new QPlainTextEdit(this);
  MemoAutosend->setObjectName(QStringLiteral("MemoAutosend"));
  MemoAutosend->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoAutosend->setTabChangesFocus(true);
  auto* labelPause = new QLabel(QString::fromUtf8("(Caractère \"-\" = Pause de 1 s)"), this);
  labelPause->setObjectName(QStringLiteral("LabelPause"));
  CheckBoxAutosend = new QCheckBox(this);
  CheckBoxAutosend->setObjectName(QStringLiteral("CheckBoxAutosend"));
  CheckBoxAutosend->setVisible(false);
  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton(QStringLiteral("Annuler"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(labelPeriod, 0, 0);
  grid->addWidget(EditPeriodAutosend, 0, 1, Qt::AlignLeft);
  grid->addWidget(MemoAutosend, 1, 0, 1, 2);
  grid->addWidget(labelPause, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ButtonOK);
  buttons->addWidget(ButtonCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  MemoAutosend->setMinimumSize(300, 140);

  // A cap by maxLength would also cut what the program sets, so only the user's edits are held
  // to it: one that lengthens the text past the cap is undone.
  periodText_ = EditPeriodAutosend->text();
  periodCursor_ = EditPeriodAutosend->cursorPosition();
  connect(EditPeriodAutosend, &QLineEdit::textChanged, this, [this] { periodText_ = EditPeriodAutosend->text(); });
  connect(EditPeriodAutosend, &QLineEdit::cursorPositionChanged, this, [this](int, int now) { periodCursor_ = now; });
  // textEdited comes only from the user. An edit is undone only when it makes the text longer than
  // 4 and longer than before. Typing a fifth digit after 1234 is undone, while a 6-character value
  // from the settings file may still be shortened or changed at the same length.
  connect(EditPeriodAutosend, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.size() <= kPeriodTypedLength || text.size() <= periodText_.size()) return;
    // The caret is copied first, because setText moves it and cursorPositionChanged would then
    // overwrite periodCursor_.
    const int cursor = periodCursor_;
    EditPeriodAutosend->setText(periodText_);
    EditPeriodAutosend->setCursorPosition(cursor);
  });
  connect(ButtonOK, &QPushButton::clicked, this, [this] { toolkit::RunGuarded([this] { ButtonOKClick(); }); });
  connect(ButtonCancel, &QPushButton::clicked, this,
          [this] { toolkit::RunGuarded([this] { ButtonCancelClick(); }); });

  adjustSize();
  // The size is fixed at the laid-out size, and the dialog is then centred using that size.
  setFixedSize(sizeHint());
  CentreOnScreen(*this);
  // Runs last, once every field exists, and replaces the defaults set above with the settings
  // file's values.
  FormCreate();
}

QString TFormAutosend::SequenceText() const { return SequenceFromMemo(*MemoAutosend); }

void TFormAutosend::SetSequenceText(const QString& text) { SetMemoSequence(*MemoAutosend, text); }

void TFormAutosend::FormCreate() {
  terminal::StartDir = QDir::currentPath();
  terminal::TSettingsFile ini(terminal::SettingsFilePath());
  // 10 when the file has no period.
  EditPeriodAutosend->setText(ini.Read(terminal::kAutoSendSection, u"Period", QStringLiteral("10")));
  SetSequenceText(ini.ReadSequence());
}

void TFormAutosend::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show is the window system's (the window restored or mapped again), not the
  // dialog being opened: auto-send goes on.
  if (!event->spontaneous()) toolkit::RunGuarded([this] { FormShow(); });
}

void TFormAutosend::FormShow() {
  // Records whether the main window's timer was running, then stops it while the dialog is open;
  // OK re-arms it from this record, and Cancel leaves it stopped.
  CheckBoxAutosend->setChecked(formRS_.TimerAuto->Enabled());
  formRS_.TimerAuto->SetEnabled(false);
}

void TFormAutosend::ButtonOKClick() {
  formRS_.ArmAutosend(CheckBoxAutosend->isChecked());
  hide();
}

void TFormAutosend::ButtonCancelClick() { hide(); }

}  // namespace automation
