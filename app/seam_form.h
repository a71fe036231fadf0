// The base of the program's modal forms: their show handler runs on every
// showing, also when a test answers the form through the modal seam instead
// of a real modal loop.
#pragma once

#include <QDialog>
#include <functional>

class QShowEvent;

namespace qv {

class SeamForm : public QDialog {
 public:
  // Answers a form in place of QDialog::exec(); empty: the real modal loop.
  using RunModal = std::function<int(QDialog& form)>;

  // `run_modal` belongs to the form family's context and outlives the form.
  explicit SeamForm(const RunModal& run_modal, QWidget* parent = nullptr);

  // Runs on every showing.
  virtual void FormShow() {}
  // Shows the form modally and answers its result.
  int ShowModal();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const RunModal& run_modal_;
  bool shown_by_seam_ = false;
};

}  // namespace qv
