// Case folding and trimming of single-byte text, the one home of these rules.
//
// Table text is Windows-1252. Two foldings exist because the system has two:
// the ASCII one (names of fields, functions and indexes, "True"/"False", the
// UPPER()/LOWER() functions) leaves every byte above 0x7F alone; the
// Windows-1252 one (case-insensitive comparisons of values, ANSIUPPER() and
// ANSILOWER()) also folds the accented letters and the pairs S/s, OE/oe,
// Z/z with caron and Y with diaeresis.
//
// Two trimmings likewise: Trim* cuts every byte up to and including the blank
// (control characters too), TrimSpaces* cuts blanks only.
#pragma once

#include <string>
#include <string_view>

namespace xb {

// --- case ----------------------------------------------------------------------

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

constexpr char AnsiUpper(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return char(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return char(u - 32);
  switch (u) {
    case 0x9A:
      return char(0x8A);
    case 0x9C:
      return char(0x8C);
    case 0x9E:
      return char(0x8E);
    case 0xFF:
      return char(0x9F);
  }
  return c;
}

constexpr char AnsiLower(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return char(u + 32);
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return char(u + 32);
  switch (u) {
    case 0x8A:
      return char(0x9A);
    case 0x8C:
      return char(0x9C);
    case 0x8E:
      return char(0x9E);
    case 0x9F:
      return char(0xFF);
  }
  return c;
}

inline void AsciiUpperInPlace(std::string& s) {
  for (char& c : s) c = AsciiUpper(c);
}
inline void AnsiUpperInPlace(std::string& s) {
  for (char& c : s) c = AnsiUpper(c);
}
inline std::string AsciiUpperCase(std::string_view s) {
  std::string r(s);
  AsciiUpperInPlace(r);
  return r;
}
inline std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  AnsiUpperInPlace(r);
  return r;
}

// Equal but for the case of ASCII letters.
constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// --- trimming ----------------------------------------------------------------

constexpr bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Cuts the bytes for which `cut` holds from the left and/or the right end.
template <class Pred>
constexpr std::string_view TrimIf(std::string_view s, Pred cut, bool left = true,
                                  bool right = true) {
  while (left && !s.empty() && cut(s.front())) s.remove_prefix(1);
  while (right && !s.empty() && cut(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes up to and including the blank.
constexpr std::string_view Trim(std::string_view s) { return TrimIf(s, IsBlankOrControl); }
constexpr std::string_view TrimLeft(std::string_view s) {
  return TrimIf(s, IsBlankOrControl, true, false);
}
constexpr std::string_view TrimRight(std::string_view s) {
  return TrimIf(s, IsBlankOrControl, false, true);
}

// Blanks only.
constexpr bool IsSpace(char c) { return c == ' '; }
constexpr std::string_view TrimSpaces(std::string_view s) { return TrimIf(s, IsSpace); }
constexpr std::string_view TrimLeftSpaces(std::string_view s) {
  return TrimIf(s, IsSpace, true, false);
}

}  // namespace xb
