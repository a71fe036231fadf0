/*
 * Tests how a grid's column layout is saved to an INI file and read back, with "PPAP" appended to
 * every section name. LoadGridLayout starts from the defaults it is given and takes only the keys
 * it finds. SaveGridLayout keeps other sections of the file, and a failed write leaves the old
 * file as it was.
 */
#include "packages/logic/package_layout.h"

#include "platform/sys/exceptions.h"
#include "platform/text/ini_file.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/replacement_fault.h"

namespace {

using qv::PackageColumnLayout;

// Twelve columns at positions 0 to 11, each 80 wide, with the other fields left at their defaults.
std::vector<PackageColumnLayout> Defaults() {
  std::vector<PackageColumnLayout> columns(12);
  for (int i = 0; i < 12; ++i) {
    columns[i].position = i;
    columns[i].width = 80;
  }
  return columns;
}

TEST(PackageLayout, SavedLayoutIsReadBackAndNamesItsSections) {
  QTemporaryDir dir;
  const QString file = dir.filePath("ppaptable.ini");
  std::vector<PackageColumnLayout> columns = Defaults();
  // As the section checks below read it, this column is hidden, descending, sorted and 140 wide,
  // and it swaps positions with column 7.
  columns[3] = {false, false, true, 7, 140};
  columns[7].position = 3;
  qv::SaveGridLayout(columns, file, "PPAP");
  EXPECT_EQ(qv::LoadGridLayout(Defaults(), file, "PPAP"), columns);

  const IniFile ini(file);
  EXPECT_EQ(ini.ReadInteger("CommonPPAP", "ColumnsCount", 0), 12);
  EXPECT_EQ(ini.ReadString("Columns Sort KindPPAP", "Column3", ""), "Descending");
  EXPECT_EQ(ini.ReadString("Columns Sort KindPPAP", "Column0", ""), "Ascending");
  EXPECT_EQ(ini.ReadString("Visible ColumnsPPAP", "Column3", ""), "0");
  EXPECT_EQ(ini.ReadString("SortedPPAP", "Column3", ""), "1");
  EXPECT_EQ(ini.ReadString("PositionsPPAP", "Column7", ""), "3");
  EXPECT_EQ(ini.ReadString("Columns SizesPPAP", "Column3", ""), "140");
}

TEST(PackageLayout, MissingKeysGiveTheDefaultsAndOtherTextMeansDescending) {
  QTemporaryDir dir;
  const QString file = dir.filePath("ppaptable.ini");
  // The sort kind "asc" is not the exact text "Ascending", so column 2 reads as descending.
  pkgtest::PutBytes(file,
                    "; kept\r\n[Other]\r\nA=1\r\n[Columns Sort KindPPAP]\r\nColumn2=asc\r\n"
                    "[Columns SizesPPAP]\r\nColumn1=33\r\n");
  std::vector<PackageColumnLayout> expected = Defaults();
  expected[2].ascending = false;
  expected[1].width = 33;
  EXPECT_EQ(qv::LoadGridLayout(Defaults(), file, "PPAP"), expected);
  // A file that is not there leaves every default unchanged.
  EXPECT_EQ(qv::LoadGridLayout(Defaults(), dir.filePath("none.ini"), "PPAP"), Defaults());

  qv::SaveGridLayout(Defaults(), file, "PPAP");
  const QByteArray saved = pkgtest::Bytes(file);
  // The comment line and the other section ahead of the PPAP sections survive the rewrite.
  EXPECT_TRUE(saved.startsWith("; kept\r\n[Other]\r\nA=1\r\n")) << saved.toStdString();
}

TEST(PackageLayout, WriteFailureLeavesThePreviousFileWhole) {
  QTemporaryDir dir;
  const QString file = dir.filePath("ppaptable.ini");
  qv::SaveGridLayout(Defaults(), file, "PPAP");
  const QByteArray old = pkgtest::Bytes(file);
  std::vector<PackageColumnLayout> changed = Defaults();
  changed[0].width = 999;
  // Writes are capped at half the old file's size, so saving the changed layout cannot finish.
  const std::string error =
      test_support::ExpectFailedWriteKeepsFolder(dir.path().toStdString(), old.size() / 2, [&] {
        try {
          qv::SaveGridLayout(changed, file, "PPAP");
        } catch (const EFCreateError&) {
          // Only an EFCreateError reaches the helper; any other exception fails the test.
          throw;
        } catch (...) {
          ADD_FAILURE() << "not an EFCreateError";
        }
      });
  EXPECT_EQ(error, "Cannot create file \"" + file.toStdString() + "\".");
  EXPECT_EQ(pkgtest::Bytes(file), old);
}

}  // namespace
