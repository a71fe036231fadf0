// Bytes between std::string and Qt, and whole files written and read with
// Qt, for the tests of readers that take Qt byte arrays or file names.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

namespace test_support {

inline QByteArray Q(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
inline std::string S(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

inline void WriteRaw(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(Q(bytes));
}

// The file's bytes, or "<missing>" where it cannot be opened.
inline std::string ReadRaw(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? S(f.readAll()) : std::string("<missing>");
}

}  // namespace test_support
