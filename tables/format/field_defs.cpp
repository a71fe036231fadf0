/*
 * Keeps each field descriptor in both the 32- and 48-byte layouts, and maps type letters and
 * extended types to record widths, fills and memo placement through two constexpr tables.
 * FIELD_REC setters write both images and its getters read the one the version selects, so a
 * collection's SetVersion switches layouts without re-encoding anything. TXBDBFFieldDef holds a
 * FIELD_REC, its own 16-bit len_ and dec_, and a nested collection. GetStorageSize and
 * FillDescriptorSizes turn len_ and dec_ into a record width and descriptor bytes by looking up
 * the letter's row, and for 'E' the extended row. TXBDBFFieldDefs owns its definitions through
 * unique_ptr and passes its version down to them.
 */
#include "tables/format/field_defs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"

namespace {

using xb::LoadLE32;
using xb::StoreLE32;

// Byte positions of each descriptor value in the two layouts.
struct Layout {
  // Each member is a byte offset within one layout, except name_max, which is the most name
  // characters that layout stores; the name area is name_max + 1 bytes, so after SetName it always
  // ends in at least one zero.
  int name, name_max, type, length, decimals, ext, flag, next_auto, native_next, step;
};
constexpr Layout k32 = {0, 10, 11, 16, 17, 12, 18, 24, 19, 23};
// Here step points at byte 36, which SetNativeStepAutoInc clears instead of filling and
// GetNativeStepAutoInc never reads.
constexpr Layout k48 = {0, 31, 32, 33, 34, 35, 37, 38, 42, 36};

}  // namespace

// --- FIELD_REC --------------------------------------------------------------

int FIELD_REC::DescriptorSize() const {
  // Only xBaseV and xBaseVII are wide; every other ordinal, xUnknown included, uses 32 bytes.
  return (version_ == xBaseV || version_ == xBaseVII) ? kSize48 : kSize32;
}

const uint8_t* FIELD_REC::Image() const { return Wide() ? image48_ : image32_; }

std::string FIELD_REC::GetName() const {
  const Layout& l = Wide() ? k48 : k32;
  const uint8_t* img = Image();
  const int area = l.name_max + 1;
  // Scans the whole name area (11 or 32 bytes) for the first zero. Bytes 'P','R','I','C','E',0
  // give "PRICE"; eleven nonzero bytes in the 32-byte layout give eleven characters, one more than
  // SetName ever writes.
  const void* zero = std::memchr(img + l.name, 0, area);
  const size_t n = zero ? static_cast<const uint8_t*>(zero) - (img + l.name) : area;
  return std::string(reinterpret_cast<const char*>(img + l.name), n);
}

void FIELD_REC::SetName(std::string_view name) {
  // Both areas are zeroed first so a shorter name leaves no tail of the old one. Truncation then
  // differs per layout: a 12-character name keeps 10 characters in the 32-byte image and all 12 in
  // the 48-byte one, so GetName depends on the version.
  std::memset(image32_ + k32.name, 0, k32.name_max + 1);
  std::memset(image48_ + k48.name, 0, k48.name_max + 1);
  std::memcpy(image32_ + k32.name, name.data(), std::min<size_t>(name.size(), k32.name_max));
  std::memcpy(image48_ + k48.name, name.data(), std::min<size_t>(name.size(), k48.name_max));
}

char FIELD_REC::GetFieldType() const {
  return static_cast<char>(Image()[(Wide() ? k48 : k32).type]);
}
void FIELD_REC::SetFieldType(char letter) {
  image32_[k32.type] = static_cast<uint8_t>(letter);
  image48_[k48.type] = static_cast<uint8_t>(letter);
}

TXBDBFType FIELD_REC::GetExtendType() const {
  return static_cast<TXBDBFType>(Image()[(Wide() ? k48 : k32).ext]);
}
void FIELD_REC::SetExtendType(TXBDBFType type) {
  image32_[k32.ext] = type;
  image48_[k48.ext] = type;
}

uint8_t FIELD_REC::GetLength() const { return Image()[(Wide() ? k48 : k32).length]; }
void FIELD_REC::SetLength(uint8_t value) {
  image32_[k32.length] = value;
  image48_[k48.length] = value;
}
uint8_t FIELD_REC::GetDecimals() const { return Image()[(Wide() ? k48 : k32).decimals]; }
void FIELD_REC::SetDecimals(uint8_t value) {
  image32_[k32.decimals] = value;
  image48_[k48.decimals] = value;
}
// Length byte is the low byte, decimals byte the high one: length 44 and decimals 1 give 44 + 256
// = 300, a length that one byte cannot hold.
uint16_t FIELD_REC::GetLength16() const {
  return static_cast<uint16_t>(GetLength() | GetDecimals() << 8);
}
// The inverse split: SetLength16(300) writes 44 to the length byte and 1 to the decimals byte of
// both images.
void FIELD_REC::SetLength16(uint16_t value) {
  SetLength(static_cast<uint8_t>(value & 0xFF));
  SetDecimals(static_cast<uint8_t>(value >> 8));
}

uint8_t FIELD_REC::GetFlag() const { return Image()[(Wide() ? k48 : k32).flag]; }
void FIELD_REC::SetFlag(uint8_t value) {
  image32_[k32.flag] = value;
  image48_[k48.flag] = value;
}

uint32_t FIELD_REC::GetNextAutoInc() const {
  return LoadLE32(Image() + (Wide() ? k48 : k32).next_auto);
}
void FIELD_REC::SetNextAutoInc(uint32_t value) {
  StoreLE32(image32_ + k32.next_auto, value);
  StoreLE32(image48_ + k48.next_auto, value);
}
uint32_t FIELD_REC::GetNativeNextAutoInc() const {
  return LoadLE32(Image() + (Wide() ? k48 : k32).native_next);
}
void FIELD_REC::SetNativeNextAutoInc(uint32_t value) {
  StoreLE32(image32_ + k32.native_next, value);
  StoreLE32(image48_ + k48.native_next, value);
}
// The wide layout has no step byte, so it reports 1 whatever was set.
uint8_t FIELD_REC::GetNativeStepAutoInc() const { return Wide() ? 1 : image32_[k32.step]; }
void FIELD_REC::SetNativeStepAutoInc(uint8_t value) {
  image32_[k32.step] = value;
  // Keeps byte 36 of the wide image zero, as the header's layout gives it.
  image48_[k48.step] = 0;
}

void FIELD_REC::LoadImage(const uint8_t* bytes) {
  // The version must be set before this call, since it picks the image that receives the bytes and
  // how many are copied; bytes must hold DescriptorSize() of them.
  uint8_t* img = Wide() ? image48_ : image32_;
  std::memcpy(img, bytes, DescriptorSize());
  // Bring the other image in line through the setters.
  const std::string name = GetName();
  // The values come from the loaded image and go back through the setters, which puts them into
  // the other image at its own offsets.
  const char type = GetFieldType();
  const TXBDBFType ext = GetExtendType();
  const uint8_t len = GetLength(), dec = GetDecimals(), flag = GetFlag();
  const uint32_t next = GetNextAutoInc(), native_next = GetNativeNextAutoInc();
  // A wide descriptor has no step, so 1 is carried into the 32-byte image.
  const uint8_t step = Wide() ? 1 : image32_[k32.step];
  SetName(name);
  SetFieldType(type);
  SetExtendType(ext);
  SetLength(len);
  SetDecimals(dec);
  SetFlag(flag);
  SetNextAutoInc(next);
  SetNativeNextAutoInc(native_next);
  SetNativeStepAutoInc(step);
  // The setters also rewrite the loaded image: SetName truncates and zero-fills the name area, and
  // SetNativeStepAutoInc zeroes byte 36 of a wide image. Copying again restores every byte exactly
  // as read.
  std::memcpy(img, bytes, DescriptorSize());  // the read image stays byte for byte
}

// --- TXBDBFFieldDef -------------------------------------------------------

TXBDBFFieldDef::TXBDBFFieldDef(TXBDBFFieldDefs* collection)
    : collection_(collection),
      nested_(std::make_unique<TXBDBFFieldDefs>(collection ? collection->GetVersion() : xBaseIII,
                                                this)) {
  // The descriptor follows the collection's version so its getters read the right layout; the
  // collection's SetVersion keeps the two in step afterwards.
  descriptor_.SetVersion(collection ? collection->GetVersion() : xBaseIII);
  descriptor_.SetExtendType(dbftUndefined);
  // In a wide descriptor the step setter stores 0 and the getter still reports 1.
  descriptor_.SetNativeNextAutoInc(1);
  descriptor_.SetNativeStepAutoInc(1);
}

TXBDBFFieldDef::~TXBDBFFieldDef() = default;

// Linear pointer search through the collection; also -1 if the collection no longer holds this
// definition.
int TXBDBFFieldDef::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TXBDBFFieldDef::SetNullBitNumber(int number) {
  NullBitNumber = number;
  // The bit is number mod 8 and the byte is number / 8: number 10 gives mask 0x04 in byte 1.
  NullBitMask = static_cast<uint8_t>(1u << (number & 7));
  NullByteIndex = number / 8;
}

// --- extended types -------------------------------------------------------

namespace {

using S = ExtendedStorage;
using N = ExtendedNull;

// Fixed-width rows leave len_factor, len_extra and the memo flags at 0 and false; keeps_len_dec is
// true only where a row passes it.
constexpr ExtendedTypeInfo Value(TXBDBFType t, N null_mark, uint8_t width, TFieldType type,
                                 uint8_t precision, uint8_t len, uint8_t dec,
                                 bool keeps_len_dec = false) {
  return {t,         S::kValue, null_mark, width,         0,     0,    type,
          precision, len,       dec,       keeps_len_dec, false, false};
}
// Text rows have no base width; GetStorageSize computes len_factor x length + len_extra.
constexpr ExtendedTypeInfo Text(TXBDBFType t, N null_mark, uint8_t factor, uint8_t extra,
                                TFieldType type) {
  return {t, S::kText, null_mark, 0, factor, extra, type, 0, 0, 0, false, false, false};
}
// marked picks the 4-byte presence-bit reference; unmarked references are 10 bytes, 4 in Visual
// FoxPro.
constexpr ExtendedTypeInfo Memo(TXBDBFType t, bool marked, TFieldType type, bool text,
                                bool nested = false) {
  return {t,
          marked ? S::kMemoMarked : S::kMemo,
          marked ? N::kPresenceBit : N::kBlank,
          0,
          0,
          0,
          type,
          0,
          0,
          0,
          false,
          text,
          nested};
}
// Types no table holds; GetStorageSize rejects them, and ExtendedTypeOf falls back to the
// dbftUndefined row, which is one of these.
constexpr ExtendedTypeInfo None(TXBDBFType t) {
  return {t, S::kNone, N::kBlank, 0, 0, 0, ftUnknown, 0, 0, 0, false, false, false};
}

constexpr N kB = N::kBlank, kN = N::kNullByte, kP = N::kPresenceBit;

// In the order of TXBDBFType.
constexpr ExtendedTypeInfo kExtendedTypes[] = {
    Value(dbftS1, kB, 1, ftSmallint, 0, 4, 0),
    Value(dbftS1_N, kN, 1, ftSmallint, 0, 4, 0),
    Value(dbftU1, kB, 1, ftWord, 0, 4, 0),
    Value(dbftU1_N, kN, 1, ftWord, 0, 4, 0),
    Value(dbftS2, kB, 2, ftSmallint, 0, 6, 0),
    Value(dbftS2_N, kN, 2, ftSmallint, 0, 6, 0),
    Value(dbftU2, kB, 2, ftWord, 0, 6, 0),
    Value(dbftU2_N, kN, 2, ftWord, 0, 6, 0),
    Value(dbftS4, kB, 4, ftInteger, 0, 11, 0),
    Value(dbftS4_N, kN, 4, ftInteger, 0, 11, 0),
    Value(dbftU4, kB, 4, ftInteger, 0, 11, 0),
    Value(dbftU4_N, kN, 4, ftInteger, 0, 11, 0),
    Value(dbftS8, kB, 8, ftLargeint, 0, 21, 0),
    Value(dbftS8_N, kN, 8, ftLargeint, 0, 21, 0),
    Value(dbftR4, kB, 4, ftFloat, 8, 18, 8),
    Value(dbftR4_N, kN, 4, ftFloat, 8, 18, 8),
    Value(dbftR6, kB, 6, ftFloat, 12, 26, 12),
    Value(dbftR6_N, kN, 6, ftFloat, 12, 26, 12),
    Value(dbftR8, kB, 8, ftFloat, 16, 34, 16),
    Value(dbftR8_N, kN, 8, ftFloat, 16, 34, 16),
    Value(dbftR10, kB, 10, ftFloat, 20, 42, 20),
    Value(dbftR10_N, kN, 10, ftFloat, 20, 42, 20),
    Value(dbftD1, kB, 8, ftDateTime, 0, 8, 0),
    Value(dbftD1_N, kN, 8, ftDateTime, 0, 8, 0),
    Value(dbftD2, kB, 8, ftDateTime, 0, 8, 0),
    Value(dbftD2_N, kN, 8, ftDateTime, 0, 8, 0),
    Text(dbftString, kB, 1, 2, ftString),
    Text(dbftString_N, kN, 1, 3, ftString),
    Text(dbftFixedChar, kB, 1, 1, ftFixedChar),
    // The value is kept whole: a 4-byte byte length, the characters, two zeros.
    Text(dbftWideString, kB, 2, 6, ftWideString),
    Value(dbftCurrency, kB, 8, ftCurrency, 4, 25, 4),
    Value(dbftCurrency_N, kN, 8, ftCurrency, 4, 25, 4, true),
    Memo(dbftClob, false, ftMemo, true),
    Memo(dbftBlob, false, ftBlob, false),
    Memo(dbftGraphic, false, ftBlob, false),
    Memo(dbftFmtMemo, false, ftMemo, true),
    Value(dbftBCD, kB, 34, ftBCD, 4, 25, 4, true),
    Value(dbftDate, kB, 4, ftDate, 0, 8, 0),
    Value(dbftDate_N, kN, 4, ftDate, 0, 8, 0),
    Value(dbftTime, kB, 4, ftTime, 0, 6, 0),
    Value(dbftTime_N, kN, 4, ftTime, 0, 6, 0),
    Value(dbftD3, kB, 6, ftDateTime, 0, 8, 0),
    Value(dbftD3_N, kN, 6, ftDateTime, 0, 8, 0),
    Value(dbftU1_NB, kP, 1, ftWord, 0, 3, 0),
    Value(dbftU2_NB, kP, 2, ftWord, 0, 5, 0),
    Value(dbftU4_NB, kP, 4, ftInteger, 0, 10, 0),
    Value(dbftR4_NB, kP, 4, ftFloat, 8, 18, 8),
    Value(dbftR6_NB, kP, 6, ftFloat, 12, 26, 12),
    Value(dbftR8_NB, kP, 8, ftFloat, 16, 34, 16),
    Value(dbftD1_NB, kP, 8, ftDateTime, 0, 8, 0),
    Value(dbftD2_NB, kP, 8, ftDateTime, 0, 8, 0),
    Value(dbftCurrency_NB, kP, 8, ftCurrency, 4, 25, 4, true),
    Value(dbftDate_NB, kP, 4, ftDate, 0, 8, 0),
    Value(dbftTime_NB, kP, 4, ftTime, 0, 6, 0),
    Value(dbftD3_NB, kP, 6, ftDateTime, 0, 8, 0),
    Memo(dbftClob_NB, true, ftMemo, true),
    Memo(dbftBlob_NB, true, ftBlob, false),
    Memo(dbftGraphic_NB, true, ftBlob, false),
    Memo(dbftFmtMemo_NB, true, ftMemo, true),
    None(dbftUndefined),
    Memo(dbftDBFDataSet, false, ftDataSet, false, true),
    Memo(dbftDBFDataSet_NB, true, ftDataSet, false, true),
    None(dbftBytes),
    None(dbftVarBytes),
    None(dbftTypedBinary),
    None(dbftADT),
    None(dbftArray),
    None(dbftReference),
    None(dbftVariant),
    None(dbftInterface),
    None(dbftIDispatch),
    None(dbftGuid),
};

// Row i must describe ordinal i, with exactly one row per enumerator through dbftGuid; this lets
// ExtendedTypeOf index by ordinal, and adding an enumerator or reordering rows without the other
// fails the build.
constexpr bool InTypeOrder() {
  for (size_t i = 0; i < std::size(kExtendedTypes); ++i)
    if (kExtendedTypes[i].type != static_cast<TXBDBFType>(i)) return false;
  return std::size(kExtendedTypes) == size_t(dbftGuid) + 1;
}
static_assert(InTypeOrder(), "one row per extended type, in the order of TXBDBFType");

}  // namespace

const ExtendedTypeInfo& ExtendedTypeOf(TXBDBFType type) {
  const size_t i = static_cast<size_t>(type);
  // A byte read from a file can hold any of 0..255; ordinals past dbftGuid get the dbftUndefined
  // row instead of reading past the array.
  return i < std::size(kExtendedTypes) ? kExtendedTypes[i] : kExtendedTypes[dbftUndefined];
}

// --- type letters ---------------------------------------------------------

namespace {

using W = LetterWidth;
using D = LetterDescriptor;
using F = LetterFill;

// VersionsFrom(xBaseIV) is 0xFFFF << 3: bit 3 and every higher bit, so unknown later ordinals are
// included, since InVersions maps ordinals of 15 and up to bit 15.
constexpr VersionSet kFromIV = VersionsFrom(xBaseIV);
constexpr VersionSet kFromV = VersionsFrom(xBaseV);
constexpr VersionSet kFromVII = VersionsFrom(xBaseVII);
constexpr VersionSet kFromFoxPro = VersionsFrom(xFoxPro);
constexpr VersionSet kFromVfp = VersionsFrom(xVisualFoxPro);
// Only these two, whereas kFromVII also contains xFoxPro.
constexpr VersionSet kBinaryVersions = VersionsOnly({xBaseVII, xVisualFoxPro});

constexpr const char* kReadBG =
    "DBF Version must be greater then xBaseIII for field type \"B\" and \"G\"!";
constexpr const char* kReadBinary =
    "DBF Version must be greater then xBaseV for field type \"+\", \"I\", \"O\" and \"@\"!";
constexpr const char* kCreateBG =
    "DBF Version must be greater then xBaseIV for field type \"B\" or \"G\"!";
constexpr const char* kCreateBinary =
    "DBF Version must be greater then xBaseVII for fields \"I\", \"+\", \"O\", \"@\"!";

// A value of one width in every version: record bytes, descriptor length,
// the data-set field and the length and decimals a read reports.
constexpr LetterForm Fixed(uint8_t width, uint8_t descriptor_len, TFieldType type,
                           uint8_t precision, uint8_t read_len, uint8_t read_dec) {
  // descriptor_len 0 means a new descriptor writes 0 as its length byte, as for 'T' and the binary
  // letters.
  return {width, descriptor_len, type, precision, read_len, read_dec};
}
// A memo reference: 10 bytes of text, 4 binary bytes in Visual FoxPro, where
// the descriptor's length byte is 0.
constexpr LetterForm MemoRef(TFieldType type) { return {10, 10, type, 0, 10, 0}; }
// GetStorageSize reaches this form through FormIn only for xVisualFoxPro, giving 'M' 4 bytes there
// and 10 elsewhere.
constexpr LetterForm VfpMemoRef(TFieldType type) { return {4, 0, type, 0, 4, 0}; }

// The binary letters of dBase VII and Visual FoxPro: one width in every
// version, zeros when new or null, and binary columns from creation on.
constexpr LetterTypeInfo Binary(char letter, LetterForm form) {
  // Every binary letter shares one form across versions, zero fills and the same read and create
  // sets; only letter and form vary.
  return {.letter = letter,
          .width = W::kFixed,
          .descriptor = D::kFixed,
          .plain = form,
          .vfp = form,
          .new_fill = F::kZeros,
          .null_fill = F::kZeros,
          .read_versions = kBinaryVersions,
          .read_refusal = kReadBinary,
          .create_versions = kFromVII,
          .create_refusal = kCreateBinary,
          .binary_column = true};
}
// `row` read as `type` in Visual FoxPro when the field carries `flag`.
constexpr LetterTypeInfo Flagged(LetterTypeInfo row, LetterFlag flag, TFieldType type) {
  // Takes the row by value and returns the altered copy, so it can wrap Binary(...) inside the
  // constexpr initializer.
  row.flag = flag;
  row.flagged_type = type;
  return row;
}

// Row order is free here, unlike kExtendedTypes, because lookups go through kLetterRows. Omitted
// fields take LetterTypeInfo's defaults: blank fills, no memo versions, and every version allowed
// for reading and creation. 'N' and 'F' leave their forms at ftUnknown because their width comes
// from the length byte. A Visual FoxPro 'B' is not in its memo_versions, so LivesInMemoFile keeps
// it in the record there.
constexpr LetterTypeInfo kLetterTypes[] = {
    {.letter = 'C',
     .width = W::kLength16,
     .descriptor = D::kLength16,
     .plain = {.field_type = ftString},
     .vfp = {.field_type = ftString},
     .flag = LetterFlag::kBinaryColumn,
     .flagged_type = ftBytes},
    {.letter = '0',
     .width = W::kLength16,
     .descriptor = D::kLength16,
     .plain = {.field_type = ftBytes},
     .vfp = {.field_type = ftBytes},
     .new_fill = F::kOnes},
    {.letter = 'N', .width = W::kNumber, .descriptor = D::kLengthAndDecimals},
    {.letter = 'F',
     .width = W::kNumber,
     .descriptor = D::kLengthAndDecimals,
     .create_versions = kFromIV,
     .create_refusal = "DBF Version must be greater then xBaseIII for field type \"F\"!"},
    {.letter = 'D',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = Fixed(8, 8, ftDate, 0, 8, 0),
     .vfp = Fixed(8, 8, ftDate, 0, 8, 0)},
    {.letter = 'L',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = Fixed(1, 1, ftBoolean, 0, 1, 0),
     .vfp = Fixed(1, 1, ftBoolean, 0, 1, 0)},
    {.letter = 'M',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = MemoRef(ftMemo),
     .vfp = VfpMemoRef(ftMemo),
     .flag = LetterFlag::kBinaryColumn,
     .flagged_type = ftBlob,
     .memo_versions = kEveryVersion,
     .new_fill = F::kZerosInVfp,
     .null_fill = F::kZerosInVfp},
    // A Visual FoxPro 'B' is a double in the record.
    {.letter = 'B',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = MemoRef(ftBlob),
     .vfp = Fixed(8, 0, ftFloat, 16, 34, 16),
     .memo_versions = VersionsOnly({xBaseIV, xBaseV, xBaseVII}),
     .new_fill = F::kZerosInVfp,
     .read_versions = kFromIV,
     .read_refusal = kReadBG,
     .create_versions = kFromV,
     .create_refusal = kCreateBG},
    {.letter = 'G',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = MemoRef(ftGraphic),
     .vfp = VfpMemoRef(ftDBaseOle),
     .memo_versions = VersionsOnly({xBaseIV, xBaseV, xBaseVII, xFoxPro, xVisualFoxPro}),
     .new_fill = F::kZerosInVfp,
     .null_fill = F::kZerosInVfp,
     .read_versions = kFromIV,
     .read_refusal = kReadBG,
     .create_versions = kFromV,
     .create_refusal = kCreateBG},
    {.letter = 'P',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = MemoRef(ftGraphic),
     .vfp = VfpMemoRef(ftGraphic),
     .memo_versions = VersionsOnly({xFoxPro, xVisualFoxPro}),
     .new_fill = F::kZerosInVfp,
     .null_fill = F::kZerosInVfp,
     .read_versions = kFromFoxPro,
     .read_refusal = "DBF Version must be xFoxPro or greater for field type \"P\"!",
     .create_versions = kFromFoxPro,
     .create_refusal = "DBF Version must be xFoxPro or greater for field type \"P\"!"},
    {.letter = 'T',
     .width = W::kFixed,
     .descriptor = D::kFixed,
     .plain = Fixed(8, 0, ftDateTime, 0, 8, 0),
     .vfp = Fixed(8, 0, ftDateTime, 0, 8, 0),
     .new_fill = F::kZeros,
     .read_versions = kFromVfp,
     .read_refusal = "DBF Version must be xVisualFoxPro or greater for field type \"T\"!",
     .create_versions = kFromVfp,
     .create_refusal = "DBF Version must be xVisualFoxPro or greater for field type \"T\"!"},
    {.letter = 'Y',
     .width = W::kFixed,
     .descriptor = D::kLengthAndDecimals,
     .plain = Fixed(8, 0, ftCurrency, 4, 25, 4),
     .vfp = Fixed(8, 0, ftCurrency, 4, 25, 4),
     .new_fill = F::kZeros,
     .read_versions = kFromVfp,
     .read_refusal = "DBF Version must be xVisualFoxPro or greater for field type \"Y\"!",
     .create_versions = kFromVfp,
     .create_refusal = "DBF Version must be xVisualFoxPro or greater for field type \"Y\"!"},
    Binary('+', Fixed(4, 0, ftAutoInc, 0, 11, 0)),
    Flagged(Binary('I', Fixed(4, 0, ftInteger, 0, 11, 0)), LetterFlag::kAutoIncrement, ftAutoInc),
    Binary('O', Fixed(8, 0, ftFloat, 0, 21, 0)),
    Binary('@', Fixed(8, 0, ftDateTime, 0, 8, 0)),
    {.letter = 'E',
     .width = W::kExtended,
     .descriptor = D::kExtended,
     .new_fill = F::kExtended,
     .null_fill = F::kExtended},
};

// Row of each byte value; -1 for none.
constexpr auto kLetterRows = [] {
  // All 256 byte values start at -1 and are indexed by the unsigned byte, so letters above 127
  // land in 128..255.
  std::array<int8_t, 256> rows{};
  rows.fill(-1);
  // A repeated letter would overwrite the earlier row's index here.
  for (size_t i = 0; i < std::size(kLetterTypes); ++i)
    rows[static_cast<uint8_t>(kLetterTypes[i].letter)] = static_cast<int8_t>(i);
  return rows;
}();

// Fails the build when two rows share a letter, because the later row then owns the slot and the
// earlier row no longer maps back to itself.
constexpr bool OneRowPerLetter() {
  for (size_t i = 0; i < std::size(kLetterTypes); ++i)
    if (kLetterRows[static_cast<uint8_t>(kLetterTypes[i].letter)] != int8_t(i)) return false;
  return true;
}
static_assert(OneRowPerLetter(), "one row per type letter");

}  // namespace

const LetterTypeInfo* LetterTypeOf(char letter) {
  // The cast keeps a negative char in range; any byte without a row gives nullptr.
  const int8_t row = kLetterRows[static_cast<uint8_t>(letter)];
  return row < 0 ? nullptr : &kLetterTypes[row];
}

// kExtended has no single byte because it depends on the extended type, which NewRecordFill
// handles itself. kZerosInVfp gives 0 in a Visual FoxPro table and ' ' elsewhere.
int LetterFillByte(LetterFill fill, bool vfp) {
  switch (fill) {
    case LetterFill::kBlanks:
      return ' ';
    case LetterFill::kZeros:
      return 0;
    case LetterFill::kZerosInVfp:
      return vfp ? 0 : ' ';
    case LetterFill::kOnes:
      return 0xFF;
    case LetterFill::kExtended:
      break;
  }
  return -1;
}

uint8_t NewRecordFill(const TXBDBFFieldDef& def, xBaseVersion lob_version) {
  const LetterTypeInfo* row = LetterTypeOf(def.Getfield_type());
  // An unknown letter gets blanks instead of raising.
  if (!row) return ' ';
  // Follows lob_version, the memo layout passed in, not the definition's collection version.
  const bool vfp = lob_version == xVisualFoxPro;
  if (row->new_fill == LetterFill::kExtended)
    return vfp && IsLobExtendedType(def.Getextend_type()) ? 0 : ' ';
  return static_cast<uint8_t>(LetterFillByte(row->new_fill, vfp));
}

uint32_t TXBDBFFieldDef::GetStorageSize() const {
  // The collection's version wins; a definition with no collection uses its descriptor's own
  // version.
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  const LetterTypeInfo* row = LetterTypeOf(Getfield_type());
  if (!row) throw Exception("Field_type incarect!");
  switch (row->width) {
    case LetterWidth::kLength16:
      // The whole 16-bit length: a 'C' of length 300 takes 300 bytes.
      return len_;
    case LetterWidth::kNumber:
      // Only the low byte counts for numbers, so len_ 300 gives 44.
      return len_ & 0xFF;
    case LetterWidth::kFixed:
      return row->FormIn(v).width;
    case LetterWidth::kExtended:
      break;
  }
  const TXBDBFType t = Getextend_type();
  // This leaves only kValue, kText, kMemo and kMemoMarked rows for the switch below, since every
  // row past 61, and dbftUndefined, is a kNone row.
  if (t == dbftUndefined || t > dbftDBFDataSet_NB) throw Exception("Extend_type incarect!");
  const ExtendedTypeInfo& info = ExtendedTypeOf(t);
  switch (info.storage) {
    case ExtendedStorage::kText:
      // Computed in uint32_t: dbftString with len_ 20 gives 1 x 20 + 2 = 22, and dbftWideString
      // gives 2 x 20 + 6 = 46.
      return info.len_factor * uint32_t(len_) + info.len_extra;
    case ExtendedStorage::kMemo:
      return v == xVisualFoxPro ? 4 : 10;
    case ExtendedStorage::kMemoMarked:
      return 4;
    default:
      // One extra byte for the leading null byte of "_N" types: dbftS4 takes 4 bytes, dbftS4_N 5,
      // and dbftU4_NB 4, since its presence mark is a bit inside the value.
      return info.base_width + (info.null_mark == ExtendedNull::kNullByte ? 1u : 0u);
  }
}

// Writes only the descriptor (both images, through the setters); len_ and dec_ are left unchanged.
// field_type, extend_type and the version must already be set, since they choose the branch.
void TXBDBFFieldDef::FillDescriptorSizes() {
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  const LetterTypeInfo* row = LetterTypeOf(Getfield_type());
  if (!row) throw Exception("Field_type incarect!");
  auto put = [this](int len, int dec) {
    descriptor_.SetLength(static_cast<uint8_t>(len));
    descriptor_.SetDecimals(static_cast<uint8_t>(dec));
  };
  switch (row->descriptor) {
    case LetterDescriptor::kLength16:
      // len_ 300 writes length 44 and decimals 1, so dec_ is not stored for these letters.
      descriptor_.SetLength16(len_);
      break;
    case LetterDescriptor::kLengthAndDecimals:
      // Low bytes only: len_ 10 and dec_ 2 write 10 and 2.
      put(len_ & 0xFF, dec_ & 0xFF);
      break;
    case LetterDescriptor::kFixed:
      // 'D' writes 8; 'M' writes 10, or 0 in Visual FoxPro.
      put(row->FormIn(v).descriptor_len, 0);
      break;
    case LetterDescriptor::kExtended: {
      // Unlike GetStorageSize, this does not reject undefined extended types; their row reaches
      // the last branch and writes 0 and 0.
      const ExtendedTypeInfo& info = ExtendedTypeOf(Getextend_type());
      if (info.storage == ExtendedStorage::kText) {
        descriptor_.SetLength16(len_);
      } else if (info.keeps_len_dec) {
        put(len_ & 0xFF, dec_ & 0xFF);
      } else {
        put(0, 0);
      }
      break;
    }
  }
}

bool LivesInMemoFile(char field_type, TXBDBFType extend_type, xBaseVersion version) {
  // 'E' is decided by its extended type alone, in every version; other letters by their row's
  // memo_versions, and an unknown letter gives false. 'B' lives in the memo file for xBaseIV but
  // not for xVisualFoxPro.
  if (field_type == 'E') return IsLobExtendedType(extend_type);
  const LetterTypeInfo* row = LetterTypeOf(field_type);
  return row && InVersions(row->memo_versions, version);
}

bool TXBDBFFieldDef::NeedsLobFile() const {
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  return LivesInMemoFile(Getfield_type(), Getextend_type(), v);
}

void TXBDBFFieldDef::AssignTo(TXBDBFFieldDef& dest) const {
  // Names, types and auto-increment values pass through dest's setters, so both of dest's images
  // receive them. dest keeps its own descriptor version, the descriptor's flag byte, and its read
  // results such as DataType.
  dest.SetName(GetName());
  dest.Setfield_type(Getfield_type());
  dest.Setextend_type(Getextend_type());
  dest.SetNextAutoInc(GetNextAutoInc());
  dest.SetNativeNextAutoInc(GetNativeNextAutoInc());
  dest.SetNativeStepAutoInc(GetNativeStepAutoInc());
  dest.len_ = len_;
  dest.dec_ = dec_;
  dest.offset_ = offset_;
  dest.offset_hd_ = offset_hd_;
  // Replaces dest's nested definitions with copies, recursing through the whole nested tree.
  dest.nested_->Assign(*nested_);
}

bool TXBDBFFieldDef::IsEqual(const TXBDBFFieldDef& other) const {
  // Types, lengths and offsets are ignored: two fields with the same name and no nested fields
  // compare equal even when their types differ.
  return GetName() == other.GetName() && nested_->IsEqual(*other.nested_);
}

// --- TXBDBFFieldDefs ------------------------------------------------------

TXBDBFFieldDefs::TXBDBFFieldDefs(xBaseVersion version, TXBDBFFieldDef* owner)
    : version_(version), owner_(owner) {}

TXBDBFFieldDefs::~TXBDBFFieldDefs() = default;

TXBDBFFieldDef& TXBDBFFieldDefs::Items(int index) {
  // Checks before indexing, so a bad index raises EListError naming the index instead of touching
  // the vector.
  if (index < 0 || index >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[index];
}

const TXBDBFFieldDef& TXBDBFFieldDefs::Items(int index) const {
  // Shares the check with the non-const overload; nothing is modified through the cast.
  return const_cast<TXBDBFFieldDefs*>(this)->Items(index);
}

TXBDBFFieldDef& TXBDBFFieldDefs::Add() {
  // Each item sits behind its own unique_ptr, so returned references survive vector growth; only
  // Delete and Clear destroy items. The new item takes this collection's version.
  items_.push_back(std::make_unique<TXBDBFFieldDef>(this));
  return *items_.back();
}

void TXBDBFFieldDefs::Delete(int index) {
  // Called only for its range check, so a bad index throws before anything is erased. Erasing
  // destroys the definition and its nested collection.
  Items(index);
  items_.erase(items_.begin() + index);
}

void TXBDBFFieldDefs::Clear() { items_.clear(); }

// Compares pointers, not names; gives -1 for a definition held by another collection.
int TXBDBFFieldDefs::IndexOf(const TXBDBFFieldDef* def) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].get() == def) return i;
  }
  return -1;
}

void TXBDBFFieldDefs::Assign(const TXBDBFFieldDefs& source) {
  // Without this, Clear would destroy the source's items before they are copied.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) {
    TXBDBFFieldDef& copy = Add();
    // AssignTo skips the field flag, so the next line copies it. Copies take this collection's
    // version, not the source's.
    item->AssignTo(copy);
    copy.FieldFlag().SetFieldFlag(item->FieldFlag().GetFieldFlag());
  }
}

// Only the layout selector changes; because setters write both images, values already sit in the
// new layout, except that a name longer than 10 characters reads back truncated in the 32-byte
// one. Recurses through nested collections.
void TXBDBFFieldDefs::SetVersion(xBaseVersion version) {
  version_ = version;
  for (auto& item : items_) {
    item->Descriptor().SetVersion(version);
    item->DBFFieldDefs().SetVersion(version);
  }
}

TXBDBFFieldDef* TXBDBFFieldDefs::FindByName(std::string_view name) {
  for (auto& item : items_) {
    if (xb::EqualsIgnoreAsciiCase(item->GetName(), name)) return item.get();
    // An item's nested fields are searched before the next item, so a nested match under an
    // earlier item wins over a later top-level field with the same name.
    if (TXBDBFFieldDef* found = item->DBFFieldDefs().FindByName(name)) return found;
  }
  return nullptr;
}

// Order matters: the same fields in another order compare unequal.
bool TXBDBFFieldDefs::IsEqual(const TXBDBFFieldDefs& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (!items_[i]->IsEqual(*other.items_[i])) return false;
  }
  return true;
}
