// Bytes between std::string and Qt, and whole files written and read with
// Qt, for the tests of readers that take Qt byte arrays or file names.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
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

// A text file as UTF-16 little-endian with its byte-order mark, each line
// ended by CR LF.
inline QByteArray Utf16File(const QStringList& lines) {
  QByteArray bytes("\xFF\xFE", 2);
  for (const QString& line : lines) {
    const QString l = line + QStringLiteral("\r\n");
    bytes.append(reinterpret_cast<const char*>(l.utf16()), l.size() * 2);
  }
  return bytes;
}

}  // namespace test_support
