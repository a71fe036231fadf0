// The pieces the record dialogs are laid out with: editable choice boxes,
// the form of captioned field rows and the row of buttons under it. The
// captions are those of app/form_captions.h, so the language files reach
// them.
#pragma once

#include <QString>
#include <initializer_list>

class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLayout;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qv {

// An editable choice box: the user picks one of its choices or types any
// text; typed text is not added to the choices.
QComboBox* ChoiceBox();
// Shows `text` in a choice box with none of its choices selected.
void SetChoiceText(QComboBox* box, const QString& text);

// Multi-line texts are stored with CR LF line ends (the form other programs
// and the package changes give the memo fields); the edit works with LF.
// Shows a stored memo text in a multi-line edit.
void SetMemoText(QPlainTextEdit* memo, const QString& stored);
// The text of a multi-line edit as it is stored: every line end CR LF.
QString StoredMemoText(const QPlainTextEdit* memo);
// The same for a text of any line ends (CR LF or LF).
QString MemoTextForTable(QString text);

// One row of a form: the field's control with its caption (bold red when
// the field is required); `row` holds the control with its neighbours
// (a browse button) when they share the row. A row without a caption
// shows the control alone in the field column (a tick with its own text).
struct CaptionedRow {
  QWidget* control;
  QString caption;
  bool required = false;
  QLayout* row = nullptr;
};
// The rows in a form layout, top to bottom (set on `parent` when given).
QFormLayout* CaptionedForm(std::initializer_list<CaptionedRow> rows, QWidget* parent = nullptr);

// A row of buttons: `left` at its left end, `right` at its right end (OK
// and Cancel of a record dialog).
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> left,
                       std::initializer_list<QPushButton*> right);

}  // namespace qv
