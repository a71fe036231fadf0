// A record of named, typed values that expression tests evaluate against,
// with the table component's reading rules: text fields lose their trailing
// blanks (and are null when blank) unless read untrimmed.
#pragma once

#include <string>
#include <vector>

#include "platform/sys/text.h"
#include "tables/expr/expr_fields.h"

// len is the width text values are padded to, and it is what FieldLen and FieldWidth report.
struct FakeField {
  std::string name;
  TFieldType type;
  int len;
  int dec = 0;
  ExprValue value;  // text fields: the stored text, blank-padded to len
};

class FakeRecord : public xb::ExprFieldSource {
 public:
  explicit FakeRecord(std::vector<FakeField> fields) : fields_(std::move(fields)) {
    for (auto& f : fields_) Pad(f);
  }
  std::string ComponentName() const override { return "fake"; }
  // Stored names are uppercased before comparing, so the argument must already be uppercase. The
  // first matching field wins, and -1 means none matched.
  int FindField(std::string_view upper_name) const override {
    for (size_t k = 0; k < fields_.size(); ++k) {
      std::string n = fields_[k].name;
      for (char& c : n) c = xb::AsciiUpper(c);
      if (n == upper_name) return static_cast<int>(k);
    }
    return -1;
  }
  TFieldType FieldType(int f) const override { return fields_[f].type; }
  // Only text types report a size; all others give 0.
  int FieldSize(int f) const override {
    return ExprIsTextType(fields_[f].type) ? fields_[f].len : 0;
  }
  int FieldLen(int f) const override { return fields_[f].len; }
  int FieldDec(int f) const override { return fields_[f].dec; }
  int FieldWidth(int f) const override { return fields_[f].len; }
  // Untrimmed reads return the stored, padded text. Otherwise NAME, stored as "SMITH" plus five
  // blanks in 10, reads "SMITH", and a text of only blanks reads as null.
  void ReadField(int f, bool untrimmed, ExprValue& out) override {
    const FakeField& field = fields_[f];
    out = field.value;
    if (!ExprIsTextType(field.type) || !out.IsText() || untrimmed) return;
    while (!out.s.empty() && out.s.back() == ' ') out.s.pop_back();
    if (out.s.empty()) out.SetNull();
  }
  bool FieldIsNull(int f) override {
    ExprValue v;
    ReadField(f, false, v);
    return v.IsNull();
  }
  // The value is padded again, so later reads see the same form the constructor gave.
  void WriteField(int f, const ExprValue& value) override {
    fields_[f].value = value;
    Pad(fields_[f]);
  }
  void Set(const std::string& name, const ExprValue& value) {
    std::string upper = name;
    for (char& c : upper) c = xb::AsciiUpper(c);
    WriteField(FindField(upper), value);
  }

 private:
  // A null or empty value in a text field becomes "" and is then padded to len. A text longer than
  // len is kept whole.
  static void Pad(FakeField& f) {
    if (!ExprIsTextType(f.type)) return;
    if (f.value.IsNull() || f.value.IsEmpty()) f.value.SetText("");
    if (f.value.IsText() && f.value.s.size() < static_cast<size_t>(f.len))
      f.value.s.append(static_cast<size_t>(f.len) - f.value.s.size(), ' ');
  }
  std::vector<FakeField> fields_;
};
