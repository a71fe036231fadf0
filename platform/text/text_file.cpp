#include "platform/text/text_file.h"

#include <QFile>

#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/text/ansi_text.h"

namespace qv {
namespace {

std::string Quoted(const QString& path) { return "\"" + path.toStdString() + "\""; }

QString Utf16(const QByteArray& bytes, qsizetype from, bool little_endian) {
  QString text;
  text.reserve((bytes.size() - from) / 2);
  for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
    const auto lo = uchar(bytes[little_endian ? i : i + 1]);
    const auto hi = uchar(bytes[little_endian ? i + 1 : i]);
    text.append(QChar(char16_t(lo | (hi << 8))));
  }
  return text;
}

bool StartsWith(const QByteArray& bytes, std::initializer_list<uchar> mark) {
  if (bytes.size() < qsizetype(mark.size())) return false;
  qsizetype i = 0;
  for (uchar b : mark)
    if (uchar(bytes[i++]) != b) return false;
  return true;
}

}  // namespace

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  // Raises EFCreateError "Cannot create file "<path>". <reason>".
  xb::ReplaceFile(QFile::encodeName(path).toStdString(),
                  std::string_view(bytes.constData(), size_t(bytes.size())));
}

QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError("Cannot open file " + Quoted(path) + ". " + file.errorString().toStdString());
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw EFOpenError("Cannot open file " + Quoted(path) + ". " + file.errorString().toStdString());
  return bytes;
}

QString DecodeText(const QByteArray& bytes) {
  if (StartsWith(bytes, {0xFF, 0xFE})) return Utf16(bytes, 2, true);
  if (StartsWith(bytes, {0xFE, 0xFF})) return Utf16(bytes, 2, false);
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return QString::fromUtf8(bytes.mid(3));
  return FromAnsi(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QStringList SplitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.append(text.mid(start));
  return lines;
}

QStringList ReadTextLines(const QString& path) {
  return SplitLines(DecodeText(ReadWholeFile(path)));
}

QByteArray EncodeUtf16Lines(const QStringList& lines) {
  qsizetype units = 1;
  for (const QString& line : lines) units += line.size() + 2;
  QByteArray bytes(2 * units, Qt::Uninitialized);
  char* out = bytes.data();
  auto put = [&out](char16_t c) {
    *out++ = char(c & 0xFF);
    *out++ = char(c >> 8);
  };
  put(0xFEFF);
  for (const QString& line : lines) {
    for (QChar c : line) put(c.unicode());
    put(u'\r');
    put(u'\n');
  }
  return bytes;
}

void WriteTextLines(const QString& path, const QStringList& lines) {
  WriteFileAtomically(path, EncodeUtf16Lines(lines));
}

}  // namespace qv
