/*
 * Converts between Windows-1252 bytes and Qt's UTF-16 text one character at a time through the
 * code-page mapping functions, and reports which characters have no byte. ToAnsi writes exactly
 * one byte per character it emits, so a surrogate pair becomes a single '?'. FromEngineText tries
 * strict UTF-8 first and falls back to FromAnsi for anything that fails.
 */
#include "platform/text/ansi_text.h"

#include "platform/sys/codepage.h"

namespace qv {

QString FromAnsi(std::string_view bytes) {
  // One QChar per byte: every byte has a mapping, so the size is known before the loop.
  QString text(qsizetype(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (unsigned char b : bytes) *out++ = QChar(char16_t(xb::Cp1252ToUnicode(b)));
  return text;
}

std::string ToAnsi(const QString& text) {
  std::string bytes;
  ToAnsi(text, bytes);
  return bytes;
}

void ToAnsi(QStringView text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(size_t(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // The low half of a pair is skipped, so the pair gives one '?' and CharactersOutsideAnsi's
    // rule that such a character counts as one holds here too.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    const int b = c.isSurrogate() ? -1 : xb::UnicodeToCp1252(c.unicode());
    bytes.push_back(b < 0 ? '?' : char(b));
  }
}

bool FitsAnsi(const QString& text) {
  for (QChar c : text)
    if (c.isSurrogate() || xb::UnicodeToCp1252(c.unicode()) < 0) return false;
  return true;
}

QStringList CharactersOutsideAnsi(const QString& text) {
  QStringList found;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool pair =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const QString character = text.mid(i, pair ? 2 : 1);
    if (pair) ++i;
    if (character.size() == 1 && !character[0].isSurrogate() &&
        xb::UnicodeToCp1252(character[0].unicode()) >= 0)
      continue;
    if (!found.contains(character)) found << character;
  }
  return found;
}

}  // namespace qv

#include <QStringDecoder>

namespace qv {

QString FromEngineText(std::string_view bytes) {
  // Stateless, so hasError after this single call tells whether the whole input was valid UTF-8; a
  // lone byte above 0x7F, as in single-byte table text, fails and goes to FromAnsi.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  return utf8.hasError() ? FromAnsi(bytes) : text;
}

}  // namespace qv
