// The date box as a user works it: dates typed with the keyboard in the
// program's format (separators included), picked dates, and the tick.
#include "platform/ui/date_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include "tests/support/qt_app.h"
#include "tests/support/typed_keys.h"

namespace {

TEST(DateBoxTest, DatesTypedInTheProgramsFormatStick) {
  qvtest::App();
  struct Case {
    const char* pattern;
    const char* typed;
    QDate date;
  } cases[] = {
      {"dd.MM.yyyy", "05.01.2026", QDate(2026, 1, 5)},
      {"dd.MM.yyyy", "5.1.2026", QDate(2026, 1, 5)},
      {"dd.MM.yyyy", "30.11.2026", QDate(2026, 11, 30)},
      {"dd.MM.yyyy", "05012026", QDate(2026, 1, 5)},
      {"M/d/yyyy", "1/5/2026", QDate(2026, 1, 5)},
      {"M/d/yyyy", "11/30/2026", QDate(2026, 11, 30)},
      {"yyyy/MM/dd", "2026/01/05", QDate(2026, 1, 5)},
      {"d.MM.yyyy", "4.03.2027", QDate(2027, 3, 4)},
      {"dd/MM/yyyy", "04/03/2027", QDate(2027, 3, 4)},
      {"dd-MM-yyyy", "14-03-2027", QDate(2027, 3, 14)},
  };
  const QString saved = qv::ProgramDatePattern();
  for (const Case& c : cases) {
    qv::SetProgramDatePattern(QLatin1String(c.pattern));
    qv::DateBox box;
    box.Load(std::nullopt, QDate(2026, 12, 14));
    ASSERT_FALSE(box.Checked());
    qvtest::TypeIntoDateBox(box.Editor(), QLatin1String(c.typed));
    EXPECT_EQ(box.Date(), c.date) << c.pattern << " " << c.typed;
    EXPECT_EQ(box.Stored(), c.date) << c.pattern << " " << c.typed;  // typing ticks it
    EXPECT_EQ(box.Editor()->text(), c.date.toString(QLatin1String(c.pattern))) << c.typed;
  }
  qv::SetProgramDatePattern(saved);
}

TEST(DateBoxTest, TheTickFollowsAChosenDateUnlessToldNot) {
  qvtest::App();
  qv::DateBox box;
  box.Load(QDate(2026, 1, 5), QDate(2026, 12, 14));
  EXPECT_TRUE(box.Checked());
  box.SetChecked(false);
  box.SetTickFollowsDate(false);
  box.Editor()->setDate(QDate(2026, 2, 1));
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(box.Stored(), std::nullopt);
  box.SetTickFollowsDate(true);
  box.Editor()->setDate(QDate(2026, 2, 2));
  EXPECT_EQ(box.Stored(), QDate(2026, 2, 2));
}

}  // namespace

namespace {

// A stored date older than the editor's usual range comes back from OK
// unchanged: shown as it is from the year 100 on, kept as it is before;
// a date the user then chooses replaces it.
TEST(DateBoxTest, OldStoredDatesComeBackUnchanged) {
  qvtest::App();
  for (const QDate stored :
       {QDate(1700, 1, 1), QDate(1752, 9, 13), QDate(100, 1, 1), QDate(50, 6, 1), QDate(1, 1, 1)}) {
    qv::DateBox box;
    box.Load(stored, QDate(2026, 12, 14));
    EXPECT_EQ(box.Stored(), stored) << stored.toString(Qt::ISODate).toStdString();
    if (stored.year() >= 100) EXPECT_EQ(box.Editor()->date(), stored);
  }
  qv::DateBox box;
  box.Load(QDate(50, 6, 1), QDate(2026, 12, 14));
  box.Editor()->setDate(QDate(2026, 2, 3));
  EXPECT_EQ(box.Stored(), QDate(2026, 2, 3));
  box.SetDate(QDate(2026, 2, 4));
  EXPECT_EQ(box.Date(), QDate(2026, 2, 4));
}

}  // namespace
