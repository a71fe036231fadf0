// The fields an expression reads, seen through one small interface.
//
// The parser resolves field names against a xb::ExprFieldSource and the
// evaluator reads the current record's values through it. The table engine
// gives the fields of its data set (xb::ExprDataSetFields); tests may give any
// record of named typed values.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/field_types.h"
#include "tables/expr/expr_value.h"

namespace xb {

class ExprFieldSource {
 public:
  virtual ~ExprFieldSource() = default;
  // The component name that prefixes "Field '%s' not found".
  virtual std::string ComponentName() const = 0;
  // Index of the field with the given upper-cased name, or -1.
  virtual int FindField(std::string_view upper_name) const = 0;
  virtual TFieldType FieldType(int field) const = 0;
  // The data-set size of the field (for text fields its length).
  virtual int FieldSize(int field) const = 0;
  // Length and decimals of the field's definition, and the bytes it takes in
  // the record.
  virtual int FieldLen(int field) const = 0;
  virtual int FieldDec(int field) const = 0;
  virtual int FieldWidth(int field) const = 0;
  // The three together: one look-up where a source keeps them in one place.
  virtual void FieldMetrics(int field, int& len, int& dec, int& width) const {
    len = FieldLen(field);
    dec = FieldDec(field);
    width = FieldWidth(field);
  }
  // The current record's value of the field. With untrimmed, text fields come
  // with their trailing blanks and are never null.
  virtual void ReadField(int field, bool untrimmed, ExprValue& out) = 0;
  // The field's own null test.
  virtual bool FieldIsNull(int field) = 0;
  // Stores a value into the field (default-value expressions).
  virtual void WriteField(int field, const ExprValue& value) = 0;
};

}  // namespace xb
