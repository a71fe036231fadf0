/*
 * Keeps the program's one date pattern, the date editor that takes a separator typed after a full
 * section as the step already made, and the ticked date box built on that editor. A DateBox
 * forwards each date change of its editor as dateChosen and ticks itself, except while SetDate is
 * writing the date. SetDate keeps a date the editor does not take as given in kept_, which Date
 * answers until the user chooses another.
 */
#include "platform/ui/date_box.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>

namespace qv {

namespace {

// A function-local static; DateEdit reads it only in its constructor, so a changed pattern reaches
// only editors made afterwards.
QString& DatePattern() {
  static QString pattern = QStringLiteral("dd.MM.yyyy");
  return pattern;
}

}  // namespace

void SetProgramDatePattern(const QString& pattern) { DatePattern() = pattern; }
QString ProgramDatePattern() { return DatePattern(); }

DateEdit::DateEdit(QWidget* parent) : QDateEdit(parent) {
  // The editor's own lower bound (1752-09-14) would move older stored dates;
  // it goes as low as the editor allows.
  setMinimumDate(QDate(100, 1, 1));
  setCalendarPopup(true);
  setDisplayFormat(ProgramDatePattern());
}

void DateEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool one = text.size() == 1;
  // A separator is any single printable character that is neither letter, digit nor space, such as
  // '.', '/' or '-'.
  const bool separator =
      one && text[0].isPrint() && !text[0].isLetterOrNumber() && !text[0].isSpace();
  // The flag is cleared on the eaten separator, so a second separator in a row does step on.
  if (separator && moved_on_) {
    moved_on_ = false;
    event->accept();
    return;
  }
  const int section = currentSectionIndex();
  QDateEdit::keyPressEvent(event);
  // Typing "05": the '5' leaves the editor in the next section, so the flag is set and the
  // following '.' is swallowed; any other key clears it.
  moved_on_ = one && text[0].isDigit() && currentSectionIndex() != section;
}

void DateEdit::focusInEvent(QFocusEvent* event) {
  // A separator typed first after refocusing must not be swallowed on the strength of a digit
  // typed earlier.
  moved_on_ = false;
  QDateEdit::focusInEvent(event);
}

DateBox::DateBox(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  tick_ = new QCheckBox(this);
  edit_ = new DateEdit(this);
  layout->addWidget(tick_);
  layout->addWidget(edit_, 1);
  connect(edit_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
    if (setting_) return;
    kept_.reset();
    if (tick_follows_date_) tick_->setChecked(true);
    emit dateChosen(date);
  });
}

bool DateBox::Checked() const { return tick_->isChecked(); }
void DateBox::SetChecked(bool checked) { tick_->setChecked(checked); }
QDate DateBox::Date() const { return kept_.value_or(edit_->date()); }

void DateBox::SetDate(const QDate& date) {
  setting_ = true;
  edit_->setDate(date);
  setting_ = false;
  // When the editor stores something other than the date given (before its minimum), kept_ holds
  // the exact date for Date and Stored; an invalid date keeps nothing.
  if (date.isValid() && edit_->date() != date)
    kept_ = date;
  else
    kept_.reset();
}

void DateBox::Load(const std::optional<QDate>& stored, const QDate& today) {
  SetDate(stored ? *stored : today);
  tick_->setChecked(stored.has_value());
}

std::optional<QDate> DateBox::Stored() const {
  if (!Checked()) return std::nullopt;
  return Date();
}

}  // namespace qv
