// Field definitions of a table: TXBDBFFieldDefs, a collection of
// TXBDBFFieldDef, each holding its raw field descriptor in a FIELD_REC.
//
// The descriptor layouts (all integers little-endian):
//
// 32 bytes (every version but xBaseV and xBaseVII):
//   0  name, 11 bytes: at most 10 characters, then zero bytes
//   11 type letter            12 extend_type ordinal (59 for non-'E' fields)
//   13 zero (3)               16 length (low byte of a 16-bit length)
//   17 decimal count (high byte of a 16-bit length)
//   18 field flag             19 NativeNextAutoInc (4)
//   23 NativeStepAutoInc      24 NextAutoInc (4)       28 zero (4)
//
// 48 bytes (xBaseV, xBaseVII):
//   0  name, 32 bytes: at most 31 characters        32 type letter
//   33 length    34 decimal count    35 extend_type  36 zero
//   37 field flag    38 NextAutoInc (4)    42 NativeNextAutoInc (4)   46 zero (2)
//
// Each definition also carries what reading the descriptor found: the
// data-set field type, size and precision the table component gives the
// data set, the record width and the field's offset in the record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/field_types.h"
#include "tables/format/header_flags.h"

class TFieldDef;

// Table file versions; the ordinal is the stored value (DbfVersion).
enum xBaseVersion : uint8_t {
  xUnknown,
  xClipper,
  xBaseIII,
  xBaseIV,
  xBaseV,
  xBaseVII,
  xFoxPro,
  xVisualFoxPro
};

// Extended field types of the letter 'E', stored in descriptor byte 12.
// "_N" types carry a leading null byte, "_NB" types use their top bit as the
// presence mark.
enum TXBDBFType : uint8_t {
  dbftS1,
  dbftS1_N,
  dbftU1,
  dbftU1_N,
  dbftS2,
  dbftS2_N,
  dbftU2,
  dbftU2_N,
  dbftS4,
  dbftS4_N,
  dbftU4,
  dbftU4_N,
  dbftS8,
  dbftS8_N,
  dbftR4,
  dbftR4_N,
  dbftR6,
  dbftR6_N,
  dbftR8,
  dbftR8_N,
  dbftR10,
  dbftR10_N,
  dbftD1,
  dbftD1_N,
  dbftD2,
  dbftD2_N,
  dbftString,
  dbftString_N,
  dbftFixedChar,
  dbftWideString,
  dbftCurrency,
  dbftCurrency_N,
  dbftClob,
  dbftBlob,
  dbftGraphic,
  dbftFmtMemo,
  dbftBCD,
  dbftDate,
  dbftDate_N,
  dbftTime,
  dbftTime_N,
  dbftD3,
  dbftD3_N,
  dbftU1_NB,
  dbftU2_NB,
  dbftU4_NB,
  dbftR4_NB,
  dbftR6_NB,
  dbftR8_NB,
  dbftD1_NB,
  dbftD2_NB,
  dbftCurrency_NB,
  dbftDate_NB,
  dbftTime_NB,
  dbftD3_NB,
  dbftClob_NB,
  dbftBlob_NB,
  dbftGraphic_NB,
  dbftFmtMemo_NB,
  dbftUndefined,
  dbftDBFDataSet,
  dbftDBFDataSet_NB,
  dbftBytes,
  dbftVarBytes,
  dbftTypedBinary,
  dbftADT,
  dbftArray,
  dbftReference,
  dbftVariant,
  dbftInterface,
  dbftIDispatch,
  dbftGuid
};

// The raw descriptor of one field, held in both layouts at once: every setter
// writes both images, every getter reads the image the version selects.
class FIELD_REC {
 public:
  static constexpr int kSize32 = 32;
  static constexpr int kSize48 = 48;

  xBaseVersion GetVersion() const { return version_; }
  void SetVersion(xBaseVersion version) { version_ = version; }
  // 48 for xBaseV and xBaseVII, else 32.
  int DescriptorSize() const;

  std::string GetName() const;  // the stored name up to its first zero byte
  void SetName(std::string_view name);
  char GetFieldType() const;
  void SetFieldType(char letter);
  TXBDBFType GetExtendType() const;
  void SetExtendType(TXBDBFType type);
  uint8_t GetLength() const;  // length byte
  void SetLength(uint8_t value);
  uint8_t GetDecimals() const;  // decimal-count byte
  void SetDecimals(uint8_t value);
  uint16_t GetLength16() const;  // length and decimal bytes as one 16-bit length
  void SetLength16(uint16_t value);
  uint8_t GetFlag() const;
  void SetFlag(uint8_t value);
  uint32_t GetNextAutoInc() const;
  void SetNextAutoInc(uint32_t value);
  uint32_t GetNativeNextAutoInc() const;
  void SetNativeNextAutoInc(uint32_t value);
  uint8_t GetNativeStepAutoInc() const;  // always 1 in the 48-byte layout
  void SetNativeStepAutoInc(uint8_t value);

  // The image of the current version (DescriptorSize() bytes).
  const uint8_t* Image() const;
  // Takes DescriptorSize() bytes read from a file into the current image and
  // brings the other image in line.
  void LoadImage(const uint8_t* bytes);

 private:
  bool Wide() const { return DescriptorSize() == kSize48; }
  uint8_t image32_[kSize32] = {};
  uint8_t image48_[kSize48] = {};
  xBaseVersion version_ = xBaseIII;
};

class TXBDBFFieldDefs;

class TXBDBFFieldDef {
 public:
  // A new definition: empty name, flags clear, NextAutoInc 0,
  // NativeNextAutoInc 1, NativeStepAutoInc 1, Tag 0; its descriptor takes the
  // version of the owning collection (xBaseIII without one).
  explicit TXBDBFFieldDef(TXBDBFFieldDefs* collection = nullptr);
  ~TXBDBFFieldDef();
  TXBDBFFieldDef(const TXBDBFFieldDef&) = delete;
  TXBDBFFieldDef& operator=(const TXBDBFFieldDef&) = delete;

  // Published properties.
  TXBDBFFieldDefs& DBFFieldDefs() { return *nested_; }  // nested fields ('E' data sets)
  const TXBDBFFieldDefs& DBFFieldDefs() const { return *nested_; }
  TFieldFlag& FieldFlag() { return field_flag_; }
  const TFieldFlag& FieldFlag() const { return field_flag_; }
  std::string GetName() const { return descriptor_.GetName(); }
  void SetName(std::string_view name) { descriptor_.SetName(name); }
  char Getfield_type() const { return descriptor_.GetFieldType(); }
  void Setfield_type(char letter) { descriptor_.SetFieldType(letter); }
  TXBDBFType Getextend_type() const { return descriptor_.GetExtendType(); }
  void Setextend_type(TXBDBFType type) { descriptor_.SetExtendType(type); }
  uint16_t Getlen() const { return len_; }
  void Setlen(uint16_t value) { len_ = value; }
  uint16_t Getdec() const { return dec_; }
  void Setdec(uint16_t value) { dec_ = value; }
  uint32_t GetOffset() const { return offset_; }       // in the record; 0 = deleted flag
  uint32_t GetOffsetHD() const { return offset_hd_; }  // of the descriptor in the file
  uint32_t GetNextAutoInc() const { return descriptor_.GetNextAutoInc(); }
  void SetNextAutoInc(uint32_t v) { descriptor_.SetNextAutoInc(v); }
  uint32_t GetNativeNextAutoInc() const { return descriptor_.GetNativeNextAutoInc(); }
  void SetNativeNextAutoInc(uint32_t v) { descriptor_.SetNativeNextAutoInc(v); }
  uint8_t GetNativeStepAutoInc() const { return descriptor_.GetNativeStepAutoInc(); }
  void SetNativeStepAutoInc(uint8_t v) { descriptor_.SetNativeStepAutoInc(v); }
  int GetTag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  std::string GetDisplayName() const { return GetName(); }

  FIELD_REC& Descriptor() { return descriptor_; }
  const FIELD_REC& Descriptor() const { return descriptor_; }
  TXBDBFFieldDefs* Collection() const { return collection_; }
  int Index() const;  // position in the collection, -1 without one

  // What reading the descriptor found (see dbf_file.h). DataType ftUnknown
  // and RecordWidth 0 for a letter outside the type table.
  TFieldType DataType = ftUnknown;
  int DataSize = 0;   // data-set size: characters or bytes, else 0
  int Precision = 0;  // decimals of a float field
  uint32_t RecordWidth = 0;
  // Visual FoxPro null flags of a field with CanStoreNull.
  int NullBitNumber = 0;
  uint8_t NullBitMask = 0;
  int NullByteIndex = 0;
  // The data-set definition the table component built for this field.
  TFieldDef* DataSetFieldDef = nullptr;
  // The quick read the table component takes for the field
  // (xb::quick::Kind, tables/format/quick_reads.h); 0 for none.
  uint8_t QuickKind = 0;

  void SetOffset(uint32_t offset) { offset_ = offset; }
  void SetOffsetHD(uint32_t offset) { offset_hd_ = offset; }
  void SetNullBitNumber(int number);

  // Record width at creation. Raises Exception "Field_type incarect!" for a
  // letter outside the type table and "Extend_type incarect!" for
  // dbftUndefined or an ordinal above 61.
  uint32_t GetStorageSize() const;
  // Fills the descriptor's length and decimal bytes for creation. Raises
  // "Field_type incarect!" for a letter outside the type table.
  void FillDescriptorSizes();
  // True when the field's value lives in the memo file.
  bool NeedsLobFile() const;

  // Copies name, field_type, extend_type, the auto-increment values, len, dec,
  // Offset, OffsetHD and the nested collection (not FieldFlag, not Tag).
  void AssignTo(TXBDBFFieldDef& dest) const;
  // Same name (with case) and equal nested collections.
  bool IsEqual(const TXBDBFFieldDef& other) const;

 private:
  TXBDBFFieldDefs* collection_;
  std::unique_ptr<TXBDBFFieldDefs> nested_;
  TFieldFlag field_flag_;
  FIELD_REC descriptor_;
  uint16_t len_ = 0;
  uint16_t dec_ = 0;
  uint32_t offset_ = 0;
  uint32_t offset_hd_ = 0;
  int tag_ = 0;
};

class TXBDBFFieldDefs {
 public:
  explicit TXBDBFFieldDefs(xBaseVersion version = xBaseIII, TXBDBFFieldDef* owner = nullptr);
  ~TXBDBFFieldDefs();
  TXBDBFFieldDefs(const TXBDBFFieldDefs&) = delete;
  TXBDBFFieldDefs& operator=(const TXBDBFFieldDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TXBDBFFieldDef& Items(int index);  // raises EListError out of range
  const TXBDBFFieldDef& Items(int index) const;
  TXBDBFFieldDef& operator[](int index) { return Items(index); }
  TXBDBFFieldDef& Add();
  void Delete(int index);
  void Clear();
  int IndexOf(const TXBDBFFieldDef* def) const;
  // Replaces the items by copies of `source`'s (AssignTo for each, plus the
  // field flag byte).
  void Assign(const TXBDBFFieldDefs& source);

  // The version, passed on to every item's descriptor and nested collection.
  xBaseVersion GetVersion() const { return version_; }
  void SetVersion(xBaseVersion version);

  // Depth-first search through nested collections; names compared without
  // regard to case; the first match, or nullptr.
  TXBDBFFieldDef* FindByName(std::string_view name);
  // Same count and each item IsEqual in order.
  bool IsEqual(const TXBDBFFieldDefs& other) const;

  TXBDBFFieldDef* Owner() const { return owner_; }  // the 'E' field of a nested list

  bool AutoIncPresent = false;   // a read descriptor is an auto-increment field
  uint32_t NullFlagsOffset = 0;  // "_NULLFLAGS" field (Visual FoxPro)
  uint32_t NullFlagsSize = 0;

 private:
  std::vector<std::unique_ptr<TXBDBFFieldDef>> items_;
  xBaseVersion version_;
  TXBDBFFieldDef* owner_;
};

// What an extended type is, one row per type (ExtendedTypeOf):
//   storage     a value of fixed width, text whose width follows the length,
//               a memo reference (10 bytes, 4 in Visual FoxPro) or a 4-byte
//               memo reference whose top bit marks presence; kNone for the
//               types a table cannot hold;
//   null_mark   a missing value is all blanks, a leading blank null byte
//               ("_N" types) or a cleared top bit of the last byte ("_NB");
//   base_width  value bytes without the null byte (fixed-width values);
//   len_factor, len_extra   text width = factor x length + extra;
//   field_type, precision, read_len, read_dec   the data-set field it becomes
//               and the length and decimals a read descriptor reports;
//   keeps_len_dec   a new descriptor keeps the definition's length and
//               decimals (else 0 and 0; text keeps its 16-bit length);
//   text, nested    memo kinds holding text, and the nested table.
enum class ExtendedStorage : uint8_t { kNone, kValue, kText, kMemo, kMemoMarked };
enum class ExtendedNull : uint8_t { kBlank, kNullByte, kPresenceBit };
struct ExtendedTypeInfo {
  TXBDBFType type;
  ExtendedStorage storage;
  ExtendedNull null_mark;
  uint8_t base_width;
  uint8_t len_factor, len_extra;
  TFieldType field_type;
  uint8_t precision, read_len, read_dec;
  bool keeps_len_dec;
  bool text;
  bool nested;
};
const ExtendedTypeInfo& ExtendedTypeOf(TXBDBFType type);

// Shorthands over the table.
inline uint32_t ExtendedBaseWidth(TXBDBFType type) { return ExtendedTypeOf(type).base_width; }
// "_N" kinds: a leading null byte.
inline bool IsNullByteType(TXBDBFType type) {
  return ExtendedTypeOf(type).null_mark == ExtendedNull::kNullByte;
}
// "_NB" kinds with a fixed-width value: the top bit marks presence.
inline bool IsPresenceBitType(TXBDBFType type) {
  const ExtendedTypeInfo& info = ExtendedTypeOf(type);
  return info.storage == ExtendedStorage::kValue && info.null_mark == ExtendedNull::kPresenceBit;
}
// Memo-kept extended kinds (clob .. fmtmemo, their _NB forms, nested data sets).
inline bool IsLobExtendedType(TXBDBFType type) {
  const ExtendedStorage storage = ExtendedTypeOf(type).storage;
  return storage == ExtendedStorage::kMemo || storage == ExtendedStorage::kMemoMarked;
}
// The one rule of which fields keep their values in the memo file, by the
// memo layout the version gives: 'M' always; 'B' in the dBase IV layout
// (dBase IV, V, VII); 'G' in the dBase IV and FoxPro layouts; 'P' in the
// FoxPro layout (FoxPro, Visual FoxPro); 'E' of the memo-kept extended kinds
// (the letters' memo_versions below). Creation, open, reading, writing and
// pack all ask this.
bool LivesInMemoFile(char field_type, TXBDBFType extend_type, xBaseVersion version);

// Sets of versions, one bit per xBaseVersion; the top bit stands for every
// ordinal past the known versions.
using VersionSet = uint16_t;
inline constexpr VersionSet kEveryVersion = 0xFFFF;
// `from` and every later version.
constexpr VersionSet VersionsFrom(xBaseVersion from) { return VersionSet(0xFFFFu << from); }
constexpr VersionSet VersionsOnly(std::initializer_list<xBaseVersion> versions) {
  VersionSet set = 0;
  for (xBaseVersion v : versions) set = VersionSet(set | 1u << v);
  return set;
}
constexpr bool InVersions(VersionSet set, xBaseVersion v) {
  return (set >> (v < 15 ? unsigned(v) : 15u)) & 1u;
}

// What a type letter is, one row per letter (LetterTypeOf):
//   width       the record width: the 16-bit length ('C', '0'), the length
//               byte of a number ('N', 'F'; read as a float with decimals, a
//               large integer from 10 digits, else an integer), the row's own
//               width, or the extended type's ('E');
//   descriptor  a new descriptor's length and decimal bytes: the 16-bit
//               length, the definition's length and decimals, the row's own
//               length with no decimals, or by the extended type;
//   plain, vfp  the row's own widths and lengths, and the data-set field a
//               read descriptor gives, in every version but Visual FoxPro and
//               in Visual FoxPro;
//   flag, flagged_type   in Visual FoxPro, the field flag that makes the
//               read field flagged_type instead;
//   memo_versions   the versions whose memo layout keeps the value in the
//               memo file ('E': by the extended type);
//   new_fill, null_fill   what a new record holds in the field and what
//               storing null writes;
//   read_versions, read_refusal   the versions a read descriptor may carry
//               the letter in, and the error otherwise;
//   create_versions, create_refusal, binary_column   the same for creation,
//               and whether creation marks the field a binary column.
enum class LetterWidth : uint8_t { kLength16, kNumber, kFixed, kExtended };
enum class LetterDescriptor : uint8_t { kLength16, kLengthAndDecimals, kFixed, kExtended };
enum class LetterFlag : uint8_t { kNone, kBinaryColumn, kAutoIncrement };
// kZerosInVfp: zero bytes in a Visual FoxPro table, else blanks.
enum class LetterFill : uint8_t { kBlanks, kZeros, kZerosInVfp, kOnes, kExtended };
struct LetterForm {
  uint8_t width = 0;           // record bytes (kFixed)
  uint8_t descriptor_len = 0;  // a new descriptor's length byte (kFixed)
  TFieldType field_type = ftUnknown;
  uint8_t precision = 0, read_len = 0, read_dec = 0;
};
struct LetterTypeInfo {
  char letter;
  LetterWidth width;
  LetterDescriptor descriptor;
  LetterForm plain = {}, vfp = {};
  LetterFlag flag = LetterFlag::kNone;
  TFieldType flagged_type = ftUnknown;
  VersionSet memo_versions = 0;
  LetterFill new_fill = LetterFill::kBlanks;
  LetterFill null_fill = LetterFill::kBlanks;
  VersionSet read_versions = kEveryVersion;
  const char* read_refusal = "";
  VersionSet create_versions = kEveryVersion;
  const char* create_refusal = "";
  bool binary_column = false;

  const LetterForm& FormIn(xBaseVersion v) const { return v == xVisualFoxPro ? vfp : plain; }
};
// The letter's row; nullptr for a letter outside the table.
const LetterTypeInfo* LetterTypeOf(char letter);

// The byte a fill writes in a table that is (vfp) or is not a Visual FoxPro
// one; -1 for kExtended.
int LetterFillByte(LetterFill fill, bool vfp);
// The byte field `def` holds in a new record of a table with memo layout
// `lob_version`.
uint8_t NewRecordFill(const TXBDBFFieldDef& def, xBaseVersion lob_version);
