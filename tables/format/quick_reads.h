// Quick reads of the field texts tables usually hold: blank-padded text,
// numbers without exponent, YYYYMMDD dates and logicals. Each read takes the
// field's bytes where they lie in the record and writes the native value
// (platform/db/native_values.h) without allocating. A text a quick read does
// not take answers kGeneral: the caller then reads it through the general
// conversion (field_values.cpp), which gives the same results for every text
// the quick reads take.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/db/native_values.h"
#include "platform/sys/byte_order.h"

namespace xb::quick {

// Whether the field reads take the quick forms (tests switch them off to
// compare; SelectQuickFieldReads in field_values.h).
inline std::atomic<bool> enabled{true};

enum class Read : uint8_t { kNull, kValue, kGeneral };

// What a field's bytes hold, as far as the quick reads go.
enum class Kind : uint8_t {
  kGeneral,   // everything else: the general conversion
  kText,      // 'C' text
  kInteger,   // 'N'/'F' read as int32
  kLargeint,  // 'N'/'F' read as int64
  kFloat,     // 'N'/'F' read as double
  kDate,      // 'D' YYYYMMDD
  kLogical,   // 'L'
};

template <class T>
inline void Put(void* native, T value) {
  if (native) std::memcpy(native, &value, sizeof(T));
}

// Length of the text without its trailing blanks, eight bytes at a time.
inline uint32_t TrimmedLength(const uint8_t* field, uint32_t len) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
#if defined(__SSE2__)
  // Sixteen bytes at a time while there are that many.
  const __m128i blanks = _mm_set1_epi8(' ');
  while (len >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + len - 16));
    const unsigned text = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blanks))) & 0xFFFFu;
    if (text != 0) return len - 16 + uint32_t(31 - __builtin_clz(text)) + 1;
    len -= 16;
  }
#endif
  while (len >= 8) {
    const uint64_t word = LoadLE64(field + len - 8) ^ kBlanks;
    // The highest byte that is not a blank ends the text.
    if (word != 0) return len - 8 + uint32_t(63 - __builtin_clzll(word)) / 8 + 1;
    len -= 8;
  }
  while (len > 0 && field[len - 1] == ' ') --len;
  return len;
}

// The first `kept` bytes of a `len`-byte text, zero bytes after them up to
// and including byte `len`.
inline void CopyKept(const uint8_t* field, uint32_t len, uint32_t kept, void* native) {
  if (!native) return;
  uint8_t* out = static_cast<uint8_t*>(native);
#if defined(__SSE2__)
  if (len >= 16) {
    // Sixteen bytes a store, the bytes from `kept` on zeroed (a byte is kept
    // where its place in the store is below the count of kept bytes left);
    // the last store takes the final fifteen bytes and the terminating zero.
    const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    auto kept_from = [&](uint32_t at) {
      const uint32_t left = kept > at ? std::min<uint32_t>(kept - at, 16) : 0;
      return _mm_cmplt_epi8(places, _mm_set1_epi8(char(left)));
    };
    uint32_t i = 0;
    for (; i + 16 <= len; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(bytes, kept_from(i)));
    }
    const __m128i tail =
        _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(field + len - 16)), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + len - 15),
                     _mm_and_si128(tail, kept_from(len - 15)));
    return;
  }
#endif
  if (len < 8) {
    std::memcpy(out, field, kept);
    std::memset(out + kept, 0, len + 1 - kept);
    return;
  }
  // Eight bytes at a time, the bytes from `kept` on zeroed; the last store
  // takes the final seven bytes of the text and the terminating zero (it
  // may cover bytes already stored, with the same values).
  auto keep_below = [kept](uint32_t at) -> uint64_t {
    if (kept <= at) return 0;
    if (kept - at >= 8) return ~uint64_t{0};
    return (uint64_t{1} << (8 * (kept - at))) - 1;
  };
  uint32_t i = 0;
  for (; i + 8 <= len; i += 8) StoreLE64(out + i, LoadLE64(field + i) & keep_below(i));
  StoreLE64(out + len - 7, (LoadLE64(field + len - 8) >> 8) & keep_below(len - 7));
}

// kKeepBelow + 64 - kept + at: sixteen bytes, 0xFF where place at + i is
// below `kept` and zero from there on (kept and at + 15 - kept at most 63).
alignas(64) inline constexpr uint8_t kKeepBelow[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A text of 8 to 15 bytes as two words: bytes 0-7 and the last eight.
inline Read TextOfTwoWords(const uint8_t* f, uint32_t w, bool trim, void* native) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  const uint64_t lo = LoadLE64(f), hi = LoadLE64(f + w - 8);
  uint32_t kept = w;
  if (trim) {
    // The highest byte that is not a blank ends the text; bytes the words
    // share are the same in both.
    const uint64_t lo_text = lo ^ kBlanks, hi_text = hi ^ kBlanks;
    if (hi_text != 0)
      kept = w - 8 + uint32_t(71 - __builtin_clzll(hi_text)) / 8;
    else if (lo_text != 0)
      kept = uint32_t(71 - __builtin_clzll(lo_text)) / 8;
    else
      return Read::kNull;
  }
  if (!native) return Read::kValue;
  uint8_t* out = static_cast<uint8_t*>(native);
  const uint8_t* keep = kKeepBelow + 64 - kept;
  // The second store takes the final seven bytes and the terminating zero.
  StoreLE64(out, lo & LoadLE64(keep));
  StoreLE64(out + w - 7, (hi >> 8) & LoadLE64(keep + w - 7));
  return Read::kValue;
}

#if defined(__SSE2__)
// A text of 16 to 64 bytes, sixteen at a time; the last sixteen bytes are
// read on their own (they may overlap the ones before).
inline Read TextOfBlocks(const uint8_t* f, uint32_t w, bool trim, void* native) {
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  uint32_t kept = w;
  if (trim) {
    // From the end, sixteen bytes at a time: the highest byte that is not
    // a blank ends the text.
    const __m128i blanks = _mm_set1_epi8(' ');
    auto text_at = [&](uint32_t at) {
      return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(f + at), blanks))) & 0xFFFFu;
    };
    uint32_t at = w - 16;
    unsigned text = text_at(at);
    while (text == 0) {
      if (at == 0) return Read::kNull;
      at = at > 16 ? at - 16 : 0;
      text = text_at(at);
    }
    kept = at + 1 + uint32_t(31 - __builtin_clz(text));
  }
  if (!native) return Read::kValue;
  uint8_t* out = static_cast<uint8_t*>(native);
  const uint8_t* keep = kKeepBelow + 64 - kept;
  uint32_t at = 0;
  for (; at + 16 <= w; at += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                     _mm_and_si128(load(f + at), load(keep + at)));
  // The last store takes the final fifteen bytes and the terminating zero.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w - 15),
                   _mm_and_si128(_mm_srli_si128(load(f + w - 16), 1), load(keep + w - 15)));
  return Read::kValue;
}
#endif

// A text of any other width (kept out of line: the usual widths take the
// forms above); false for null. It answers kNull or kValue only, and so do
// the reads of texts, integers, dates and logicals: the callers then need no
// way to the general conversion.
[[gnu::noinline]] inline bool TextOfOtherWidth(const uint8_t* f, uint32_t w, bool trim,
                                               void* native) {
  const uint32_t kept = trim ? TrimmedLength(f, w) : w;
  if (kept == 0 && trim) return false;
  CopyKept(f, w, kept, native);
  return true;
}

// A text field outside the OEM code page: with `trim` the trailing blanks
// are cut and a field of blanks only is null.
inline Read Text(const uint8_t* f, uint32_t w, bool trim, void* native) {
  if (w >= 8 && w < 16) return TextOfTwoWords(f, w, trim, native);
#if defined(__SSE2__)
  if (w >= 16 && w <= 64) return TextOfBlocks(f, w, trim, native);
#endif
  return TextOfOtherWidth(f, w, trim, native) ? Read::kValue : Read::kNull;
}

// Whether all eight bytes of a word of text are digits.
inline bool AllDigits(uint64_t x) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  // A digit's high half is 3, and stays 3 when 6 is added (its low half is
  // at most 9); a byte that carries into the next fails the first test.
  return ((x & kHigh) | (((x + 0x0606060606060606ull) & kHigh) >> 4)) == 0x3333333333333333ull;
}

// A word of text with each byte xor '0': digits become their values 0-9,
// every other byte a value above 9.
constexpr uint64_t kZeros = 0x3030303030303030ull;

// Bit 7 of the lowest byte of `d` above 9, if any (bits above it may be
// set too): that byte sets its bit 7 in the sum, or has it already, before
// any carry reaches it.
inline uint64_t NonDigitValues(uint64_t d) {
  return ((d + 0x7676767676767676ull) | d) & 0x8080808080808080ull;
}

// The number of eight digit values 0-9 (the first in the lowest byte).
inline uint64_t EightDigitValues(uint64_t d) {
  uint64_t v = d * 10 + (d >> 8);                     // pairs in the even bytes
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;  // fours
  return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// The value of eight digits (the first in the lowest byte).
inline uint64_t EightDigits(uint64_t x) { return EightDigitValues(x & 0x0F0F0F0F0F0F0F0Full); }

// A word of text as digit values (xor '0'), the blanks in front (the
// `lead` bits below its first non-blank byte, a multiple of 8) dropped as
// zero bytes.
inline uint64_t DigitValuesAfterBlanks(uint64_t x, unsigned& lead) {
  lead = unsigned(__builtin_ctzll(x ^ 0x2020202020202020ull)) & ~7u;
  return (x ^ kZeros) & (~uint64_t{0} << lead);
}

// Whether the byte of `d` at bit `at` is the digit value of '+' or '-'.
inline bool IsSignValue(uint64_t d, unsigned at) {
  return (((unsigned(d >> at) & 0xFF) - ('+' ^ '0')) & ~2u) == 0;
}

// The integer read below for widths other than 8, a byte at a time; false
// for null.
template <class T>
[[gnu::noinline]] bool IntegerOfOtherWidth(const uint8_t* f, uint32_t w, void* native) {
  const uint8_t* p = f;
  const uint8_t* end = f + w;
  while (p != end && *p == ' ') ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return false;
  uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(*p) - '0';
    if (digit > 9) return false;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude))
      return false;
  }
  const uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (magnitude > max_pos + (negative ? 1 : 0)) return false;
  Put<T>(native, negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude));
  return true;
}

// Leading blanks, an optional sign and digits; nothing after. Anything else
// is not a number of T (null), as the general form also finds.
template <class T>
inline Read Integer(const uint8_t* f, uint32_t w, void* native) {
  if (w == 8) {
    // The usual width, a word at a time.
    const uint64_t x = LoadLE64(f);
    if (x == 0x2020202020202020ull) return Read::kNull;
    unsigned lead;
    uint64_t d = DigitValuesAfterBlanks(x, lead);
    bool negative = false;
    if (const uint64_t other = NonDigitValues(d); other != 0) {
      // Only a sign in front, with digits after it.
      if ((unsigned(__builtin_ctzll(other)) & ~7u) != lead || lead == 56 || !IsSignValue(d, lead))
        return Read::kNull;
      negative = unsigned(d >> lead) % 256 == ('-' ^ '0');
      d &= ~uint64_t{0} << (lead + 8);
      if (NonDigitValues(d) != 0) return Read::kNull;
    }
    const uint64_t magnitude = EightDigitValues(d);  // below 10^8: fits every T
    Put<T>(native, negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude));
    return Read::kValue;
  }
  return IntegerOfOtherWidth<T>(f, w, native) ? Read::kValue : Read::kNull;
}

// Bit 7 of each byte of `x` that equals `c` (exact for every byte).
inline uint64_t BytesEqual(uint64_t x, uint8_t c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t v = x ^ (0x0101010101010101ull * c);
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// The number read below for texts longer than eight bytes.
[[gnu::noinline]] inline bool RightAlignedNumberOfTwoWords(const uint8_t* f, uint32_t w,
                                                           char separator, double& value) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  constexpr uint64_t kAll = ~uint64_t{0};
  // Sixteen bytes, the text at the end, blanks in front: lo holds bytes
  // 0-7, hi bytes 8-15 (the first byte lowest). Selections below are kept
  // free of branches: the lengths of numbers vary from record to record.
  const uint64_t hi = LoadLE64(f + w - 8);
  uint64_t lo = kBlanks;
  if (w == 16)
    lo = LoadLE64(f);
  else if (w > 8)
    lo = (LoadLE64(f) << (8 * (16 - w))) | (kBlanks >> (8 * (w - 8)));
  const uint64_t lo_text = lo ^ kBlanks, hi_text = hi ^ kBlanks;  // hi_text != 0
  const unsigned in_lo = unsigned(__builtin_ctzll(lo_text | (uint64_t{1} << 63))) / 8;
  const unsigned in_hi = 8 + unsigned(__builtin_ctzll(hi_text)) / 8;
  unsigned start = lo_text != 0 ? in_lo : in_hi;
  const uint8_t first = uint8_t((start < 8 ? lo : hi) >> (8 * (start & 7)));
  const bool negative = first == '-';
  start += unsigned(negative | (first == '+'));
  // The blanks and the sign become leading zeros.
  const uint64_t part = (uint64_t{1} << (8 * (start & 7))) - 1;
  const uint64_t lead_lo = start >= 8 ? kAll : part;
  const uint64_t lead_hi = start >= 16 ? kAll : start > 8 ? part : 0;
  lo = (lo & ~lead_lo) | (kZeros & lead_lo);
  uint64_t h = (hi & ~lead_hi) | (kZeros & lead_hi);
  unsigned after = 0;
  unsigned digits = 16 - start;
  if (const uint64_t sep = BytesEqual(h, uint8_t(separator)); sep != 0) {
    // The separator at byte s of hi: the bytes before it move up one place
    // and a zero comes in at the front.
    const unsigned s = unsigned(__builtin_ctzll(sep)) / 8;
    after = 7 - s;
    --digits;
    const uint64_t above = s == 7 ? 0 : kAll << (8 * (s + 1));
    h = (h & above) | ((h << 8) & ~above) | (lo >> 56);
    lo = (lo << 8) | 0x30;
  }
  if (start >= 16 || digits == 0) return false;  // no digit
  if (!AllDigits(lo) || !AllDigits(h)) return false;
  const uint64_t mantissa = EightDigits(lo) * 100000000 + EightDigits(h);
  if (mantissa > (uint64_t{1} << 53)) return false;
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const double v = static_cast<double>(mantissa) / kPowersOfTen[after];
  value = negative ? -v : v;
  return true;
}

// The usual number texts of 8 to 16 bytes: blanks, an optional sign,
// digits and at most one separator, all but the blanks among the last eight
// bytes. Answers false for any other text.
inline bool NumberInLastWord(const uint8_t* f, uint32_t w, char separator, double& value) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  if (f[w - 1] == ' ') return false;
  if (w == 8 || ((LoadLE64(f) ^ kBlanks) << (8 * (16 - w))) == 0) {
    unsigned lead, after = 0;
    uint64_t d = DigitValuesAfterBlanks(LoadLE64(f + w - 8), lead);
    bool negative = false;
    if (uint64_t other = NonDigitValues(d); other != 0) {
      unsigned at = unsigned(__builtin_ctzll(other)) & ~7u;
      if (at == lead && IsSignValue(d, at)) {
        // A sign in front.
        negative = unsigned(d >> at) % 256 == ('-' ^ '0');
        if ((lead += 8) == 64) return false;
        d &= ~uint64_t{0} << lead;
        other = NonDigitValues(d);
        at = unsigned(__builtin_ctzll(other | uint64_t{1} << 63)) & ~7u;
      }
      if (other != 0) {
        // The separator at bit `at` and digits elsewhere: neither a digit
        // nor the separator carries into the byte above, so the test marks
        // every other byte that is not a digit.
        if (unsigned(d >> at) % 256 != (uint8_t(separator) ^ '0') || (other & (other - 1)) != 0)
          return false;
        // The bytes before it move up one place and a zero comes in at the
        // front.
        lead += 8;
        after = 7 - at / 8;
        const uint64_t above = (~uint64_t{0} << at) << 8;
        d = (d & above) | ((d << 8) & ~above);
      }
    }
    if (lead >= 64) return false;  // a sign or separator alone is no number
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const double v = static_cast<double>(EightDigitValues(d)) / kPowers[after];
    value = negative ? -v : v;
    return true;
  }
  return false;
}

// Number texts of 8 to 16 bytes written right-aligned without trailing
// blanks: blanks, an optional sign, digits and at most one separator.
// Answers false for any other text.
inline bool RightAlignedNumber(const uint8_t* f, uint32_t w, char separator, double& value) {
  return NumberInLastWord(f, w, separator, value) ||
         (f[w - 1] != ' ' && RightAlignedNumberOfTwoWords(f, w, separator, value));
}

// The float read below a byte at a time, for the texts the word forms do
// not take.
[[gnu::noinline]] inline Read FloatByBytes(const uint8_t* f, uint32_t w, char separator,
                                           double& value) {
  static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const uint8_t* p = f;
  const uint8_t* end = f + w;
  // Leading blanks a word at a time, then the rest.
  while (end - p >= 8) {
    const uint64_t nonblank = LoadLE64(p) ^ 0x2020202020202020ull;
    if (nonblank != 0) {
      p += __builtin_ctzll(nonblank) / 8;
      break;
    }
    p += 8;
  }
  while (p != end && *p == ' ') ++p;
  while (end != p && end[-1] == ' ') --end;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t mantissa = 0;
  int digits = 0, after = -1;
  for (; p != end; ++p) {
    const unsigned digit = unsigned(*p) - '0';
    if (digit <= 9) {
      if (++digits > 19) return Read::kGeneral;
      mantissa = mantissa * 10 + digit;
      if (after >= 0) ++after;
    } else if (*p == uint8_t(separator) && after < 0) {
      after = 0;
    } else {
      return Read::kGeneral;
    }
  }
  if (digits == 0 || mantissa > (uint64_t{1} << 53) || after > 22) return Read::kGeneral;
  double v = static_cast<double>(mantissa);
  if (after > 0) v /= kExactPowersOfTen[after];
  value = negative ? -v : v;
  return Read::kValue;
}

// Blanks, an optional sign, digits with at most one `separator`, blanks.
// When the digits make an integer of at most 2^53 and at most 22 of them
// follow the separator, the quotient of two exact doubles is the correctly
// rounded value (the one std::from_chars gives). Other texts: kGeneral.
inline Read Float(const uint8_t* f, uint32_t w, char separator, double& value) {
  if (w >= 8 && w <= 16 && RightAlignedNumber(f, w, separator, value)) return Read::kValue;
  return FloatByBytes(f, w, separator, value);
}

// YYYYMMDD of a date in years 1-9999 as its day number (1 January of year 1
// is day 1); anything else is null.
inline Read Date(const uint8_t* f, void* native) {
  // Of each month number 0-99: the last day of the month in the low byte
  // (0: no such month) and above it the days from 1 March to the first of
  // the month, less those from 1 March to 1 January (January and February
  // count in the year before).
  constexpr auto month = [](int last_day, int start) { return start * 256 + last_day; };
  static constexpr int32_t kMonths[100] = {0,
                                           month(31, 0),
                                           month(29, 31),
                                           month(31, -306),
                                           month(30, -275),
                                           month(31, -245),
                                           month(30, -214),
                                           month(31, -184),
                                           month(31, -153),
                                           month(30, -122),
                                           month(31, -92),
                                           month(30, -61),
                                           month(31, -31)};
  const uint64_t d = LoadLE64(f) ^ kZeros;
  if (NonDigitValues(d) != 0) return Read::kNull;
  // Byte 2k: digit 2k times ten plus digit 2k+1.
  const uint64_t pairs = d * 10 + (d >> 8);
  const unsigned century = unsigned(pairs) & 0xFF, yy = unsigned(pairs >> 16) & 0xFF;
  const unsigned mm = unsigned(pairs >> 32) & 0xFF, day = unsigned(pairs >> 48) & 0xFF;
  const int32_t m = kMonths[mm];
  if ((uint32_t(pairs) & 0x00FF00FF) == 0 || day - 1 >= unsigned(m & 0xFF))
    return Read::kNull;  // year 0
  // 29 February only in a leap year: one whose number divides by 4, or by
  // 400 when it ends in 00.
  if ((unsigned(pairs >> 32) & 0x00FF00FF) == (29 << 16 | 2) && ((yy != 0 ? yy : century) & 3) != 0)
    return Read::kNull;
  // Years counted from 1 March: January and February belong to the year
  // before, so a leap day is the last day of its year.
  const unsigned y = century * 100 + yy - (mm <= 2);  // 0 to 9999
  // Below 43,699 this product shifted right by 19 is y / 100, by 21 y / 400.
  const unsigned by100 = y * 5243;
  Put<NativeDate>(native,
                  int((1461 * y) / 4 - (by100 >> 19) + (by100 >> 21)) + (m >> 8) + int(day));
  return Read::kValue;
}

inline Read Logical(const uint8_t* f, void* native) {
  if (f[0] != 'T' && f[0] != 'F') return Read::kNull;
  Put<NativeBoolean>(native, f[0] == 'T' ? 1 : 0);
  return Read::kValue;
}

// The number read below for the texts NumberInLastWord does not take.
[[gnu::noinline]] inline Read NumberOfOtherForms(const uint8_t* f, uint32_t w, void* native) {
  double v;
  const Read r = Float(f, w, '.', v);
  if (r == Read::kValue) Put<double>(native, v);
  return r;
}

// A number field read as double, '.' the separator (the general conversion
// takes the rest).
inline Read Number(const uint8_t* f, uint32_t w, void* native) {
  double v;
  if (w >= 8 && w <= 16 && NumberInLastWord(f, w, '.', v)) {
    Put<double>(native, v);
    return Read::kValue;
  }
  return NumberOfOtherForms(f, w, native);
}

// The quick read of a field of kind `kind` (not kGeneral) at `f`, `w` bytes.
[[gnu::always_inline]] inline Read Field(Kind kind, const uint8_t* f, uint32_t w, bool trim,
                                         void* native) {
  switch (kind) {
    case Kind::kText:
      return Text(f, w, trim, native);
    case Kind::kInteger:
      return Integer<int32_t>(f, w, native);
    case Kind::kLargeint:
      return Integer<int64_t>(f, w, native);
    case Kind::kFloat:
      return Number(f, w, native);
    case Kind::kDate:
      return Date(f, native);
    case Kind::kLogical:
      return Logical(f, native);
    default:
      return Read::kGeneral;
  }
}

}  // namespace xb::quick
