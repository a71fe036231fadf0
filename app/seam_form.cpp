#include "app/seam_form.h"

#include <QShowEvent>

namespace qv {

SeamForm::SeamForm(const RunModal& run_modal, QWidget* parent)
    : QDialog(parent), run_modal_(run_modal) {}

int SeamForm::ShowModal() {
  if (!run_modal_) return exec();
  setResult(0);
  FormShow();
  shown_by_seam_ = true;
  const int result = run_modal_(*this);
  shown_by_seam_ = false;
  return result;
}

void SeamForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_by_seam_) FormShow();
}

}  // namespace qv
