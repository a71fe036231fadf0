// Damaged package files and package grid layouts (ppaptable.ini): every cut,
// flipped byte, extreme value, seeded noise and grown file either reads or
// is refused with the error the reader documents (never a crash or an access
// out of bounds; the suite also runs under the address sanitizer).
#include <QFile>
#include <QTemporaryDir>

#include "packages/logic/package_file.h"
#include "packages/logic/package_layout.h"
#include "platform/sys/exceptions.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/damaged_bytes.h"
#include "tests/support/qt_bytes.h"

namespace {

using test_support::DamageOptions;
using test_support::ExpectReadOrRefused;
using test_support::Q;
using test_support::S;
using test_support::WriteRaw;

bool SameTexts(const qv::PackageRow& a, const qv::PackageRow& b) {
  return a.marked == b.marked && a.group_name == b.group_name && a.item_name == b.item_name &&
         a.file_name == b.file_name && a.file_version == b.file_version && a.vcd_id == b.vcd_id &&
         a.created_by == b.created_by && a.comment == b.comment;
}

DamageOptions TextDamage(const std::string& good) {
  DamageOptions o;
  o.cut_samples = int(std::min<size_t>(good.size(), 400));
  o.header_size = 16;
  o.noise_rounds = 400;
  return o;
}

// A package file reads (and its rows write and read back with the same
// texts and marks) or stops at a "% Complete" that is no number.
TEST(DamagedFiles, PackageFilesReadOrStopAtABadNumber) {
  FormatSettings formats;
  formats.DateSeparator = '.';
  formats.ShortDateFormat = "yyyy/mm/dd/";
  qv::PackageRows rows(2);
  rows[0].marked = true;
  rows[0].group_name = "PPAP Element; name";
  rows[0].item_name = "Item \"quoted\"";
  rows[0].file_name = "\\drawings\\p1.pdf";
  rows[0].file_date = 40494;
  rows[0].complete = 100;
  rows[0].comment = "line\r\nbreak";
  rows[1].vcd_id = "vcd_129530_2";
  rows[1].complete = 12.5;
  const std::string good = S(qv::EncodePackageFile(rows, formats));
  QTemporaryDir dir;
  const QString path = dir.filePath("P1_1.ppap");
  const auto counts =
      ExpectReadOrRefused<EConvertError>(good, TextDamage(good), [&](const std::string& bytes) {
        qv::PackageRows read;
        qv::DecodePackageFile(Q(bytes), formats, read);
        qv::PackageRows again;
        qv::DecodePackageFile(qv::EncodePackageFile(read, formats), formats, again);
        ASSERT_EQ(again.size(), read.size());
        for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(SameTexts(read[i], again[i])) << i;
        WriteRaw(path, bytes);
        qv::PackageRows from_file;
        qv::ReadPackageFile(path, formats, from_file);
        EXPECT_EQ(from_file.size(), read.size());
      });
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

// The package grid's layout reads from whatever the file holds.
TEST(DamagedFiles, PackageGridLayoutsReadWithoutRaising) {
  QTemporaryDir dir;
  const QString path = dir.filePath(qv::kPackageLayoutFileName);
  std::vector<qv::PackageColumnLayout> columns(12);
  for (int i = 0; i < 12; ++i) columns[size_t(i)] = {i % 3 != 0, i != 4, i == 2, 11 - i, 60 + i};
  qv::SaveGridLayout(columns, path, qv::kPackageLayoutSuffix);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const std::string good = S(f.readAll());
  f.close();
  DamageOptions o = TextDamage(good);
  o.cut_samples = 200;
  ExpectReadOrRefused<>(good, o, [&](const std::string& bytes) {
    WriteRaw(path, bytes);
    const auto read = qv::LoadGridLayout(columns, path, qv::kPackageLayoutSuffix);
    EXPECT_EQ(read.size(), columns.size());
  });
}

}  // namespace
