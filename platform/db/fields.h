// Field definitions and field objects of a data set.
//
// TFieldDefs describes the columns a data set offers (name, type, size);
// TField objects read and write the values of the current record. A field
// holds no value itself: it asks its data set for the native value
// (native_values.h) through TDataSet::GetFieldData / SetFieldData, and
// converts between that and Variants, texts, numbers and dates.
//
// Data fields map to a field definition; calculated and lookup fields live in
// the calculated-fields area of the record buffer, at Offset(): per field a
// flag byte followed by DataSize() bytes (descendants may lay out their own
// area, keeping the offsets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/field_types.h"
#include "platform/db/variant.h"

class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required,
            int field_no);
  ~TFieldDef();

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  int FieldNo() const { return field_no_; }  // 1-based position among its siblings
  int Index() const;                         // 0-based position
  TFieldDefs* Collection() const { return owner_; }
  // Definitions of the parts of a nested field (created on first use).
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const;
  TFieldDef* ParentDef() const;

  // A new field object of the class that suits DataType, owned by data_set.
  TField* CreateField(TDataSet* data_set) const;

 private:
  TFieldDefs* owner_;
  std::string name_;
  TFieldType data_type_;
  int size_;
  int precision_ = 0;
  bool required_;
  bool read_only_ = false;
  int field_no_;
  std::unique_ptr<TFieldDefs> children_;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* data_set, TFieldDef* parent = nullptr);
  ~TFieldDefs();
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TFieldDef* AddFieldDef();
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef* Items(int index) const;
  TFieldDef* operator[](int index) const { return Items(index); }
  // Names compared without regard to case; -1 / nullptr when absent.
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : items_[i].get();
  }
  // Raises EDatabaseError "Field '<name>' not found".
  TFieldDef* Find(const std::string& name) const;
  TDataSet* DataSet() const { return data_set_; }
  TFieldDef* ParentDef() const { return parent_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }

 private:
  TDataSet* data_set_;
  TFieldDef* parent_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

class TField {
 public:
  using FieldEvent = std::function<void(TField&)>;

  explicit TField(TFieldType type = ftUnknown);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Identity and layout.
  // The data set the field belongs to (TDataSet::AddField attaches it).
  TDataSet* DataSet() const { return data_set_; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name) { field_name_ = name; }
  std::string FullName() const;
  const std::string& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  // The label when one is set, else the field name.
  const std::string& DisplayName() const {
    return display_label_.empty() ? field_name_ : display_label_;
  }
  TFieldType DataType() const { return data_type_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind) { field_kind_ = kind; }
  bool Calculated() const { return field_kind_ == fkCalculated || field_kind_ == fkInternalCalc; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  int FieldNo() const { return field_no_; }
  int Size() const { return size_; }
  virtual void SetSize(int size) { size_ = size; }
  // Bytes of the native value (native_values.h).
  virtual int DataSize() const { return 0; }
  virtual bool IsBlob() const { return false; }
  // Position among the data set's fields.
  int Index() const;
  void SetIndex(int index);
  int Offset() const { return offset_; }  // in the calculated-fields area
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  // Behaviour.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  int DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { display_width_ = width; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment) { alignment_ = alignment; }

  // Lookup fields: the value of LookupResultField in LookupDataSet of the
  // record whose LookupKeyFields equal this data set's KeyFields.
  TDataSet* LookupDataSet() const { return lookup_data_set_; }
  void SetLookupDataSet(TDataSet* data_set) { lookup_data_set_ = data_set; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& names) { key_fields_ = names; }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& names) { lookup_key_fields_ = names; }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& name) { lookup_result_field_ = name; }

  // Values. Reading a null field gives "", 0, false, date 0 or Null.
  bool IsNull() const { return GetIsNull(); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& value) { SetAsStringImpl(value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t value) { SetAsIntegerImpl(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntImpl(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatImpl(value); }
  int64_t AsCurrency() const { return GetAsCurrency(); }  // 1/10000
  void SetAsCurrency(int64_t units) { SetAsCurrencyImpl(units); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanImpl(value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeImpl(value); }
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& value);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  // The text a grid shows (the same as AsString here).
  std::string DisplayText() const { return GetAsString(); }
  void Clear() { SetData(nullptr); }

  // Values of the record in the old-value, new-value and current-value states.
  Variant OldValue() const;
  Variant NewValue() const;
  Variant CurValue() const;

  // Native access. GetData answers whether the field has a value and, with a
  // buffer, stores the native value there. SetData stores a native value
  // (nullptr: null). Writing needs a data set in edit or insert state (or in
  // one of its internal states) and a field that is not read-only.
  bool GetData(void* buffer, bool native_format = true) const;

 private:
  [[gnu::noinline]] bool GetDataAside(void* buffer) const;

 public:
  void SetData(const void* buffer, bool native_format = true);

  // Calls OnValidate with the field reading as the new value (buffer, or null
  // for nullptr). Data sets call this from SetFieldData before storing.
  void Validate(const void* buffer);
  // Calls OnChange; the data set does this on its field-change event.
  void Change();

  FieldEvent OnValidate;
  FieldEvent OnChange;

 protected:
  friend class TDataSet;
  friend class TFieldDef;

  virtual int DefaultDisplayWidth() const { return 10; }
  virtual bool GetIsNull() const;
  [[noreturn]] void AccessError(const char* type_name) const;
  // Raises unless the data set is in a state that lets this field be written.
  void CheckWritable() const;
  // Sends the data set's field-change event for this field.
  void NotifyChanged();
  // Text setters: a blank text stores null (answers true).
  bool ClearedForBlank(const std::string& trimmed);
  // The number in a text, or EDatabaseError naming the field.
  double ParseFloatText(const std::string& value, const std::string& trimmed) const;
  void SetDataType(TFieldType type) { data_type_ = type; }

  virtual std::string GetAsString() const;
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const { return GetAsInteger(); }
  virtual double GetAsFloat() const;
  virtual int64_t GetAsCurrency() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual Variant GetAsVariant() const;
  virtual void SetAsStringImpl(const std::string& value);
  virtual void SetAsIntegerImpl(int32_t value);
  virtual void SetAsLargeIntImpl(int64_t value) { SetAsIntegerImpl(CheckedInt32(value)); }
  virtual void SetAsFloatImpl(double value);
  virtual void SetAsCurrencyImpl(int64_t units);
  virtual void SetAsBooleanImpl(bool value);
  virtual void SetAsDateTimeImpl(TDateTime value);
  // Stores a Variant that is neither null nor empty.
  virtual void SetVarValue(const Variant& value);
  int32_t CheckedInt32(int64_t value) const;

 private:
  TDataSet* data_set_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldType data_type_;
  TFieldKind field_kind_ = fkData;
  int field_no_ = 0;
  int size_ = 0;
  int offset_ = 0;
  intptr_t tag_ = 0;
  bool read_only_ = false;
  bool required_ = false;
  bool visible_ = true;
  int display_width_ = 0;
  TAlignment alignment_ = taLeftJustify;
  TDataSet* lookup_data_set_ = nullptr;
  std::string key_fields_, lookup_key_fields_, lookup_result_field_;
  // While OnValidate runs: the value being validated.
  const void* validating_buffer_ = nullptr;
  bool validating_ = false;
};

// Text of at most Size characters; native form zero-terminated (Size + 1 bytes).
class TStringField : public TField {
 public:
  explicit TStringField(TFieldType type = ftString);
  int DataSize() const override { return Size() + 1; }
  // Whether text passes through the data set's Translate hook.
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  // The text; false when null.
  bool GetValue(std::string& value) const;
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsIntegerImpl(int32_t value) override;
  void SetAsLargeIntImpl(int64_t value) override;
  void SetAsFloatImpl(double value) override;
  void SetAsBooleanImpl(bool value) override;
  void SetAsDateTimeImpl(TDateTime value) override;
  void SetVarValue(const Variant& value) override;

 private:
  bool transliterate_ = true;
};

// UTF-16 text of at most Size characters. Native form: 4-byte byte length,
// the UTF-16LE characters, two zero bytes.
class TWideStringField : public TField {
 public:
  TWideStringField();
  int DataSize() const override { return 4 + 2 * Size() + 2; }
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetVarValue(const Variant& value) override;
};

// Common base of the number fields: right-aligned, text parsed as a number.
class TNumericField : public TField {
 public:
  explicit TNumericField(TFieldType type);
};

// 32-bit integer field; TSmallintField, TWordField and TAutoIncField narrow
// the range or mark the kind. Values outside the range raise EDatabaseError.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger);
  int DataSize() const override;
  int64_t MinValue() const { return min_value_; }
  int64_t MaxValue() const { return max_value_; }
  void SetMinValue(int64_t value) { min_value_ = value; }
  void SetMaxValue(int64_t value) { max_value_ = value; }

 protected:
  int DefaultDisplayWidth() const override;
  bool GetValue(int64_t& value) const;
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  int64_t GetAsCurrency() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsIntegerImpl(int32_t value) override;
  void SetAsLargeIntImpl(int64_t value) override;
  void SetAsFloatImpl(double value) override;
  void SetAsCurrencyImpl(int64_t units) override;
  void SetAsBooleanImpl(bool value) override;
  void SetVarValue(const Variant& value) override;
  void StoreValue(int64_t value);

 private:
  int64_t min_value_, max_value_;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

// 64-bit integer field.
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(ftLargeint) {}
};

// Double field. Precision: significant digits of its text (15 by default).
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TFieldType type = ftFloat);
  int DataSize() const override { return 8; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }

 protected:
  bool GetValue(double& value) const;
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  int64_t GetAsCurrency() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsIntegerImpl(int32_t value) override { SetAsFloatImpl(value); }
  void SetAsLargeIntImpl(int64_t value) override { SetAsFloatImpl(static_cast<double>(value)); }
  void SetAsFloatImpl(double value) override;
  void SetAsCurrencyImpl(int64_t units) override {
    SetAsFloatImpl(static_cast<double>(units) / 10000.0);
  }
  void SetVarValue(const Variant& value) override;

 private:
  int precision_ = 15;
};

// Currency amount held as a double; its Variant is of the currency kind.
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}

 protected:
  Variant GetAsVariant() const override;
};

// Fixed-point number in the 34-byte BCD form: byte 0 precision (digits),
// byte 1 sign (0x80) and decimal places (low 6 bits), bytes 2-33 the digits
// as packed nibbles, most significant first. Read and written as currency.
class TBCDField : public TNumericField {
 public:
  TBCDField();
  int DataSize() const override { return 34; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }

 protected:
  bool GetValue(int64_t& units) const;
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  double GetAsFloat() const override;
  int64_t GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsIntegerImpl(int32_t value) override { SetAsCurrencyImpl(int64_t{value} * 10000); }
  void SetAsFloatImpl(double value) override;
  void SetAsCurrencyImpl(int64_t units) override;
  void SetVarValue(const Variant& value) override;

 private:
  int precision_ = 18;
};

// Boolean held as a 16-bit value, non-zero true. Text "True"/"False".
class TBooleanField : public TField {
 public:
  TBooleanField();
  int DataSize() const override { return 2; }

 protected:
  int DefaultDisplayWidth() const override { return 5; }
  bool GetValue(bool& value) const;
  std::string GetAsString() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsBooleanImpl(bool value) override;
  void SetVarValue(const Variant& value) override;
};

// Date and time: TDateTimeField (native millisecond count), TDateField
// (native day number), TTimeField (native milliseconds of the day).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime);
  int DataSize() const override;

 protected:
  int DefaultDisplayWidth() const override;
  bool GetValue(TDateTime& value) const;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetAsFloatImpl(double value) override { SetAsDateTimeImpl(value); }
  void SetAsDateTimeImpl(TDateTime value) override;
  void SetVarValue(const Variant& value) override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};

// Raw bytes: TBytesField holds Size bytes; TVarBytesField a 2-byte length
// and up to Size bytes. Text and Variant forms carry the bytes as they are.
class TBytesField : public TField {
 public:
  explicit TBytesField(TFieldType type = ftBytes);
  int DataSize() const override { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override;
  void SetVarValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  TVarBytesField() : TBytesField(ftVarBytes) {}
};

// Blob, memo and graphic fields: the value is read and written through the
// data set's blob stream (CreateBlobStream); the native value is the data
// set's reference (Size bytes). Modified() is set by writes through a blob
// stream and cleared when the record is posted or cancelled.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob);
  int DataSize() const override { return Size(); }
  bool IsBlob() const override { return true; }
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  int64_t BlobSize() const;
  // The whole value as bytes; storing replaces it (an empty value clears it).
  std::string AsBytes() const;
  void SetAsBytes(const std::string& bytes);

 protected:
  bool GetIsNull() const override;
  std::string GetAsString() const override { return AsBytes(); }
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& value) override { SetAsBytes(value); }
  void SetVarValue(const Variant& value) override;

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// A field whose value is a whole nested data set.
class TDataSetField : public TField {
 public:
  TDataSetField();
  TDataSet* NestedDataSet() const { return nested_; }
  void SetNestedDataSet(TDataSet* data_set) { nested_ = data_set; }

 private:
  TDataSet* nested_ = nullptr;
};

// The field list of a data set in position order (the data set owns the fields).
class TFields {
 public:
  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int index) const;
  TField* Fields(int index) const { return (*this)[index]; }
  // Names compared without regard to case.
  TField* FindField(const std::string& name) const;
  int IndexOf(const TField* field) const;
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  friend class TDataSet;
  friend class TField;
  std::vector<TField*> list_;
};

// The class of field that suits a field type (nullptr for types without one).
std::unique_ptr<TField> CreateFieldOfType(TFieldType type);
