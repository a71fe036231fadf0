// A date box with a tick: the tick says whether a date is stored; choosing a
// date (picked from the calendar or typed with the keyboard) ticks it,
// unless the box is told to leave its tick alone. Record dialogs load a
// stored date into it (a missing date shows today, unticked) and read back
// the date to store (nothing while the tick is off).
//
// Every date box of the program shows and takes dates in the program's one
// date format (SetProgramDatePattern, set once at start).
#pragma once

#include <QDate>
#include <QDateEdit>
#include <QWidget>
#include <optional>

class QCheckBox;

namespace qv {

// The Qt pattern of the program's date format ("dd.MM.yyyy" until set).
void SetProgramDatePattern(const QString& pattern);
QString ProgramDatePattern();

// The date editor of every date box: the program's date format, a calendar
// to pick from, and typing in that format. A section that is full moves on
// to the next one by itself; the separator the user then types, as anyone
// typing "05.01.2026" does, is taken as that same step instead of skipping
// a further section (which would drop the month and the year typed next).
class DateEdit : public QDateEdit {
 public:
  explicit DateEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool moved_on_ = false;  // the last digit filled its section
};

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

  // False: a change of the date leaves the tick as it is (the user ticks it).
  void SetTickFollowsDate(bool follows) { tick_follows_date_ = follows; }
  bool TickFollowsDate() const { return tick_follows_date_; }

  QCheckBox* Tick() const { return tick_; }
  QDateEdit* Editor() const { return edit_; }

 signals:
  // The user chose a date (the tick is then on, when it follows the date).
  void dateChosen(const QDate& date);

 private:
  QCheckBox* tick_;
  QDateEdit* edit_;
  bool setting_ = false;
  bool tick_follows_date_ = true;
  // A date set that the editor can't show (before the year 100): kept as
  // it is until the user chooses another one.
  std::optional<QDate> kept_;
};

}  // namespace qv
