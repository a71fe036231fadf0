// Shared pieces of the package tests: a temporary folder, the program's
// tables made by the installation's table builder, the formats of a user
// whose short dates look like "2010.11.12."; the write limit of the fault
// tests is test_support::FileSizeLimit.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/logic/app_tables.h"
#include "app/logic/table_layouts.h"
#include "platform/db/format_settings.h"
#include "tables/component/dbf_dataset.h"
#include "tests/support/file_size_limit.h"

namespace pkgtest {

inline FormatSettings YearFirstFormats() {
  FormatSettings f;
  f.DateSeparator = '.';
  f.DecimalSeparator = ',';
  f.ShortDateFormat = "yyyy/mm/dd/";
  f.LongTimeFormat = "hh:nn:ss";
  return f;
}

inline QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void PutBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// UTF-16 little-endian bytes of `text`, with the byte order mark.
inline QByteArray Utf16File(const QString& text) {
  QByteArray b("\xFF\xFE", 2);
  for (QChar c : text) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
  return b;
}

// The program's tables in a temporary database folder, opened as the
// program opens them.
class TablesFixture : public ::testing::Test {
 public:
  static constexpr const char* kPassword = "package test key";

  void SetUp() override { tables_.SetPassword(kPassword); }

  QString Path(const QString& name) const { return dir_.filePath(name); }

  TXBDBFNTX& Open(qv::TableId id) {
    const char* file = qv::InfoOf(id).file;
    const QString path = Path(QString::fromLatin1(file));
    if (!QFile::exists(path)) {
      qv::AppTables maker;
      qv::CreateLayoutTable(maker.Table(id), *qv::FindTableLayout(file), path.toStdString(),
                            kPassword);
    }
    tables_.Open(id, path);
    return tables_.Table(id);
  }

  QTemporaryDir dir_;
  qv::AppTables tables_;
};

// Runs a program and answers its exit code and output.
struct RunResult {
  int code = -1;
  QString output;
};
inline RunResult RunProgram(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAll())};
}

}  // namespace pkgtest
