// The program's whole-file writers in its own folder: the error log, the
// active-product list, a grid layout, the table key and the installed
// program. Each replaces its file whole or not at all: a write that fails
// part way (a full disk) leaves every file of the folder as it was.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <string>

#include "app/error_log.h"
#include "app/installation.h"
#include "app/prodactive.h"
#include "platform/db/format_settings.h"
#include "platform/text/text_file.h"
#include "platform/ui/clock.h"
#include "platform/ui/column_layout.h"
#include "tests/support/replacement_fault.h"

namespace fs = std::filesystem;

namespace {

class WholeFileWriters : public ::testing::Test {
 protected:
  QString File(const char* name) const { return dir_.filePath(QLatin1String(name)); }
  std::string Folder() const { return dir_.path().toStdString(); }
  QTemporaryDir dir_;
};

TEST_F(WholeFileWriters, AFailedWriteLeavesEveryFileAsItWas) {
  qv::FixedClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)));
  FormatSettings formats;
  qv::ErrorLog log(File("error.log"), clock, formats);
  for (int i = 0; i < 30; ++i) log.Append("Tag/", "Exception", "an error that came before");
  log.Save();
  qv::WriteActiveProductList(File("prodactive.dat"), QStringList(30, "PART-1_1"));
  qv::ColumnLayout columns(12);
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].field_name = QStringLiteral("FIELD%1").arg(i);
    columns[i].width = 80;
  }
  qv::SaveColumnLayout(File("productgrd.dat"), columns);
  for (size_t i = 0; i < columns.size(); ++i) columns[i].width = 120;
  for (int i = 0; i < 60; ++i) log.Append("Tag/", "Exception", "an error since");

  struct Writer {
    const char* what;
    std::function<void()> write;
  } writers[] = {
      {"error.log", [&] { log.Save(); }},
      {"prodactive.dat",
       [&] { qv::WriteActiveProductList(File("prodactive.dat"), QStringList(90, "PART-2_1")); }},
      {"productgrd.dat", [&] { qv::SaveColumnLayout(File("productgrd.dat"), columns); }},
      {"a new key file",
       [&] { qv::WriteTableKeyFile(File("quorvel.key").toStdString(), qv::NewTableKey()); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    test_support::ExpectFailedWriteKeepsFolder(Folder(), 40, w.write);
  }
}

// The installation over an existing program folder replaces the program: a
// copy that fails leaves the installed program (and everything else) whole.
TEST_F(WholeFileWriters, AFailedProgramCopyKeepsTheInstalledProgram) {
  const std::string folder = (fs::path(Folder()) / "Quorvel").string();
  qv::WriteFileAtomically(File("old-program"), QByteArray(3000, 'o'));
  qv::WriteFileAtomically(File("new-program"), QByteArray(300000, 'n'));
  qv::BuildInstallation({folder, File("old-program").toStdString()});
  const fs::path installed = fs::path(folder) / qv::kExecutableName;
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(folder, 100000, [&] {
    qv::BuildInstallation({folder, File("new-program").toStdString()});
  });
  EXPECT_EQ(error,
            "Installation: can not install the program: " + test_support::FileTooLargeText());
  qv::BuildInstallation({folder, File("new-program").toStdString()});
  EXPECT_EQ(fs::file_size(installed), 300000u);
  EXPECT_EQ(fs::status(installed).permissions(), fs::perms(0755));
}

}  // namespace
