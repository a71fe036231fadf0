// The fields of a data set as the expression language reads them.
//
// Names resolve to the data set's field objects; values are read through the
// fields' native form, so a filter reads a record without building texts or
// variants. The table component supplies the field metrics of its field
// definitions (length, decimals, record width) and a switch for its
// trimming of character values, which key expressions turn off for each read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "tables/expr/expr_fields.h"

namespace xb {

class ExprDataSetFields : public ExprFieldSource {
 public:
  struct Metrics {
    int len = 0;    // the definition's length
    int dec = 0;    // the definition's decimals
    int width = 0;  // bytes in the record
  };
  using MetricsHook = std::function<Metrics(TField*)>;
  // Sets the data set's trimming of character values and answers the old setting.
  using TrimHook = std::function<bool(bool trim)>;

  explicit ExprDataSetFields(TDataSet* data_set, MetricsHook metrics = {}, TrimHook trim = {});

  std::string ComponentName() const override;
  int FindField(std::string_view upper_name) const override;
  TFieldType FieldType(int field) const override;
  int FieldSize(int field) const override;
  int FieldLen(int field) const override;
  int FieldDec(int field) const override;
  int FieldWidth(int field) const override;
  void FieldMetrics(int field, int& len, int& dec, int& width) const override;
  void ReadField(int field, bool untrimmed, ExprValue& out) override;
  bool FieldIsNull(int field) override;
  void WriteField(int field, const ExprValue& value) override;

  TField* Field(int field) const { return fields_[static_cast<size_t>(field)]; }

  // Metrics of a table's field from the field definition its Tag refers to
  // (length, decimals, record width); the field's size when it has none.
  static Metrics TableFieldMetrics(TField* field);

 private:
  void ReadNative(TField* field, ExprValue& out);
  Metrics MetricsOf(int field) const;

  TDataSet* data_set_;
  MetricsHook metrics_;
  TrimHook trim_;
  mutable std::vector<TField*> fields_;  // resolved fields, by index
  std::vector<char> buffer_;             // native value of the field being read
};

}  // namespace xb
