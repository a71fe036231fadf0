#include "platform/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/sys/codepage.h"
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

// Whether the regular file at `path` holds exactly `bytes`; when it does it
// is flushed, with its folder, before the answer.
bool HoldsAndFlushed(const QString& path, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  // Without waiting: a FIFO in the file's place must not block the open.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size()) {
    // Compared a piece at a time: the pieces stay in the processor's cache.
    constexpr qsizetype kPiece = qsizetype(1) << 18;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    qsizetype at = 0;
    same = true;
    while (same && at < bytes.size()) {
      const ssize_t n = ::read(fd, piece.get(), size_t(std::min(kPiece, bytes.size() - at)));
      if (n <= 0) {
        same = false;
        break;
      }
      same = std::memcmp(piece.get(), bytes.constData() + at, size_t(n)) == 0;
      at += n;
    }
    // Nothing after the expected end (the file may have grown meanwhile).
    char extra;
    same = same && ::read(fd, &extra, 1) == 0;
    same = same && ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!same) return false;
  const qsizetype slash = name.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(slash + 1);
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

void WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  // Raises EFCreateError "Cannot create file "<path>". <reason>".
  xb::ReplaceFile(QFile::encodeName(path).toStdString(),
                  std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool WriteFileAtomicallyIfChanged(const QString& path, const QByteArray& bytes) {
  if (HoldsAndFlushed(path, bytes)) return false;
  WriteFileAtomically(path, bytes);
  return true;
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

QByteArray EncodeAnsiLinesAsUtf16(std::string_view text, const std::vector<uint32_t>& starts) {
  const size_t lines = starts.empty() ? 0 : starts.size() - 1;
  const size_t chars = lines == 0 ? 0 : size_t(starts[lines] - starts[0]);
  QByteArray bytes(qsizetype(2 * (1 + chars + 2 * lines)), Qt::Uninitialized);
  // The code units of the 256 bytes, each already in the file's byte order.
  static const std::array<uint16_t, 256> kUnits = [] {
    std::array<uint16_t, 256> units{};
    for (int b = 0; b < 256; ++b) {
      const auto u = uint16_t(xb::Cp1252ToUnicode(uint8_t(b)));
      const uint8_t le[2] = {uint8_t(u & 0xFF), uint8_t(u >> 8)};
      std::memcpy(&units[size_t(b)], le, 2);
    }
    return units;
  }();
  uint16_t line_end[2];
  std::memcpy(&line_end[0], "\r\0", 2);
  std::memcpy(&line_end[1], "\n\0", 2);
  char* out = bytes.data();
  std::memcpy(out, "\xFF\xFE", 2);
  out += 2;
  for (size_t k = 0; k < lines; ++k) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data()) + starts[k];
    const size_t n = starts[k + 1] - starts[k];
    for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &kUnits[in[i]], 2);
    out += 2 * n;
    std::memcpy(out, line_end, 4);
    out += 4;
  }
  return bytes;
}

void WriteTextLines(const QString& path, const QStringList& lines) {
  WriteFileAtomically(path, EncodeUtf16Lines(lines));
}

}  // namespace qv
