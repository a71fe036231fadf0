#include "platform/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/sys/codepage.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"
#include "platform/sys/scope_exit.h"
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

// Pieces of bytes compared or written at a time: they stay in the
// processor's cache.
constexpr size_t kPiece = size_t(1) << 18;

// Bytes held in memory, a piece at a time.
class HeldBytes final : public ByteSource {
 public:
  explicit HeldBytes(const QByteArray& bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return uint64_t(bytes_.size()); }
  std::string_view Next() override {
    const size_t n = std::min(kPiece, size_t(bytes_.size()) - at_);
    const std::string_view piece(bytes_.constData() + at_, n);
    at_ += n;
    return piece;
  }
  void Rewind() override { at_ = 0; }

 private:
  const QByteArray& bytes_;
  size_t at_ = 0;
};

// Reads `count` bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFully(int fd, char* to, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, to + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// Whether the regular file open as `fd` holds exactly the bytes of
// `source`, flushed to the disk when it does.
bool HoldsFlushed(int fd, ByteSource& source) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) != source.Size()) return false;
  // Each piece is compared as it is made, with as many bytes of the file.
  std::unique_ptr<char[]> held;
  size_t room = 0;
  bool same = true;
  source.Rewind();
  for (std::string_view piece; same && !(piece = source.Next()).empty();) {
    if (piece.size() > room) {
      room = std::max(piece.size(), kPiece);
      held.reset(new char[room]);
    }
    same = ReadFully(fd, held.get(), piece.size()) == ssize_t(piece.size()) &&
           std::memcmp(held.get(), piece.data(), piece.size()) == 0;
  }
  // Nothing after the expected end (the file may have grown meanwhile).
  char extra;
  return same && ::read(fd, &extra, 1) == 0 && ::fsync(fd) == 0;
}

// Whether the regular file at `path` holds exactly the bytes of `source`;
// when it does it is flushed, with its folder, before the answer.
bool HoldsAndFlushed(const QString& path, ByteSource& source) {
  const QByteArray name = QFile::encodeName(path);
  // A FIFO or device in the file's place is refused without blocking the open.
  const int fd = xb::OpenRegularFile(name.toStdString());
  if (fd < 0) return false;
  bool same = false;
  {
    // Closed also when making a piece raises.
    xb::Finally close([fd] { ::close(fd); });
    same = HoldsFlushed(fd, source);
  }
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
  HeldBytes source(bytes);
  return WriteFileAtomicallyIfChanged(path, source);
}

bool WriteFileAtomicallyIfChanged(const QString& path, ByteSource& source) {
  if (HoldsAndFlushed(path, source)) return false;
  // Raises EFCreateError "Cannot create file "<path>". <reason>".
  xb::ReplacementFile file(QFile::encodeName(path).toStdString());
  source.Rewind();
  uint64_t written = 0;
  for (std::string_view piece; !(piece = source.Next()).empty(); written += piece.size())
    file.Write(piece.data(), piece.size());
  if (written != source.Size()) throw std::logic_error("ByteSource: its pieces and size differ");
  file.Commit();
  return true;
}

QByteArray ReadWholeFile(const QString& path) {
  // The program's own resources are no files of the system.
  if (path.startsWith(u':')) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      throw EFOpenError("Cannot open file " + Quoted(path) + ". " +
                        file.errorString().toStdString());
    return file.readAll();
  }
  // Only a regular file has an end: a device such as /dev/zero never ends,
  // and a pipe or socket only ends when its writer says so (and its open
  // would wait for one).
  // Each message takes errno's reason before anything else can change errno.
  const auto failed = [&path](const char* what) {
    const std::string reason = xb::OpenErrorText(errno);
    return EFOpenError(what + Quoted(path) + ". " + reason);
  };
  const int fd = xb::OpenRegularFile(QFile::encodeName(path).toStdString());
  if (fd < 0) throw failed("Cannot open file ");
  xb::Finally close([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw failed("Cannot open file ");
  // Read to the end, whatever the size said: the file may be cut or grow
  // while it is read.
  QByteArray bytes;
  qsizetype total = 0;
  bytes.resize(qsizetype(st.st_size) + 1);
  for (;;) {
    const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed("Cannot read file ");
    if (n == 0) break;
    total += qsizetype(n);
    if (total == bytes.size()) bytes.resize(bytes.size() * 2);
  }
  bytes.resize(total);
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

void PutAnsiAsUtf16(std::string_view text, char* out) {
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
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes below 0x80 at a time: each is its own code unit.
    for (; i + 8 <= n; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, in + i, 8);
      if ((eight & 0x8080808080808080u) != 0) {
        for (size_t j = i; j < i + 8; ++j) std::memcpy(out + 2 * j, &kUnits[in[j]], 2);
        continue;
      }
      uint16_t units[8];
      for (size_t j = 0; j < 8; ++j) units[j] = in[i + j];
      std::memcpy(out + 2 * i, units, 16);
    }
  }
  for (; i < n; ++i) std::memcpy(out + 2 * i, &kUnits[in[i]], 2);
}

void WriteTextLines(const QString& path, const QStringList& lines) {
  WriteFileAtomically(path, EncodeUtf16Lines(lines));
}

}  // namespace qv
