// Damaged settings files, grid layout files and text files: every cut,
// flipped byte, extreme value, seeded noise and grown file either reads or
// is refused with the error the reader documents (never a crash or an access
// out of bounds; the suite also runs under the address sanitizer).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/sys/exceptions.h"
#include "platform/text/ini_file.h"
#include "platform/text/text_file.h"
#include "platform/ui/column_layout.h"
#include "tests/support/damaged_bytes.h"
#include "tests/support/grid_columns.h"
#include "tests/support/qt_bytes.h"
#include "tests/support/sample_settings.h"

namespace {

using test_support::DamageOptions;
using test_support::ExpectReadOrRefused;
using test_support::Q;
using test_support::S;
using test_support::WriteRaw;

// Every length of a short file is a cut worth trying.
DamageOptions EveryCut(const std::string& good) {
  DamageOptions o;
  o.cut_samples = int(good.size());
  o.header_size = 16;
  return o;
}

// Settings are read key by key and one is written back; reads and writes
// never raise, whatever the file holds.
TEST(DamagedFiles, SettingsFilesReadAndWriteWithoutRaising) {
  QTemporaryDir dir;
  const QString path = dir.filePath("quorvel.ini");
  for (const bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16" : "single-byte");
    QFile::remove(path);
    {
      IniFile ini(path);
      test_support::WriteSampleSettings(ini);
      if (utf16) ini.WriteString("Settings", "Name", QStringLiteral("\u4e2d\u6587"));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string good = S(f.readAll());
    f.close();
    const auto counts = ExpectReadOrRefused<>(good, EveryCut(good), [&](const std::string& bytes) {
      WriteRaw(path, bytes);
      IniFile ini(path);
      for (const char* section : {"Settings", "Paths", "Window"}) {
        ini.SectionExists(section);
        for (const char* key : {"Language", "Logging", "DataPath", "Left", "Name"}) {
          ini.ReadString(section, key, QString());
          ini.ReadInteger(section, key, 7);
          ini.ReadBool(section, key, false);
        }
      }
      if (ini.WriteString("Settings", "Language", QStringLiteral("Deutsch \u00e4\u20ac")))
        EXPECT_EQ(ini.ReadString("Settings", "Language", QString()),
                  QStringLiteral("Deutsch \u00e4\u20ac"));
      ini.DeleteKey("Paths", "DataPath");
      ini.EraseSection("Window");
    });
    EXPECT_GT(counts.read, 0);
  }
}

// A grid layout either reads (and then writes and reads back as itself) or
// is refused with EReadError, from memory and from its file.
TEST(DamagedFiles, GridLayoutsReadOrRaiseReadErrors) {
  const std::string good = S(qv::WriteColumnStream(test_support::SampleGridColumns()));
  QTemporaryDir dir;
  const QString path = dir.filePath("prodgrd.dat");
  DamageOptions o = EveryCut(good);
  o.header_size = 64;
  o.noise_rounds = 400;
  const auto counts = ExpectReadOrRefused<EReadError>(good, o, [&](const std::string& bytes) {
    const qv::ColumnLayout layout = qv::ReadColumnStream(Q(bytes));
    EXPECT_EQ(qv::ReadColumnStream(qv::WriteColumnStream(layout)), layout);
    WriteRaw(path, bytes);
    EXPECT_EQ(qv::LoadColumnLayout(path), layout);
  });
  EXPECT_GT(counts.read, 0);
  EXPECT_GT(counts.refused, 0);
}

// Text files of every encoding read as lines that write and read back as
// themselves.
TEST(DamagedFiles, TextFilesReadInEveryEncoding) {
  const std::string goods[] = {
      S(qv::EncodeUtf16Lines({"first line", "", QStringLiteral("\u00e4\u20ac\u4e2d end")})),
      "line one\r\nline \xe4\xfc\rlast\n",
      "\xEF\xBB\xBFutf-8 \xC3\xA4\r\n\r\n",
      std::string("\xFE\xFF\x00h\x00i\x00\r\x00\n", 10),
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("remarks.dat");
  for (const std::string& good : goods) {
    ExpectReadOrRefused<>(good, EveryCut(good), [&](const std::string& bytes) {
      const QStringList lines = qv::SplitLines(qv::DecodeText(Q(bytes)));
      EXPECT_EQ(qv::SplitLines(qv::DecodeText(qv::EncodeUtf16Lines(lines))), lines);
      WriteRaw(path, bytes);
      EXPECT_EQ(qv::ReadTextLines(path), lines);
    });
  }
}

}  // namespace
