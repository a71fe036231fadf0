/*
 * Defines field definitions, the typed field objects of a data set, and the conversions between
 * their values and native record bytes. TFieldDefs owns its TFieldDef entries, and
 * TFieldDef::CreateField builds a field of the matching class through CreateFieldOfType and hands
 * it to the data set. Each typed setter encodes its value into a zeroed buffer of DataSize()+1
 * bytes and passes it to SetData, which checks the data set's state and read-only rules before the
 * data set stores it. Getters read through GetData, whose false result means null and becomes
 * empty text, zero or a Null variant. Conversions a class does not override fall to TField
 * versions that raise an access error.
 */
#include "platform/db/fields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/dataset.h"
#include "platform/db/native_values.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"

namespace {

// Every field-level failure goes through here as EDatabaseError; being [[noreturn]], callers need
// no return value after it.
[[noreturn]] void FieldError(const std::string& message) { throw EDatabaseError(message); }

// A zeroed scratch buffer; small sizes (most fields) stay on the stack.
class ScratchBuffer {
 public:
  // Buffers larger than 320 bytes go to heap_. Either way every byte starts at zero, so the parts
  // of a native value that are not written, such as string tails, are stored as zeros.
  explicit ScratchBuffer(size_t size) : size_(size) {
    if (size > sizeof local_)
      heap_.assign(size, 0);
    else
      std::memset(local_, 0, size);
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  char* data() { return size_ > sizeof local_ ? heap_.data() : local_; }
  size_t size() const { return size_; }
  // The spare last byte. NativeBuffer always adds one, so size_ is at least 1 there.
  char& back() { return data()[size_ - 1]; }

 private:
  size_t size_;
  char local_[320];
  std::vector<char> heap_;
};

// A zeroed native buffer of a field's data size (plus one spare byte).
ScratchBuffer NativeBuffer(const TField& field) {
  // Returned by value although copying is deleted, which C++17 guaranteed elision of the prvalue
  // allows. The extra byte lets string reads zero-terminate a value of full length.
  return ScratchBuffer(static_cast<size_t>(field.DataSize()) + 1);
}

// Load and StoreInto go through memcpy so native values can sit at any alignment in a byte buffer.
// StoreInto writes from the start and leaves the rest zero.
template <typename T>
T Load(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void StoreInto(ScratchBuffer& buffer, T value) {
  std::memcpy(buffer.data(), &value, sizeof value);
}

}  // namespace

// ---------------------------------------------------------------- TFieldDef

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required,
                     int field_no)
    : owner_(owner),
      name_(std::move(name)),
      data_type_(type),
      size_(size),
      required_(required),
      field_no_(field_no) {}

TFieldDef::~TFieldDef() = default;

// A linear search of the owning list by identity; -1 when this definition is not in it.
int TFieldDef::Index() const {
  for (int i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i;
  return -1;
}

TFieldDefs& TFieldDef::ChildDefs() {
  // Children are created on first access. They share the owner's data set and name this definition
  // as their parent.
  if (!children_) children_ = std::make_unique<TFieldDefs>(owner_->DataSet(), this);
  return *children_;
}

// False both before ChildDefs has been called and when the child list is empty.
bool TFieldDef::HasChildDefs() const { return children_ && children_->Count() > 0; }

TFieldDef* TFieldDef::ParentDef() const { return owner_->ParentDef(); }

TField* TFieldDef::CreateField(TDataSet* data_set) const {
  // Types with no field class, such as ftUnknown or ftGuid, come back null and end here with an
  // error.
  std::unique_ptr<TField> field = CreateFieldOfType(data_type_);
  if (!field) FieldError("Field '" + name_ + "' is of an unknown type");
  field->SetFieldName(name_);
  field->SetSize(size_);
  field->SetRequired(required_);
  field->SetReadOnly(read_only_);
  // field_no_ carries the definition's 1-based number from TFieldDefs::Add.
  field->field_no_ = field_no_;
  // A definition's precision of a float column is its count of decimals, not the
  // significant digits of the field's text: the field keeps its default of 15,
  // so an N(8,2) value 1.25 reads "1.25" and 98.7 in N(10,1) reads "98.7".
  if (precision_ > 0) {
    // The dynamic_cast gives the precision only to TBCDField, which both ftBCD and ftFMTBcd
    // create.
    if (auto* f = dynamic_cast<TBCDField*>(field.get())) f->SetPrecision(precision_);
  }
  // Ownership of the new field passes to the data set. The pointer returned is whatever AddField
  // gives back.
  return data_set->AddField(std::move(field));
}

// --------------------------------------------------------------- TFieldDefs

TFieldDefs::TFieldDefs(TDataSet* data_set, TFieldDef* parent)
    : data_set_(data_set), parent_(parent) {}
TFieldDefs::~TFieldDefs() = default;

// A blank definition: empty name, ftUnknown, size 0, not required. CreateField on it as it stands
// fails with the unknown-type error.
TFieldDef* TFieldDefs::AddFieldDef() { return Add(std::string(), ftUnknown, 0, false); }

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  // Field numbers are 1-based positions at the time of adding, so the third Add gives 3. Clear
  // empties the list, so numbering restarts at 1.
  items_.push_back(std::make_unique<TFieldDef>(this, name, type, size, required, Count() + 1));
  return items_.back().get();
}

void TFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

TFieldDef* TFieldDefs::Items(int index) const {
  // An out-of-range index raises EListError rather than returning null.
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[index].get();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (xb::EqualsIgnoreAsciiCase(items_[i]->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  // Never returns null. With a data set, its DatabaseError reports the missing field, and
  // FieldError still throws if that returns.
  TFieldDef* def = FindDef(name);
  if (!def) {
    if (data_set_) data_set_->DatabaseError("Field '" + name + "' not found");
    FieldError("Field '" + name + "' not found");
  }
  return def;
}

// ------------------------------------------------------------------- TField

TField::TField(TFieldType type) : data_type_(type) {}

TField::~TField() = default;

std::string TField::FullName() const {
  // Fields of a nested data set are named through the parent data-set field, recursively: field
  // Amount under field Orders gives "Orders.Amount".
  if (data_set_ && data_set_->DataSetField())
    return data_set_->DataSetField()->FullName() + "." + field_name_;
  return field_name_;
}

int TField::Index() const { return data_set_ ? data_set_->Fields().IndexOf(this) : -1; }

// An index outside 0..count-1 moves the field to the end: with three fields, SetIndex(7) puts it
// at 2. Erasing first and then inserting at the clamped index still lands there, because index is
// at most count-1, the size after the erase.
void TField::SetIndex(int index) {
  if (!data_set_) return;
  std::vector<TField*>& list = data_set_->fields_.list_;
  const int from = Index();
  if (index < 0 || index >= static_cast<int>(list.size()))
    index = static_cast<int>(list.size()) - 1;
  // A field missing from its data set's list, or already in place, is left alone and no event is
  // sent.
  if (from < 0 || from == index) return;
  list.erase(list.begin() + from);
  list.insert(list.begin() + index, this);
  data_set_->DataEvent(deFieldListChange, 0);
}

void TField::AccessError(const char* type_name) const {
  FieldError("Cannot access field '" + DisplayName() + "' as type " + type_name);
}

int32_t TField::CheckedInt32(int64_t value) const {
  // Narrows 64-bit values for the AsInteger getters. 3000000000 raises the range error instead of
  // wrapping.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    FieldError(std::to_string(value) + " is not a valid value for field '" + DisplayName() +
               "'. The allowed range is -2147483648 to 2147483647");
  return static_cast<int32_t>(value);
}

// A field is null exactly when GetData reports no data. Passing nullptr asks only whether data
// exists and copies nothing.
bool TField::GetIsNull() const { return !GetData(nullptr); }

bool TField::GetData(void* buffer, bool native_format) const {
  // While OnValidate runs, reads come from the buffer being validated instead of the record, so
  // the handler sees the value about to be stored.
  if (!data_set_ || validating_) return GetDataAside(buffer);
  return data_set_->GetFieldData(const_cast<TField*>(this), buffer, native_format);
}

// Without a data set, and while OnValidate reads the value being stored.
bool TField::GetDataAside(void* buffer) const {
  if (!data_set_) FieldError("Field '" + DisplayName() + "' has no dataset");
  // A pending value of nullptr reads as null. Otherwise DataSize bytes are copied, so the caller's
  // buffer must hold at least that many.
  if (!validating_buffer_) return false;
  if (buffer) std::memcpy(buffer, validating_buffer_, static_cast<size_t>(DataSize()));
  return true;
}

void TField::CheckWritable() const {
  if (!data_set_) FieldError("Field '" + DisplayName() + "' has no dataset");
  const TDataSetState state = data_set_->State();
  // Writes are allowed only in the listed states. Any other state is reported through the data
  // set's DatabaseError.
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsFilter:
    case dsCalcFields:
    case dsInternalCalc:
    case dsNewValue:
      break;
    default:
      data_set_->DatabaseError("Dataset not in edit or insert mode");
  }
  // Read-only fields can still be set while building keys, filters or calculated values. In
  // dsEdit, dsInsert and dsNewValue they raise.
  if (read_only_ && state != dsSetKey && state != dsFilter && state != dsCalcFields &&
      state != dsInternalCalc)
    FieldError("Field '" + DisplayName() + "' cannot be modified");
}

void TField::SetData(const void* buffer, bool native_format) {
  CheckWritable();
  // Every typed setter ends here after building its native buffer; the data set does the actual
  // store.
  data_set_->SetFieldData(this, buffer, native_format);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // Both flags are cleared on the normal path and the exceptional one, so a handler that throws
  // does not leave later reads pointed at a stale buffer. The exception then goes on to the
  // caller.
  validating_ = true;
  validating_buffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    validating_buffer_ = nullptr;
    throw;
  }
  validating_ = false;
  validating_buffer_ = nullptr;
}

void TField::NotifyChanged() {
  // The field's address travels as the event's info value, so listeners can tell which field
  // changed.
  data_set_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

Variant TField::OldValue() const {
  // These three read the field through the data set in another state. Which record image each
  // state yields is decided by GetStateFieldValue.
  return data_set_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}
Variant TField::NewValue() const {
  return data_set_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}
Variant TField::CurValue() const {
  return data_set_->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

bool TField::ClearedForBlank(const std::string& trimmed) {
  // Shared by the text setters: blank text after trimming clears the field instead of failing to
  // parse, so "  " stores null in an integer field.
  if (!trimmed.empty()) return false;
  Clear();
  return true;
}

double TField::ParseFloatText(const std::string& value, const std::string& trimmed) const {
  double number = 0;
  // Parsing uses the trimmed copy, but the error quotes the text exactly as the caller gave it.
  if (!TryStrToFloat(trimmed, number))
    FieldError("'" + value + "' is not a valid floating point value for field '" + DisplayName() +
               "'");
  return number;
}

void TField::SetAsVariant(const Variant& value) {
  // Empty or null variants clear a field of any type. Only other values reach the type's
  // SetVarValue.
  if (value.IsEmptyOrNull()) {
    Clear();
    return;
  }
  SetVarValue(value);
}

// Base versions for conversions a field class does not override. Each raises "Cannot access field
// 'X' as type T" through AccessError.
std::string TField::GetAsString() const { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
int64_t TField::GetAsCurrency() const { AccessError("Currency"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetAsStringImpl(const std::string&) { AccessError("String"); }
void TField::SetAsIntegerImpl(int32_t) { AccessError("Integer"); }
void TField::SetAsFloatImpl(double) { AccessError("Float"); }
void TField::SetAsCurrencyImpl(int64_t) { AccessError("Currency"); }
void TField::SetAsBooleanImpl(bool) { AccessError("Boolean"); }
void TField::SetAsDateTimeImpl(TDateTime) { AccessError("DateTime"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ------------------------------------------------------------- TStringField

TStringField::TStringField(TFieldType type) : TField(type) { SetSize(20); }

// Reads into a buffer one byte longer than the data and zeroes that byte, so the text ends at the
// first zero or at the buffer's end. Transliteration writes into a buffer twice that size plus
// one. Translate is given false here and true in SetAsStringImpl.
bool TStringField::GetValue(std::string& value) const {
  ScratchBuffer raw = NativeBuffer(*this);
  if (!GetData(raw.data())) return false;
  raw.back() = 0;
  if (transliterate_) {
    ScratchBuffer translated(raw.size() * 2 + 1);
    DataSet()->Translate(raw.data(), translated.data(), false);
    value.assign(translated.data());
  } else {
    value.assign(raw.data());
  }
  return true;
}

std::string TStringField::GetAsString() const {
  std::string value;
  // A null string field reads as an empty string, not an error.
  return GetValue(value) ? value : std::string();
}

int32_t TStringField::GetAsInteger() const { return CheckedInt32(GetAsLargeInt()); }

int64_t TStringField::GetAsLargeInt() const {
  // Blank or null text reads as 0; any other text must parse as a 64-bit integer. GetAsInteger
  // narrows afterwards, so "5000000000" passes here but fails there.
  const std::string text(xb::Trim(GetAsString()));
  return text.empty() ? 0 : StrToInt64(text);
}

double TStringField::GetAsFloat() const {
  const std::string text(xb::Trim(GetAsString()));
  return text.empty() ? 0 : StrToFloat(text);
}

bool TStringField::GetAsBoolean() const {
  const std::string text = GetAsString();
  // There is no trimming here: "yes" and "Y" are true, while " yes" and "1" are false.
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

TDateTime TStringField::GetAsDateTime() const {
  const std::string text(xb::Trim(GetAsString()));
  return text.empty() ? 0 : StrToDateTime(text);
}

Variant TStringField::GetAsVariant() const {
  std::string value;
  // Unlike GetAsString, null comes back as a Null variant.
  return GetValue(value) ? Variant(value) : Variant::Null();
}

void TStringField::SetAsStringImpl(const std::string& value) {
  ScratchBuffer raw = NativeBuffer(*this);
  // At most Size characters, cut at an embedded zero byte.
  const size_t length = std::min(std::strlen(value.c_str()), static_cast<size_t>(Size()));
  // For example, Size 20 and a 25-character value store the first 20 characters. Shorter text ends
  // at the zeroed bytes that follow it.
  if (transliterate_) {
    std::vector<char> source(value.c_str(), value.c_str() + length);
    source.push_back(0);
    std::vector<char> translated(length * 2 + 1, 0);
    DataSet()->Translate(source.data(), translated.data(), true);
    // strncpy stops at the translated text's zero and never writes past Size bytes, so the spare
    // byte stays zero.
    std::strncpy(raw.data(), translated.data(), static_cast<size_t>(Size()));
  } else {
    std::memcpy(raw.data(), value.data(), length);
  }
  SetData(raw.data());
}

void TStringField::SetAsIntegerImpl(int32_t value) { SetAsStringImpl(std::to_string(value)); }
void TStringField::SetAsLargeIntImpl(int64_t value) { SetAsStringImpl(std::to_string(value)); }
void TStringField::SetAsFloatImpl(double value) { SetAsStringImpl(FloatToStr(value)); }
// Other types are stored as their text. True becomes "T", which GetAsBoolean reads back as true.
void TStringField::SetAsBooleanImpl(bool value) { SetAsStringImpl(value ? "T" : "F"); }
void TStringField::SetAsDateTimeImpl(TDateTime value) { SetAsStringImpl(DateTimeToStr(value)); }
void TStringField::SetVarValue(const Variant& value) { SetAsStringImpl(value.AsString()); }

// --------------------------------------------------------- TWideStringField

TWideStringField::TWideStringField() : TField(ftWideString) { SetSize(20); }

std::u16string TWideStringField::AsWideString() const {
  ScratchBuffer raw = NativeBuffer(*this);
  if (!GetData(raw.data())) return std::u16string();
  // Native layout is a 4-byte count of bytes followed by UTF-16 code units. The count is clamped
  // to 2*Size and halved, so a stored 11 yields 5 characters.
  uint32_t bytes = Load<uint32_t>(raw.data());
  bytes = std::min<uint32_t>(bytes, static_cast<uint32_t>(2 * Size()));
  std::u16string value(bytes / 2, u'\0');
  std::memcpy(value.data(), raw.data() + 4, value.size() * 2);
  return value;
}

void TWideStringField::SetAsWideString(const std::u16string& value) {
  ScratchBuffer raw = NativeBuffer(*this);
  // Writes truncate to Size code units: 25 units into a 20-character field store 20 of them,
  // recorded as 40 bytes.
  const size_t chars = std::min(value.size(), static_cast<size_t>(Size()));
  const uint32_t bytes = static_cast<uint32_t>(chars * 2);
  std::memcpy(raw.data(), &bytes, 4);
  std::memcpy(raw.data() + 4, value.data(), bytes);
  SetData(raw.data());
}

// The text forms convert between UTF-16 and the Windows-1252 code page.
std::string TWideStringField::GetAsString() const { return Utf16ToCp1252(AsWideString()); }

Variant TWideStringField::GetAsVariant() const {
  // The null check and the value come from two separate reads of the field.
  return IsNull() ? Variant::Null() : Variant(AsWideString());
}

void TWideStringField::SetAsStringImpl(const std::string& value) {
  SetAsWideString(Cp1252ToUtf16(value));
}
void TWideStringField::SetVarValue(const Variant& value) { SetAsWideString(value.AsWideString()); }

// ------------------------------------------------------- numeric fields

TNumericField::TNumericField(TFieldType type) : TField(type) { SetAlignment(taRightJustify); }

namespace {

// One row per integer type: native byte size, allowed range, and default display width in
// characters.
struct IntegerRange {
  TFieldType type;
  int size;
  int64_t min, max;
  int width;
};

constexpr IntegerRange kIntegerRanges[] = {
    {ftSmallint, 2, -32768, 32767, 6},
    {ftWord, 2, 0, 65535, 5},
    {ftInteger, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 11},
    {ftAutoInc, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 11},
    {ftLargeint, 8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 15},
};

// Types not in the table fall back to the ftInteger row: 4 bytes, the 32-bit range, width 11.
const IntegerRange& RangeOf(TFieldType type) {
  for (const IntegerRange& r : kIntegerRanges)
    if (r.type == type) return r;
  return kIntegerRanges[2];
}

}  // namespace

// The allowed range is copied from the type's row at construction, and StoreValue checks against
// these members.
TIntegerField::TIntegerField(TFieldType type)
    : TNumericField(type), min_value_(RangeOf(type).min), max_value_(RangeOf(type).max) {}

int TIntegerField::DataSize() const { return RangeOf(DataType()).size; }
int TIntegerField::DefaultDisplayWidth() const { return RangeOf(DataType()).width; }

bool TIntegerField::GetValue(int64_t& value) const {
  // Eight zeroed bytes hold the widest type, Largeint. Narrower types are read from the start of
  // the buffer.
  char raw[8] = {};
  if (!GetData(raw)) return false;
  switch (DataType()) {
    case ftSmallint:
      value = Load<NativeSmallint>(raw);
      break;
    case ftWord:
      value = Load<NativeWord>(raw);
      break;
    case ftLargeint:
      value = Load<NativeLargeint>(raw);
      break;
    // The default case covers both ftInteger and ftAutoInc.
    default:
      value = Load<NativeInteger>(raw);
      break;
  }
  return true;
}

void TIntegerField::StoreValue(int64_t value) {
  // Values outside the range raise before anything is written: 70000 on a Word field reports
  // "allowed range is 0 to 65535".
  if (value < min_value_ || value > max_value_)
    FieldError(std::to_string(value) + " is not a valid value for field '" + DisplayName() +
               "'. The allowed range is " + std::to_string(min_value_) + " to " +
               std::to_string(max_value_));
  ScratchBuffer raw = NativeBuffer(*this);
  switch (DataType()) {
    case ftSmallint:
      StoreInto(raw, static_cast<NativeSmallint>(value));
      break;
    case ftWord:
      StoreInto(raw, static_cast<NativeWord>(value));
      break;
    case ftLargeint:
      StoreInto(raw, static_cast<NativeLargeint>(value));
      break;
    default:
      StoreInto(raw, static_cast<NativeInteger>(value));
      break;
  }
  SetData(raw.data());
}

std::string TIntegerField::GetAsString() const {
  int64_t value = 0;
  // Null reads as empty text here, and as 0 in the numeric getters below.
  return GetValue(value) ? std::to_string(value) : std::string();
}

int32_t TIntegerField::GetAsInteger() const { return CheckedInt32(GetAsLargeInt()); }

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t value = 0;
  return GetValue(value) ? value : 0;
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

// Currency counts units of 1/10000, so 12 becomes 120000.
int64_t TIntegerField::GetAsCurrency() const { return GetAsLargeInt() * 10000; }

bool TIntegerField::GetAsBoolean() const { return GetAsLargeInt() != 0; }

Variant TIntegerField::GetAsVariant() const {
  int64_t value = 0;
  if (!GetValue(value)) return Variant::Null();
  switch (DataType()) {
    case ftSmallint:
      return Variant(static_cast<short>(value));
    case ftWord:
      return Variant(static_cast<unsigned short>(value));
    case ftLargeint:
      return Variant(static_cast<long long>(value));
    default:
      return Variant(static_cast<int>(value));
  }
}

void TIntegerField::SetAsStringImpl(const std::string& value) {
  const std::string text(xb::Trim(value));
  if (ClearedForBlank(text)) return;
  int64_t number = 0;
  if (!TryStrToInt64(text, number))
    FieldError("'" + value + "' is not a valid integer value for field '" + DisplayName() + "'");
  StoreValue(number);
}

void TIntegerField::SetAsIntegerImpl(int32_t value) { StoreValue(value); }
void TIntegerField::SetAsLargeIntImpl(int64_t value) { StoreValue(value); }

void TIntegerField::SetAsFloatImpl(double value) {
  // The bound keeps the cast to int64 defined. NaN, infinities and magnitudes of 9.2e18 or more
  // are rejected first.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
    FieldError(FloatToStr(value) + " is not a valid value for field '" + DisplayName() + "'");
  // nearbyint rounds in the current mode. Under the default round-to-nearest-even, 2.5 stores 2
  // and 3.5 stores 4. StoreValue then checks the result against the range.
  StoreValue(static_cast<int64_t>(std::nearbyint(value)));
}

void TIntegerField::SetAsCurrencyImpl(int64_t units) {
  // Currency units become a double again: 25000 units is 2.5, which rounds to 2 as above.
  SetAsFloatImpl(static_cast<double>(units) / 10000.0);
}

void TIntegerField::SetAsBooleanImpl(bool value) { StoreValue(value ? 1 : 0); }

// Variants are converted with AsInt64 and then range-checked like any other value.
void TIntegerField::SetVarValue(const Variant& value) { StoreValue(value.AsInt64()); }

// --------------------------------------------------------------- TFloatField

TFloatField::TFloatField(TFieldType type) : TNumericField(type) {}

bool TFloatField::GetValue(double& value) const {
  char raw[8] = {};
  if (!GetData(raw)) return false;
  value = Load<NativeFloat>(raw);
  return true;
}

std::string TFloatField::GetAsString() const {
  double value = 0;
  // The text uses precision_ significant digits, 15 unless it is changed.
  return GetValue(value) ? FloatToStrG(value, precision_) : std::string();
}

int32_t TFloatField::GetAsInteger() const { return CheckedInt32(GetAsLargeInt()); }

int64_t TFloatField::GetAsLargeInt() const {
  const double value = GetAsFloat();
  // This is the same guard as in TIntegerField::SetAsFloatImpl, and it keeps the int64 cast
  // defined.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
    FieldError(FloatToStr(value) + " is not a valid value for field '" + DisplayName() + "'");
  return static_cast<int64_t>(std::nearbyint(value));
}

double TFloatField::GetAsFloat() const {
  double value = 0;
  return GetValue(value) ? value : 0;
}

int64_t TFloatField::GetAsCurrency() const {
  return Variant::CurrencyFromDouble(GetAsFloat()).AsCurrency();
}

// Any nonzero value, NaN included, reads as true.
bool TFloatField::GetAsBoolean() const { return GetAsFloat() != 0; }

Variant TFloatField::GetAsVariant() const {
  double value = 0;
  return GetValue(value) ? Variant(value) : Variant::Null();
}

void TFloatField::SetAsStringImpl(const std::string& value) {
  const std::string text(xb::Trim(value));
  if (ClearedForBlank(text)) return;
  SetAsFloatImpl(ParseFloatText(value, text));
}

void TFloatField::SetAsFloatImpl(double value) {
  // Non-finite values are rejected. Finite ones are stored as NativeFloat without a range check.
  if (!std::isfinite(value))
    FieldError(FloatToStr(value) + " is not a valid value for field '" + DisplayName() + "'");
  ScratchBuffer raw = NativeBuffer(*this);
  StoreInto(raw, static_cast<NativeFloat>(value));
  SetData(raw.data());
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloatImpl(value.AsFloat()); }

Variant TCurrencyField::GetAsVariant() const {
  double value = 0;
  // The value is stored as a float; only the variant form is turned into currency.
  return GetValue(value) ? Variant::CurrencyFromDouble(value) : Variant::Null();
}

// ----------------------------------------------------------------- TBCDField

TBCDField::TBCDField() : TNumericField(ftBCD) { SetSize(4); }

namespace {

// Native BCD layout: raw[0] holds the digit count and raw[1] the flags. In the flags, the top bit
// marks a negative value, the next bit marks a present value, and the low six bits count the
// decimal places. Digits follow from raw[2], two per byte, high nibble first.
constexpr uint8_t kBcdNegative = 0x80;
constexpr uint8_t kBcdPresent = 0x40;
constexpr uint8_t kBcdPlacesMask = 0x3F;

}  // namespace

bool TBCDField::GetValue(int64_t& units) const {
  uint8_t raw[kNativeBcdSize] = {};
  if (!GetData(raw)) return false;
  const int digits = std::min<int>(raw[0], 64);
  const int places = raw[1] & kBcdPlacesMask;
  // Work with 4 decimal places: drop the digits beyond, pad the ones missing.
  __int128 value = 0;
  // Reading rescales to 4 decimal places: digits past the fourth place are dropped, not rounded,
  // and missing places are padded. Digits 12345 with 2 places give 12345, padded to 1234500 units
  // (123.45). Seven digits 1234567 with 6 places read only 12345, which is 1.2345.
  for (int i = 0; i < digits - std::max(0, places - 4); ++i) {
    const uint8_t byte = raw[2 + i / 2];
    const int digit = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    // Nibbles above 9 read as the digit 0.
    value = value * 10 + (digit > 9 ? 0 : digit);
    // The check runs after each digit; __int128 holds any int64 times 10 plus 9, so nothing wraps
    // before it.
    if (value > static_cast<__int128>(std::numeric_limits<int64_t>::max()))
      FieldError("BCD overflow in field '" + DisplayName() + "'");
  }
  for (int p = places; p < 4; ++p) value *= 10;
  if (value > static_cast<__int128>(std::numeric_limits<int64_t>::max()))
    FieldError("BCD overflow in field '" + DisplayName() + "'");
  units = static_cast<int64_t>(value);
  // Negation stays in range because the magnitude was checked against the int64 maximum.
  if (raw[1] & kBcdNegative) units = -units;
  return true;
}

void TBCDField::SetAsCurrencyImpl(int64_t units) {
  uint8_t raw[kNativeBcdSize] = {};
  const bool negative = units < 0;
  // The magnitude is taken in unsigned arithmetic, so the most negative int64 is handled as well.
  std::string digits =
      std::to_string(negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units));
  // At least five digits keep one digit before the four places: 5 units become "00005", which is
  // 0.0005. 1234500 keeps its 7 digits and reads back as 123.4500.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  raw[0] = static_cast<uint8_t>(digits.size());
  // Written values always carry the present flag and exactly 4 places. Zero is never marked
  // negative.
  raw[1] = static_cast<uint8_t>((negative ? kBcdNegative : 0) | kBcdPresent | 4);
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t digit = static_cast<uint8_t>(digits[i] - '0');
    // Even positions fill the high nibble. The buffer starts zeroed, so OR-ing each digit in is
    // enough.
    raw[2 + i / 2] |= i % 2 == 0 ? static_cast<uint8_t>(digit << 4) : digit;
  }
  SetData(raw);
}

std::string TBCDField::GetAsString() const {
  int64_t units = 0;
  return GetValue(units) ? CurrToStr(units) : std::string();
}

int32_t TBCDField::GetAsInteger() const {
  return CheckedInt32(Variant::Currency(GetAsCurrency()).AsInt64());
}

// Units divided by 10000: 1234500 gives 123.45.
double TBCDField::GetAsFloat() const { return static_cast<double>(GetAsCurrency()) / 10000.0; }

int64_t TBCDField::GetAsCurrency() const {
  int64_t units = 0;
  return GetValue(units) ? units : 0;
}

Variant TBCDField::GetAsVariant() const {
  int64_t units = 0;
  return GetValue(units) ? Variant::Currency(units) : Variant::Null();
}

void TBCDField::SetAsStringImpl(const std::string& value) {
  const std::string text(xb::Trim(value));
  if (ClearedForBlank(text)) return;
  // Text goes through a double and then through currency units, so it is limited to 4 decimal
  // places.
  SetAsFloatImpl(ParseFloatText(value, text));
}

void TBCDField::SetAsFloatImpl(double value) {
  if (!std::isfinite(value))
    FieldError(FloatToStr(value) + " is not a valid value for field '" + DisplayName() + "'");
  SetAsCurrencyImpl(Variant::CurrencyFromDouble(value).AsCurrency());
}

void TBCDField::SetVarValue(const Variant& value) { SetAsCurrencyImpl(value.AsCurrency()); }

// ------------------------------------------------------------- TBooleanField

TBooleanField::TBooleanField() : TField(ftBoolean) {}

bool TBooleanField::GetValue(bool& value) const {
  // Any nonzero native value reads as true; writes store 1 or 0.
  NativeBoolean raw = 0;
  if (!GetData(&raw)) return false;
  value = raw != 0;
  return true;
}

std::string TBooleanField::GetAsString() const {
  bool value = false;
  if (!GetValue(value)) return std::string();
  return value ? "True" : "False";
}

bool TBooleanField::GetAsBoolean() const {
  bool value = false;
  return GetValue(value) && value;
}

Variant TBooleanField::GetAsVariant() const {
  bool value = false;
  return GetValue(value) ? Variant(value) : Variant::Null();
}

void TBooleanField::SetAsStringImpl(const std::string& value) {
  const std::string text(xb::Trim(value));
  if (ClearedForBlank(text)) return;
  // Only "True", "T", "False" and "F", in any ASCII case and after trimming, are accepted. Unlike
  // TStringField::GetAsBoolean, "Y" raises here.
  if (xb::EqualsIgnoreAsciiCase(text, "True") || xb::EqualsIgnoreAsciiCase(text, "T")) {
    SetAsBooleanImpl(true);
  } else if (xb::EqualsIgnoreAsciiCase(text, "False") || xb::EqualsIgnoreAsciiCase(text, "F")) {
    SetAsBooleanImpl(false);
  } else {
    FieldError("'" + value + "' is not a valid boolean value for field '" + DisplayName() + "'");
  }
}

void TBooleanField::SetAsBooleanImpl(bool value) {
  NativeBoolean raw = value ? 1 : 0;
  SetData(&raw);
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBooleanImpl(value.AsBoolean()); }

// ------------------------------------------------------------ TDateTimeField

TDateTimeField::TDateTimeField(TFieldType type) : TField(type) {}

// ftDateTime takes 8 native bytes, ftDate and ftTime take 4.
int TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

int TDateTimeField::DefaultDisplayWidth() const { return DataType() == ftDateTime ? 18 : 10; }

bool TDateTimeField::GetValue(TDateTime& value) const {
  char raw[8] = {};
  if (!GetData(raw)) return false;
  switch (DataType()) {
    case ftDate:
      // Each type has its own native form. The default case covers ftDateTime.
      value = NativeDateToDateTime(Load<NativeDate>(raw));
      break;
    case ftTime:
      value = NativeTimeToDateTime(Load<NativeTime>(raw));
      break;
    default:
      value = NativeToDateTime(Load<NativeDateTime>(raw));
      break;
  }
  return true;
}

std::string TDateTimeField::GetAsString() const {
  TDateTime value = 0;
  if (!GetValue(value)) return std::string();
  switch (DataType()) {
    case ftDate:
      return DateToStr(value);
    case ftTime:
      return TimeToStr(value);
    default:
      return DateTimeToStr(value);
  }
}

// The float is the TDateTime number itself, so noon on 31 December 1899 reads 1.5.
double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime value = 0;
  return GetValue(value) ? value : 0;
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime value = 0;
  return GetValue(value) ? Variant::Date(value) : Variant::Null();
}

void TDateTimeField::SetAsStringImpl(const std::string& value) {
  const std::string text(xb::Trim(value));
  if (ClearedForBlank(text)) return;
  TDateTime parsed = 0;
  switch (DataType()) {
    case ftDate:
      // A date or time that fails to parse raises EConvertError quoting the untrimmed text. Full
      // date-times rely on StrToDateTime for their errors.
      if (!TryStrToDate(text, parsed)) throw EConvertError("'" + value + "' is not a valid date");
      break;
    case ftTime:
      if (!TryStrToTime(text, parsed)) throw EConvertError("'" + value + "' is not a valid time");
      break;
    default:
      parsed = StrToDateTime(text);
      break;
  }
  SetAsDateTimeImpl(parsed);
}

void TDateTimeField::SetAsDateTimeImpl(TDateTime value) {
  // Written as a negated conjunction so that NaN, which fails every comparison, is rejected along
  // with out-of-range values.
  if (!(value >= kMinDateTime && value < kMaxDateTime + 1))
    FieldError("Invalid value for field '" + DisplayName() + "'");
  ScratchBuffer raw = NativeBuffer(*this);
  switch (DataType()) {
    case ftDate:
      StoreInto(raw, DateTimeToNativeDate(value));
      break;
    case ftTime:
      StoreInto(raw, DateTimeToNativeTime(value));
      break;
    default:
      StoreInto(raw, DateTimeToNative(value));
      break;
  }
  SetData(raw.data());
}

void TDateTimeField::SetVarValue(const Variant& value) { SetAsDateTimeImpl(value.AsDateTime()); }

// --------------------------------------------------------------- TBytesField

TBytesField::TBytesField(TFieldType type) : TField(type) { SetSize(16); }

std::string TBytesField::GetAsString() const {
  ScratchBuffer raw = NativeBuffer(*this);
  if (!GetData(raw.data())) return std::string();
  // VarBytes layout is a 2-byte length followed by the bytes; the length is clamped to Size.
  if (DataType() == ftVarBytes) {
    const uint16_t length =
        std::min<uint16_t>(Load<uint16_t>(raw.data()), static_cast<uint16_t>(Size()));
    return std::string(raw.data() + 2, length);
  }
  // Fixed bytes always return Size bytes, zeros included: "abc" stored in a 16-byte field reads
  // back as 16 bytes.
  return std::string(raw.data(), static_cast<size_t>(Size()));
}

Variant TBytesField::GetAsVariant() const {
  return IsNull() ? Variant::Null() : Variant(GetAsString());
}

void TBytesField::SetAsStringImpl(const std::string& value) {
  ScratchBuffer raw = NativeBuffer(*this);
  // Values longer than Size are cut. VarBytes records the kept length, while fixed bytes pad with
  // zeros.
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  if (DataType() == ftVarBytes) {
    const uint16_t stored = static_cast<uint16_t>(length);
    std::memcpy(raw.data(), &stored, 2);
    std::memcpy(raw.data() + 2, value.data(), length);
  } else {
    std::memcpy(raw.data(), value.data(), length);
  }
  SetData(raw.data());
}

void TBytesField::SetVarValue(const Variant& value) { SetAsStringImpl(value.AsString()); }

// ---------------------------------------------------------------- TBlobField

TBlobField::TBlobField(TFieldType type) : TField(type) {}

bool TBlobField::GetIsNull() const {
  // After a write through SetAsBytes, nullness is judged by the stream's size, so storing empty
  // bytes makes the field read as null. Before any such write, the data set decides.
  if (modified_) return BlobSize() == 0;
  return TField::GetIsNull();
}

int64_t TBlobField::BlobSize() const {
  // Opens a fresh read stream on every call; a missing stream counts as size 0.
  std::unique_ptr<TBlobStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream ? stream->GetSize() : 0;
}

std::string TBlobField::AsBytes() const {
  if (!DataSet()) FieldError("Field '" + DisplayName() + "' has no dataset");
  std::unique_ptr<TBlobStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!stream) return std::string();
  const int64_t size = stream->GetSize();
  // A negative size is treated as 0. The string is then shrunk to what Read returned, so a short
  // read yields fewer bytes.
  std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  stream->SetPosition(0);
  const int64_t got = bytes.empty() ? 0 : stream->Read(bytes.data(), size);
  if (got < 0) throw EReadError("Stream read error");
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

void TBlobField::SetAsBytes(const std::string& bytes) {
  // Applies the state and read-only rules that typed setters get through SetData.
  CheckWritable();
  std::unique_ptr<TBlobStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!stream) AccessError("Blob");
  // Old contents are truncated before writing, so empty bytes leave the blob empty.
  stream->SetSize(0);
  stream->SetPosition(0);
  if (!bytes.empty() && stream->Write(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                            static_cast<int64_t>(bytes.size()))
    throw EWriteError("Stream write error");
  modified_ = true;
  stream.reset();  // the stream hands its value to the data set when it goes
  // Blob writes bypass SetData, so the change event is sent here.
  NotifyChanged();
}

// The variant carries the blob's raw bytes as a string.
Variant TBlobField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(AsBytes()); }

void TBlobField::SetVarValue(const Variant& value) { SetAsBytes(value.AsString()); }

// ------------------------------------------------------------- TDataSetField

TDataSetField::TDataSetField() : TField(ftDataSet) {}

// ------------------------------------------------------------------- TFields

TField* TFields::operator[](int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return list_[index];
}

TField* TFields::FindField(const std::string& name) const {
  // Names compare ignoring ASCII case, and the first match wins. Unlike TFieldDefs::Find, an
  // unknown name gives nullptr rather than an error.
  for (TField* field : list_)
    if (xb::EqualsIgnoreAsciiCase(field->FieldName(), name)) return field;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  // Matches by pointer identity.
  for (int i = 0; i < Count(); ++i)
    if (list_[i] == field) return i;
  return -1;
}

// ------------------------------------------------------------ field factory

std::unique_ptr<TField> CreateFieldOfType(TFieldType type) {
  // Several types share a class: ftString and ftFixedChar, ftBCD and ftFMTBcd, and the blob and
  // memo families. ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftVariant, ftInterface,
  // ftIDispatch and ftGuid return nullptr, which TFieldDef::CreateField turns into an error.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return std::make_unique<TStringField>(type);
    case ftWideString:
      return std::make_unique<TWideStringField>();
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBCD:
    case ftFMTBcd:
      return std::make_unique<TBCDField>();
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
    case ftTimeStamp:
      return std::make_unique<TDateTimeField>();
    case ftBytes:
      return std::make_unique<TBytesField>();
    case ftVarBytes:
      return std::make_unique<TVarBytesField>();
    case ftBlob:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
      return std::make_unique<TBlobField>(type);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return std::make_unique<TMemoField>(type);
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    case ftDataSet:
      return std::make_unique<TDataSetField>();
    default:
      return nullptr;
  }
}
