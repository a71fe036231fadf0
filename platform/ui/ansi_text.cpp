/*
 * Converts between QString and single-byte text in a code page whose bytes 0x00–0x7F and 0xA0–0xFF
 * equal their Unicode code points, and whose bytes 0x80–0x9F go through kHighControls. FromAnsi
 * decodes bytes and ToAnsi encodes text, writing '?' for any character without a byte. FitsAnsi
 * tells beforehand whether ToAnsi would lose anything. FromEngineText reads engine text as UTF-8
 * and falls back to this code page when the bytes are not valid UTF-8.
 */
#include "platform/ui/ansi_text.h"

#include <array>

namespace qv {
namespace {

// Unicode code points of the bytes 0x80 to 0x9F; the rest of the code page
// equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns the byte for a UTF-16 unit, or -1 when the code page has none. Characters in 0x80–0x9F
// are found by a linear search of kHighControls.
int ByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == c) return int(0x80 + i);
  return -1;
}

}  // namespace

QString FromAnsi(std::string_view bytes) {
  QString text;
  text.reserve(qsizetype(bytes.size()));
  for (unsigned char b : bytes)
    text.append(QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b)));
  return text;
}

std::string ToAnsi(const QString& text) {
  std::string bytes;
  bytes.reserve(size_t(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A surrogate pair is stepped over as one character, and its high half has no byte, so a
    // character outside the BMP becomes a single '?' rather than two.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    const int b = ByteOf(c.unicode());
    bytes.push_back(b < 0 ? '?' : char(b));
  }
  return bytes;
}

bool FitsAnsi(const QString& text) {
  for (QChar c : text)
    if (ByteOf(c.unicode()) < 0) return false;
  return true;
}

}  // namespace qv

#include <QStringDecoder>

namespace qv {

QString FromEngineText(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  // A stateless decoder keeps no partial sequence between calls, so any invalid byte sets
  // hasError. The whole input is then decoded again with FromAnsi.
  return utf8.hasError() ? FromAnsi(bytes) : text;
}

}  // namespace qv
