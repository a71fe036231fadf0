/*
 * Tests the error log. A line is tag/date/time/class/message in the given date and time formats.
 * RunGuarded runs an action, shows what it throws, appends a line and saves the log. Other tests
 * cover a log file that is missing, can't be created or can't be read. The fixture pins the time
 * with FixedClock and fixes the format settings, so lines compare exactly. ScriptedInteraction
 * records dialogs instead of showing them.
 */
#include "app/error_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"
#include "platform/ui/scripted_interaction.h"
#include "tests/support/unreadable_file.h"

namespace {

// Builds little-endian UTF-16 (low byte, then high byte, per code unit): 'A' (0x0041) gives 41 00.
// This matches the bytes the saved log holds after its FF FE mark.
QByteArray Utf16(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

class ErrorLogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_, clock_ and formats_ exist before log_ is
  // built from them. The format fields are set afterwards, in the body.
  ErrorLogTest()
      : clock_(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4))),
        log_(dir_.filePath("error.log"), clock_, formats_) {
    formats_.DateSeparator = '/';
    formats_.ShortDateFormat = "dd/mm/yyyy";
    formats_.LongTimeFormat = "hh:nn:ss";
  }

  QTemporaryDir dir_;
  qv::FixedClock clock_;
  FormatSettings formats_;
  qv::ErrorLog log_;
  ScriptedInteraction ui_;
};

// With "dd/mm/yyyy" and '/', 7 March 2026 gives 07/03/2026, and hh:nn:ss gives 09:05:04. With
// "dd/mm/yy", '.' and h:nn:ss, the result is 07.03.26 and 9:05:04. An empty message leaves the
// trailing slash.
TEST_F(ErrorLogTest, LineIsTagDateTimeClassAndMessage) {
  EXPECT_EQ(qv::ErrorLogLine("BackupBtn/", clock_.Now(), formats_, "EFOpenError",
                             "Cannot open file \"x\"."),
            "BackupBtn/07/03/2026/09:05:04/EFOpenError/Cannot open file \"x\".");
  FormatSettings german;
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd/mm/yy";
  german.LongTimeFormat = "h:nn:ss";
  EXPECT_EQ(qv::ErrorLogLine("AIniFile/", clock_.Now(), german, "Exception", ""),
            "AIniFile/07.03.26/9:05:04/Exception/");
}

TEST_F(ErrorLogTest, GuardShowsTheErrorAppendsTheLineAndSavesTheWholeLog) {
  // Earlier content of the file comes first.
  qv::WriteTextLines(log_.FilePath(), {"StartTimer/01/01/2026/08:00:00/Exception/old"});
  // Load reads the existing line, so the save keeps it first.
  log_.Load();

  bool after_throw = false;
  // The throw ends the action, so after_throw stays false. RunGuarded returns false when the
  // action throws and true when it returns normally.
  EXPECT_FALSE(qv::RunGuarded(ui_, log_, "ProductClick/", [&] {
    throw EDatabaseError("Field 'PARTNUMBER' not found");
    after_throw = true;
  }));
  clock_.Set(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 6)));
  EXPECT_FALSE(qv::RunGuarded(ui_, log_, "SavepackageBtn/", [] { throw std::bad_alloc(); }));
  EXPECT_TRUE(qv::RunGuarded(ui_, log_, "Exit/", [] {}));
  EXPECT_FALSE(after_throw);

  const auto boxes = ui_.CallsOf(InteractionKind::MessageDlg);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "EDatabaseError: Field 'PARTNUMBER' not found");
  EXPECT_EQ(boxes[0].type, mtError);
  EXPECT_EQ(boxes[0].buttons, TMsgDlgButtons({mbOK}));
  EXPECT_EQ(boxes[1].text, "EOutOfMemory: Out of memory");

  const QString expected =
      "StartTimer/01/01/2026/08:00:00/Exception/old\r\n"
      "ProductClick/07/03/2026/09:05:04/EDatabaseError/Field 'PARTNUMBER' not found\r\n"
      "SavepackageBtn/07/03/2026/09:05:06/EOutOfMemory/Out of memory\r\n";
  // The whole log is saved as UTF-16LE behind an FF FE mark, with CR LF after every line, the last
  // one included.
  EXPECT_EQ(qv::ReadWholeFile(log_.FilePath()), QByteArray("\xFF\xFE", 2) + Utf16(expected));
}

TEST_F(ErrorLogTest, RecordDialogsUseTheStandardBoxAndDeletesLeaveSavingToTheNext) {
  // StandardBox routes the error to StandardMessageDlg. AppendOnly keeps the line in memory only,
  // so no file exists yet.
  qv::RunGuarded(
      ui_, log_, "DeleteUserBtn/", [] { throw EDatabaseError("TXBSmartDBF.InternalDelete: x"); },
      qv::ErrorBox::StandardBox, qv::ErrorLogSaving::AppendOnly);
  EXPECT_EQ(ui_.CallsOf(InteractionKind::StandardMessageDlg).size(), 1u);
  EXPECT_FALSE(QFile::exists(log_.FilePath()));
  ASSERT_EQ(log_.Lines().size(), 1);

  // The next guarded run uses the default saving and writes both lines, the pending delete first.
  // A std::runtime_error is logged with the class Exception.
  qv::RunGuarded(
      ui_, log_, "UserFrmOkBtn/", [] { throw std::runtime_error("boom"); },
      qv::ErrorBox::StandardBox);
  const QStringList saved = qv::ReadTextLines(log_.FilePath());
  ASSERT_EQ(saved.size(), 2);
  EXPECT_TRUE(saved[0].startsWith("DeleteUserBtn/07/03/2026/"));
  EXPECT_EQ(saved[1], "UserFrmOkBtn/07/03/2026/09:05:04/Exception/boom");
}

TEST_F(ErrorLogTest, ALogThatCannotBeSavedReachesTheDefaultErrorDisplay) {
  // The "gone" folder doesn't exist, so the save fails. The failure goes to ShowException, but the
  // line stays in memory.
  qv::ErrorLog lost(dir_.filePath("gone/error.log"), clock_, formats_);
  EXPECT_FALSE(qv::RunGuarded(ui_, lost, "MainFromCreate/", [] { throw EConvertError("bad"); }));
  ASSERT_EQ(ui_.CallsOf(InteractionKind::ShowException).size(), 1u);
  EXPECT_TRUE(ui_.CallsOf(InteractionKind::ShowException)[0].text.startsWith("Cannot create file"));
  EXPECT_EQ(lost.Lines().size(), 1);
}

// An error.log that exists but can't be read is never replaced by the lines
// of this run alone: the save says why it can't keep them, and once the
// file reads again the earlier lines come first.
TEST_F(ErrorLogTest, ALogThatCouldNotBeReadKeepsItsLines) {
  const QString earlier = "StartTimer/01/01/2026/08:00:00/Exception/old";
  qv::WriteTextLines(log_.FilePath(), {earlier});
  const QByteArray before = qv::ReadWholeFile(log_.FilePath());
  {
    // While this object lives, the file can't be read: Load throws, and the guarded save must not
    // replace the file with this run's line alone.
    test_support::UnreadableFile unreadable(QFile::encodeName(log_.FilePath()).toStdString());
    EXPECT_THROW(log_.Load(), EFOpenError);
    EXPECT_FALSE(qv::RunGuarded(ui_, log_, "MainFromCreate/", [] { throw EConvertError("bad"); }));
  }
  EXPECT_EQ(qv::ReadWholeFile(log_.FilePath()), before);
  const auto shown = ui_.CallsOf(InteractionKind::ShowException);
  ASSERT_EQ(shown.size(), 1u);
  // The shown error names the file it could not keep.
  EXPECT_TRUE(shown[0].text.contains("error.log")) << shown[0].text.toStdString();

  clock_.Set(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 6)));
  // Once the file reads again, the save writes the earlier line, the line kept from the failed
  // save and the new one, and shows no further error.
  EXPECT_FALSE(qv::RunGuarded(ui_, log_, "Exit/", [] { throw EConvertError("later"); }));
  EXPECT_EQ(qv::ReadTextLines(log_.FilePath()),
            QStringList({earlier, "MainFromCreate/07/03/2026/09:05:04/EConvertError/bad",
                         "Exit/07/03/2026/09:05:06/EConvertError/later"}));
  EXPECT_EQ(ui_.CallsOf(InteractionKind::ShowException).size(), 1u);
}

// Load without a file drops lines appended before it, and the log starts empty.
TEST_F(ErrorLogTest, LoadStartsEmptyWithoutAFile) {
  log_.Append("X/", "Exception", "m");
  log_.Load();
  EXPECT_TRUE(log_.Lines().isEmpty());
}

}  // namespace
