// The base of the program's modal forms: their show handler runs on every
// showing, also when a test answers the form through the modal seam instead
// of a real modal loop.
//
// The keyboard works alike in every form: it opens with the focus in its
// first input box (a form's show handler may choose another), Enter is OK
// wherever the focus is outside a multi-line box, Escape is Cancel, and Tab
// leaves multi-line boxes instead of typing a tab.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class QPushButton;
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

  // The first enabled input box of the form in its tab order (nullptr: none).
  QWidget* FirstInputBox() const;

 protected:
  // The form's OK and Cancel buttons: Enter clicks OK (no other button is a
  // default button), Escape clicks Cancel.
  void SetDialogButtons(QPushButton* ok, QPushButton* cancel);

  // Runs on every showing before the show handler: the form's family sets
  // up what its controls take from the settings.
  virtual void PrepareControls() {}

  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  // Focus to the first input box, keys as above; then the show handler.
  void PrepareShowing();

  const RunModal& run_modal_;
  bool shown_by_seam_ = false;
  QPointer<QPushButton> ok_;
  QPointer<QPushButton> cancel_;
  bool clicking_cancel_ = false;
};

}  // namespace qv
