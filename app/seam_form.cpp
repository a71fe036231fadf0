#include "app/seam_form.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextEdit>

#include "app/interface_language.h"

namespace qv {

namespace {

bool IsInputBox(QWidget* w) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return !memo->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(w)) return !text->isReadOnly();
  return qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

SeamForm::SeamForm(const RunModal& run_modal, QWidget* parent)
    : QDialog(parent), run_modal_(run_modal) {}

void SeamForm::SetDialogButtons(QPushButton* ok, QPushButton* cancel) {
  ok_ = ok;
  cancel_ = cancel;
}

QWidget* SeamForm::FirstInputBox() const {
  // The tab order; an editable choice box's own line edit counts as the box.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(this)) continue;
    if (qobject_cast<QComboBox*>(w->parentWidget()) && qobject_cast<QLineEdit*>(w))
      w = w->parentWidget();
    if (IsInputBox(w)) return w;
  }
  return nullptr;
}

void SeamForm::PrepareShowing() {
  // A form answered through the seam never shows; it takes the language
  // in force here as a shown one does.
  TranslateWithCaptionsInForce(*this);
  for (QPushButton* b : findChildren<QPushButton*>()) {
    b->setAutoDefault(false);
    b->setDefault(b == ok_);
  }
  for (QPlainTextEdit* memo : findChildren<QPlainTextEdit*>()) memo->setTabChangesFocus(true);
  for (QTextEdit* text : findChildren<QTextEdit*>()) text->setTabChangesFocus(true);
  if (QWidget* first = FirstInputBox()) first->setFocus(Qt::OtherFocusReason);
  PrepareControls();
  FormShow();
}

int SeamForm::ShowModal() {
  if (!run_modal_) return exec();
  setResult(0);
  PrepareShowing();
  shown_by_seam_ = true;
  const int result = run_modal_(*this);
  shown_by_seam_ = false;
  return result;
}

void SeamForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_by_seam_) PrepareShowing();
}

// Escape (and the close box) go the way of the Cancel button.
void SeamForm::reject() {
  if (cancel_ && !clicking_cancel_ && cancel_->isEnabled()) {
    // The Cancel handler decides; it closes the form with reject().
    clicking_cancel_ = true;
    cancel_->click();
    clicking_cancel_ = false;
    return;
  }
  QDialog::reject();
}

}  // namespace qv
