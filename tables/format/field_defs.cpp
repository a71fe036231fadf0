#include "tables/format/field_defs.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/byte_order.h"
#include "platform/sys/text.h"

namespace {

using xb::LoadLE32;
using xb::StoreLE32;

// Byte positions of each descriptor value in the two layouts.
struct Layout {
  int name, name_max, type, length, decimals, ext, flag, next_auto, native_next, step;
};
constexpr Layout k32 = {0, 10, 11, 16, 17, 12, 18, 24, 19, 23};
constexpr Layout k48 = {0, 31, 32, 33, 34, 35, 37, 38, 42, 36};



}  // namespace

// --- FIELD_REC --------------------------------------------------------------

int FIELD_REC::DescriptorSize() const {
  return (version_ == xBaseV || version_ == xBaseVII) ? kSize48 : kSize32;
}

const uint8_t* FIELD_REC::Image() const { return Wide() ? image48_ : image32_; }

std::string FIELD_REC::GetName() const {
  const Layout& l = Wide() ? k48 : k32;
  const uint8_t* img = Image();
  const int area = l.name_max + 1;
  const void* zero = std::memchr(img + l.name, 0, area);
  const size_t n = zero ? static_cast<const uint8_t*>(zero) - (img + l.name) : area;
  return std::string(reinterpret_cast<const char*>(img + l.name), n);
}

void FIELD_REC::SetName(std::string_view name) {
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
uint16_t FIELD_REC::GetLength16() const {
  return static_cast<uint16_t>(GetLength() | GetDecimals() << 8);
}
void FIELD_REC::SetLength16(uint16_t value) {
  SetLength(static_cast<uint8_t>(value & 0xFF));
  SetDecimals(static_cast<uint8_t>(value >> 8));
}

uint8_t FIELD_REC::GetFlag() const { return Image()[(Wide() ? k48 : k32).flag]; }
void FIELD_REC::SetFlag(uint8_t value) {
  image32_[k32.flag] = value;
  image48_[k48.flag] = value;
}

uint32_t FIELD_REC::GetNextAutoInc() const { return LoadLE32(Image() + (Wide() ? k48 : k32).next_auto); }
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
uint8_t FIELD_REC::GetNativeStepAutoInc() const { return Wide() ? 1 : image32_[k32.step]; }
void FIELD_REC::SetNativeStepAutoInc(uint8_t value) {
  image32_[k32.step] = value;
  image48_[k48.step] = 0;
}

void FIELD_REC::LoadImage(const uint8_t* bytes) {
  uint8_t* img = Wide() ? image48_ : image32_;
  std::memcpy(img, bytes, DescriptorSize());
  // Bring the other image in line through the setters.
  const std::string name = GetName();
  const char type = GetFieldType();
  const TXBDBFType ext = GetExtendType();
  const uint8_t len = GetLength(), dec = GetDecimals(), flag = GetFlag();
  const uint32_t next = GetNextAutoInc(), native_next = GetNativeNextAutoInc();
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
  std::memcpy(img, bytes, DescriptorSize());  // the read image stays byte for byte
}

// --- TXBDBFFieldDef -------------------------------------------------------

TXBDBFFieldDef::TXBDBFFieldDef(TXBDBFFieldDefs* collection)
    : collection_(collection),
      nested_(std::make_unique<TXBDBFFieldDefs>(collection ? collection->GetVersion() : xBaseIII,
                                                this)) {
  descriptor_.SetVersion(collection ? collection->GetVersion() : xBaseIII);
  descriptor_.SetExtendType(dbftUndefined);
  descriptor_.SetNativeNextAutoInc(1);
  descriptor_.SetNativeStepAutoInc(1);
}

TXBDBFFieldDef::~TXBDBFFieldDef() = default;

int TXBDBFFieldDef::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

void TXBDBFFieldDef::SetNullBitNumber(int number) {
  NullBitNumber = number;
  NullBitMask = static_cast<uint8_t>(1u << (number & 7));
  NullByteIndex = number / 8;
}

namespace {

// Record width of the letter types at creation; -1: the letter is unknown,
// -2: an extended type, -3: the 16-bit length, -4: the length byte.
int LetterStorageSize(char letter, xBaseVersion v) {
  const bool vfp = v == xVisualFoxPro;
  switch (letter) {
    case 'C': case '0': return -3;
    case 'N': case 'F': return -4;
    case 'D': return 8;
    case 'L': return 1;
    case 'M': case 'G': case 'P': return vfp ? 4 : 10;
    case 'B': return vfp ? 8 : 10;
    case 'T': case 'Y': case 'O': case '@': return 8;
    case '+': case 'I': return 4;
    case 'E': return -2;
    default: return -1;
  }
}

}  // namespace

uint32_t ExtendedBaseWidth(TXBDBFType t) {
  switch (t) {
    case dbftS1: case dbftS1_N: case dbftU1: case dbftU1_N: case dbftU1_NB: return 1;
    case dbftS2: case dbftS2_N: case dbftU2: case dbftU2_N: case dbftU2_NB: return 2;
    case dbftS4: case dbftS4_N: case dbftU4: case dbftU4_N: case dbftU4_NB:
    case dbftR4: case dbftR4_N: case dbftR4_NB: case dbftDate: case dbftDate_N:
    case dbftDate_NB: case dbftTime: case dbftTime_N: case dbftTime_NB: return 4;
    case dbftR6: case dbftR6_N: case dbftR6_NB: case dbftD3: case dbftD3_N: case dbftD3_NB:
      return 6;
    case dbftS8: case dbftS8_N: case dbftR8: case dbftR8_N: case dbftR8_NB: case dbftD1:
    case dbftD1_N: case dbftD1_NB: case dbftD2: case dbftD2_N: case dbftD2_NB:
    case dbftCurrency: case dbftCurrency_N: case dbftCurrency_NB: return 8;
    case dbftR10: case dbftR10_N: return 10;
    case dbftBCD: return 34;
    default: return 0;
  }
}

bool IsNullByteType(TXBDBFType t) {
  switch (t) {
    case dbftS1_N: case dbftU1_N: case dbftS2_N: case dbftU2_N: case dbftS4_N: case dbftU4_N:
    case dbftS8_N: case dbftR4_N: case dbftR6_N: case dbftR8_N: case dbftR10_N: case dbftD1_N:
    case dbftD2_N: case dbftString_N: case dbftCurrency_N: case dbftDate_N: case dbftTime_N:
    case dbftD3_N: return true;
    default: return false;
  }
}

bool IsPresenceBitType(TXBDBFType t) { return t >= dbftU1_NB && t <= dbftD3_NB; }

bool IsLobExtendedType(TXBDBFType t) {
  return (t >= dbftClob && t <= dbftFmtMemo) || (t >= dbftClob_NB && t <= dbftFmtMemo_NB) ||
         t == dbftDBFDataSet || t == dbftDBFDataSet_NB;
}

uint32_t TXBDBFFieldDef::GetStorageSize() const {
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  const int size = LetterStorageSize(Getfield_type(), v);
  if (size == -1) throw Exception("Field_type incarect!");
  if (size == -3) return len_;
  if (size == -4) return len_ & 0xFF;
  if (size >= 0) return static_cast<uint32_t>(size);
  const TXBDBFType t = Getextend_type();
  if (t == dbftUndefined || t > dbftDBFDataSet_NB) throw Exception("Extend_type incarect!");
  switch (t) {
    case dbftString: return len_ + 2u;
    case dbftString_N: return len_ + 3u;
    case dbftFixedChar: return len_ + 1u;
    // The value is kept whole: a 4-byte byte length, the characters, two zeros.
    case dbftWideString: return 2u * len_ + 6u;
    case dbftClob: case dbftBlob: case dbftGraphic: case dbftFmtMemo: case dbftDBFDataSet:
      return v == xVisualFoxPro ? 4 : 10;
    case dbftClob_NB: case dbftBlob_NB: case dbftGraphic_NB: case dbftFmtMemo_NB:
    case dbftDBFDataSet_NB: return 4;
    default: return ExtendedBaseWidth(t) + (IsNullByteType(t) ? 1 : 0);
  }
}

void TXBDBFFieldDef::FillDescriptorSizes() {
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  const bool vfp = v == xVisualFoxPro;
  auto put = [this](int len, int dec) {
    descriptor_.SetLength(static_cast<uint8_t>(len));
    descriptor_.SetDecimals(static_cast<uint8_t>(dec));
  };
  switch (Getfield_type()) {
    case 'C': case '0': descriptor_.SetLength16(len_); break;
    case 'N': case 'F': case 'Y': put(len_ & 0xFF, dec_ & 0xFF); break;
    case 'D': put(8, 0); break;
    case 'L': put(1, 0); break;
    case 'M': case 'B': case 'G': case 'P': put(vfp ? 0 : 10, 0); break;
    case 'T': case '+': case 'I': case 'O': case '@': put(0, 0); break;
    case 'E': {
      const TXBDBFType t = Getextend_type();
      if (t >= dbftString && t <= dbftWideString) {
        descriptor_.SetLength16(len_);
      } else if (t == dbftCurrency_N || t == dbftBCD || t == dbftCurrency_NB) {
        put(len_ & 0xFF, dec_ & 0xFF);
      } else {
        put(0, 0);
      }
      break;
    }
    default: throw Exception("Field_type incarect!");
  }
}

bool TXBDBFFieldDef::NeedsLobFile() const {
  const xBaseVersion v = collection_ ? collection_->GetVersion() : descriptor_.GetVersion();
  switch (Getfield_type()) {
    case 'M': return true;
    case 'P': return v == xFoxPro || v == xVisualFoxPro;
    case 'G': return v == xFoxPro || v == xVisualFoxPro || v == xBaseV || v == xBaseVII;
    case 'B': return v == xBaseV || v == xBaseVII;
    case 'E': return IsLobExtendedType(Getextend_type());
    default: return false;
  }
}

void TXBDBFFieldDef::AssignTo(TXBDBFFieldDef& dest) const {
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
  dest.nested_->Assign(*nested_);
}

bool TXBDBFFieldDef::IsEqual(const TXBDBFFieldDef& other) const {
  return GetName() == other.GetName() && nested_->IsEqual(*other.nested_);
}

// --- TXBDBFFieldDefs ------------------------------------------------------

TXBDBFFieldDefs::TXBDBFFieldDefs(xBaseVersion version, TXBDBFFieldDef* owner)
    : version_(version), owner_(owner) {}

TXBDBFFieldDefs::~TXBDBFFieldDefs() = default;

TXBDBFFieldDef& TXBDBFFieldDefs::Items(int index) {
  if (index < 0 || index >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *items_[index];
}

const TXBDBFFieldDef& TXBDBFFieldDefs::Items(int index) const {
  return const_cast<TXBDBFFieldDefs*>(this)->Items(index);
}

TXBDBFFieldDef& TXBDBFFieldDefs::Add() {
  items_.push_back(std::make_unique<TXBDBFFieldDef>(this));
  return *items_.back();
}

void TXBDBFFieldDefs::Delete(int index) {
  Items(index);
  items_.erase(items_.begin() + index);
}

void TXBDBFFieldDefs::Clear() { items_.clear(); }

int TXBDBFFieldDefs::IndexOf(const TXBDBFFieldDef* def) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].get() == def) return i;
  }
  return -1;
}

void TXBDBFFieldDefs::Assign(const TXBDBFFieldDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) {
    TXBDBFFieldDef& copy = Add();
    item->AssignTo(copy);
    copy.FieldFlag().SetFieldFlag(item->FieldFlag().GetFieldFlag());
  }
}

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
    if (TXBDBFFieldDef* found = item->DBFFieldDefs().FindByName(name)) return found;
  }
  return nullptr;
}

bool TXBDBFFieldDefs::IsEqual(const TXBDBFFieldDefs& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (!items_[i]->IsEqual(*other.items_[i])) return false;
  }
  return true;
}
