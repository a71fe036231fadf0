// Text conversion between the single-byte code page of the tables
// (Windows-1252) and UTF-8, the form the user interface works in.
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control characters of the same number, so every byte
// string survives a round trip. Characters that have no Windows-1252 byte
// become '?'; malformed UTF-8 sequences become '?' one byte at a time.
#pragma once

#include <string>
#include <string_view>

namespace xb {

std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);

// One byte of Windows-1252 as a Unicode code point, and back (-1: no byte).
char32_t Cp1252ToUnicode(unsigned char byte);
int UnicodeToCp1252(char32_t code);

}  // namespace xb
