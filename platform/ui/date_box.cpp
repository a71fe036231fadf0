#include "platform/ui/date_box.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>

namespace qv {

DateBox::DateBox(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  tick_ = new QCheckBox(this);
  edit_ = new QDateEdit(this);
  edit_->setCalendarPopup(true);
  edit_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  layout->addWidget(tick_);
  layout->addWidget(edit_, 1);
  connect(edit_, &QDateEdit::dateChanged, this, [this](const QDate& date) {
    if (setting_) return;
    tick_->setChecked(true);
    emit dateChosen(date);
  });
}

bool DateBox::Checked() const { return tick_->isChecked(); }
void DateBox::SetChecked(bool checked) { tick_->setChecked(checked); }
QDate DateBox::Date() const { return edit_->date(); }

void DateBox::SetDate(const QDate& date) {
  setting_ = true;
  edit_->setDate(date);
  setting_ = false;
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
