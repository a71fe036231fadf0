// Single-byte text of the system code page (Windows-1252) at the user
// interface: settings values, message files and text files without a byte
// order mark are stored in it, the widgets work in Unicode.
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control characters of the same number, so every byte
// string survives a round trip. A character without a Windows-1252 byte
// becomes '?'.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace qv {

QString FromAnsi(std::string_view bytes);
std::string ToAnsi(const QString& text);
// The same into `bytes`, which keeps its room (no allocation once it is
// large enough).
void ToAnsi(QStringView text, std::string& bytes);

// True when every character of `text` has a Windows-1252 byte.
bool FitsAnsi(const QString& text);
// The characters of `text` that have no Windows-1252 byte, each once, in
// the order they first occur (a character outside the basic plane counts
// as one).
QStringList CharactersOutsideAnsi(const QString& text);

}  // namespace qv

namespace qv {

// The text of an engine message or a file name from the engine: UTF-8 when
// the bytes are valid UTF-8 (file names on this system are), else
// single-byte text of the system code page (table values are).
QString FromEngineText(std::string_view bytes);

}  // namespace qv
