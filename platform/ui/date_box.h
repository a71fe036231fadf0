// A date box with a tick: the tick says whether a date is stored; choosing a
// date ticks it. Record dialogs load a stored date into it (a missing date
// shows today, unticked) and read back the date to store (nothing while the
// tick is off).
#pragma once

#include <QDate>
#include <QWidget>
#include <optional>

class QCheckBox;
class QDateEdit;

namespace qv {

class DateBox : public QWidget {
  Q_OBJECT

 public:
  explicit DateBox(QWidget* parent = nullptr);

  bool Checked() const;
  void SetChecked(bool checked);
  QDate Date() const;
  // Sets the date without touching the tick.
  void SetDate(const QDate& date);

  // A stored date (ticked) or nothing (today, unticked).
  void Load(const std::optional<QDate>& stored, const QDate& today);
  // The date to store: the date while ticked, else nothing.
  std::optional<QDate> Stored() const;

  QCheckBox* Tick() const { return tick_; }
  QDateEdit* Editor() const { return edit_; }

 signals:
  // The user chose a date (the tick is then on).
  void dateChosen(const QDate& date);

 private:
  QCheckBox* tick_;
  QDateEdit* edit_;
  bool setting_ = false;
};

}  // namespace qv
