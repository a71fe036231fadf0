// Shared pieces of the package tests: a temporary folder, the program's
// tables made by the installation's table builder, the formats of a user
// whose short dates look like "2010.11.12.", and a write limit that makes
// every file write beyond a few bytes fail, as a full disk would.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

#include "app/app_tables.h"
#include "app/table_layouts.h"
#include "platform/db/format_settings.h"
#include "tables/dbf_dataset.h"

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

// While alive, a file write that goes beyond `limit` bytes fails with EFBIG
// (the signal it would raise is ignored), for root as for anyone.
class WriteLimit {
 public:
  explicit WriteLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~WriteLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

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
