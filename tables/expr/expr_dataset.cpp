// Reading the fields of a data set for the expression language.
#include "tables/expr/expr_dataset.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/db/native_values.h"
#include "tables/format/field_defs.h"

namespace {

// Puts the data set's trimming back when a key-mode read ends, also on errors.
class TrimRestore {
 public:
  // When active, the constructor turns trimming off and keeps the old setting in old_; the
  // destructor hands that setting back, so a read that throws still restores it.
  TrimRestore(const xb::ExprDataSetFields::TrimHook& hook, bool active)
      : hook_(hook), active_(active) {
    if (active_) old_ = hook_(false);
  }
  ~TrimRestore() {
    if (active_) hook_(old_);
  }
  TrimRestore(const TrimRestore&) = delete;
  TrimRestore& operator=(const TrimRestore&) = delete;

 private:
  // Refers to the caller's hook, which must outlive this object.
  const xb::ExprDataSetFields::TrimHook& hook_;
  bool active_;
  bool old_ = false;
};

// The length of the text in `data` (`size` bytes, the last a NUL) up to its
// first NUL, eight bytes at a time: the texts are short, a call to strlen
// cost more than the search.
size_t TextLength(const char* data, size_t size) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t n = 0;
  // Whole 8-byte words are scanned while they fit; the bytes after them are searched one by one,
  // and that search stops at the last byte because the caller writes a NUL there.
  for (; n + 8 <= size; n += 8) {
    uint64_t x;
    std::memcpy(&x, data + n, 8);
    // 0x80 in each NUL byte (exact: no carry crosses a byte).
    const uint64_t nul = ~(((x & kLow7) + kLow7) | x | kLow7);
    if (nul != 0) {
      // On little-endian the first byte in memory is the lowest, so trailing zero bits count it.
      // Example: a NUL at byte 2 sets bit 23, and 23 / 8 = 2.
      return n + size_t(std::endian::native == std::endian::little ? std::countr_zero(nul)
                                                                   : std::countl_zero(nul)) /
                     8;
    }
  }
  while (data[n] != '\0') ++n;
  return n;
}

}  // namespace

xb::ExprDataSetFields::ExprDataSetFields(TDataSet* data_set, MetricsHook metrics, TrimHook trim)
    : data_set_(data_set), metrics_(std::move(metrics)), trim_(std::move(trim)) {}

std::string xb::ExprDataSetFields::ComponentName() const { return data_set_->Name(); }

// Indexes are positions in fields_, given out in order of first lookup. A field that is found
// again gets its old index, and an unknown name gets -1.
int xb::ExprDataSetFields::FindField(std::string_view upper_name) const {
  TField* field = data_set_->FindField(std::string(upper_name));
  if (!field) return -1;
  for (size_t k = 0; k < fields_.size(); ++k)
    if (fields_[k] == field) return static_cast<int>(k);
  fields_.push_back(field);
  return static_cast<int>(fields_.size() - 1);
}

TFieldType xb::ExprDataSetFields::FieldType(int field) const { return Field(field)->DataType(); }

int xb::ExprDataSetFields::FieldSize(int field) const { return Field(field)->Size(); }

xb::ExprDataSetFields::Metrics xb::ExprDataSetFields::MetricsOf(int field) const {
  // Without a hook, length and width are the field's Size and decimals stay 0.
  if (metrics_) return metrics_(Field(field));
  Metrics m;
  m.len = m.width = Field(field)->Size();
  return m;
}

xb::ExprDataSetFields::Metrics xb::ExprDataSetFields::TableFieldMetrics(TField* field) {
  Metrics m;
  // Only a data field's Tag holds its definition.
  const auto* def = field->FieldKind() == fkData
                        ? reinterpret_cast<const TXBDBFFieldDef*>(field->Tag())
                        : nullptr;
  if (!def) {
    m.len = m.width = field->Size();
    return m;
  }
  m.len = def->Getlen();
  m.dec = def->Getdec();
  // A RecordWidth of 0 falls back to the definition's length.
  m.width = def->RecordWidth ? static_cast<int>(def->RecordWidth) : m.len;
  return m;
}

int xb::ExprDataSetFields::FieldLen(int field) const { return MetricsOf(field).len; }
int xb::ExprDataSetFields::FieldDec(int field) const { return MetricsOf(field).dec; }
int xb::ExprDataSetFields::FieldWidth(int field) const { return MetricsOf(field).width; }
void xb::ExprDataSetFields::FieldMetrics(int field, int& len, int& dec, int& width) const {
  const Metrics m = MetricsOf(field);
  len = m.len;
  dec = m.dec;
  width = m.width;
}

bool xb::ExprDataSetFields::FieldIsNull(int field) { return Field(field)->IsNull(); }

void xb::ExprDataSetFields::WriteField(int field, const ExprValue& value) {
  Field(field)->SetAsVariant(ExprToVariant(value));
}

void xb::ExprDataSetFields::ReadField(int field, bool untrimmed, ExprValue& out) {
  // Trimming is switched off only for untrimmed reads, and only when a trim hook was given.
  TrimRestore restore(trim_, untrimmed && static_cast<bool>(trim_));
  ReadNative(Field(field), out);
}

void xb::ExprDataSetFields::ReadNative(TField* field, ExprValue& out) {
  const TFieldType type = field->DataType();
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      // One byte beyond DataSize is kept for a NUL, which is written after GetData so that
      // TextLength always finds an end.
      buffer_.resize(static_cast<size_t>(field->DataSize()) + 1);
      if (!field->GetData(buffer_.data())) {
        out.SetNull();
        return;
      }
      buffer_.back() = '\0';
      out.SetText(std::string_view(buffer_.data(), TextLength(buffer_.data(), buffer_.size())));
      return;
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      break;
    // Types outside both lists are read through the variant path.
    default:
      if (field->IsNull())
        out.SetNull();
      else
        ExprFromVariant(field->AsVariant(), out);
      return;
  }
  // Eight zeroed, aligned bytes hold the largest native value read below; each type copies only
  // its own size out of them.
  alignas(8) unsigned char raw[8] = {};
  if (!field->GetData(raw)) {
    out.SetNull();
    return;
  }
  auto as = [&raw](auto v) {
    std::memcpy(&v, raw, sizeof v);
    return v;
  };
  switch (type) {
    case ftSmallint:
      out.SetInt(as(NativeSmallint{}), ExprIntType::kI16);
      return;
    case ftWord:
      out.SetInt(as(NativeWord{}), ExprIntType::kU16);
      return;
    case ftInteger:
    case ftAutoInc:
      out.SetInt(as(NativeInteger{}), ExprIntType::kI32);
      return;
    case ftLargeint:
      out.SetInt(as(NativeLargeint{}), ExprIntType::kI64);
      return;
    case ftBoolean:
      out.SetBool(as(NativeBoolean{}) != 0);
      return;
    case ftFloat:
      out.SetFloat(as(NativeFloat{}));
      return;
    case ftCurrency:
      // Currency is kept as a scaled integer, rounded to nearest: 12.3456 becomes 123456.
      out.SetCurrency(std::llround(as(NativeCurrency{}) * 10000.0));
      return;
    case ftDate:
      out.SetDateTime(NativeDateToDateTime(as(NativeDate{})));
      return;
    case ftTime:
      out.SetDateTime(NativeTimeToDateTime(as(NativeTime{})));
      return;
    // Only ftDateTime reaches here, as the first switch lets no other type through.
    default:
      out.SetDateTime(NativeToDateTime(as(NativeDateTime{})));
      return;
  }
}
