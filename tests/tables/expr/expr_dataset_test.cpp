// The expression language over the field objects of a data set: names
// resolve to fields, values come through the fields' native form, key
// expressions read text untrimmed and put the trimming back.
#include "tables/expr/expr_dataset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/db/dataset.h"
#include "platform/db/native_values.h"
#include "tables/expr/expr_parser.h"

namespace {

// Records of field texts as a table stores them; reads them like the table
// component (text trimmed of trailing blanks when trimming is on, blank = null).
class TextRecords : public TDataSet {
 public:
  // Passed unchanged to FieldDefs().Add in InternalInitFieldDefs. Only the string columns here
  // give a size; the others give 0.
  struct Column {
    const char* name;
    TFieldType type;
    int size;
  };
  // rows_[r][c] is the text of column c in row r. The column order must match columns_, because
  // Text indexes a row by field->Index().
  TextRecords(std::vector<Column> columns, std::vector<std::vector<std::string>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {
    SetName("people");
  }
  // Close runs here, in this class's destructor, so InternalClose and FreeRecordBuffer still
  // dispatch to these overrides; during a base-class destructor they would not.
  ~TextRecords() override { Close(); }  // the buffers are ours to free
  // When true, GetFieldData strips trailing blanks and reports a blank string field as null.
  // KeyMode switches it through the trim callback.
  bool trim = true;

 protected:
  // A record buffer holds only the row index as an int; the field texts stay in rows_.
  TRecordBuffer AllocRecordBuffer() override { return new char[sizeof(int)]; }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  // gmNext moves one row forward, gmPrior one back, and any other mode stays put. An out-of-range
  // move returns grBOF or grEOF without touching cursor_: with 3 rows and cursor_ at 2, gmNext
  // gives grEOF and cursor_ stays 2.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    int next = mode == gmNext ? cursor_ + 1 : mode == gmPrior ? cursor_ - 1 : cursor_;
    if (next < 0) return grBOF;
    if (next >= static_cast<int>(rows_.size())) return grEOF;
    cursor_ = next;
    std::memcpy(buffer, &cursor_, sizeof cursor_);
    return grOK;
  }
  // Defs must exist before default fields are created and bound. cursor_ starts at -1 so the first
  // gmNext lands on row 0.
  void InternalOpen() override {
    InitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    cursor_ = -1;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  }
  bool IsCursorOpen() override { return true; }
  // -1 and rows_.size() sit one before the first row and one past the last, so the next fetch
  // (next or prior) lands on row 0 or on the last row.
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size);
  }
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalDelete() override {}
  // Writes into the row under the active buffer; a null buffer stores an empty text.
  void SetFieldData(TField* field, const void* buffer) override {
    std::string& text = Text(field);
    text = buffer ? static_cast<const char*>(buffer) : "";
  }
  // This is the only read path. String text is trimmed on the right when trim is on, and blank
  // then means null. Every other type is trimmed on both sides and is null when empty, whatever
  // trim says; it is then parsed into the native form. A null buffer only asks whether a value is
  // present.
  bool GetFieldData(TField* field, void* buffer) override {
    std::string text = Text(field);
    // On an all-blank text, find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    if (trim) text.erase(text.find_last_not_of(' ') + 1);
    if (field->DataType() == ftString) {
      if (trim && text.empty()) return false;
      if (buffer) std::strcpy(static_cast<char*>(buffer), text.c_str());
      return true;
    }
    // Strips leading blanks; when the text is all blanks, its whole length is removed.
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                   : text.find_first_not_of(' '));
    if (text.empty()) return false;
    if (!buffer) return true;
    switch (field->DataType()) {
      case ftInteger: {
        // "   12", once trimmed, gives 12; "  -40" gives -40.
        NativeInteger v = std::stoi(text);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case ftLargeint: {
        NativeLargeint v = std::stoll(text);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case ftFloat: {
        NativeFloat v = std::stod(text);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case ftBoolean: {
        // Only exactly "T" is true and any other text is false. Blank never reaches here, because
        // an empty text has already returned false.
        NativeBoolean v = text == "T";
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case ftDate: {
        // The text is YYYYMMDD: "20230315" becomes EncodeDate(2023, 3, 15), which is then stored
        // in the native date form.
        TDateTime d = EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                                 std::stoi(text.substr(6, 2)));
        NativeDate v = DateTimeToNativeDate(d);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      // Any other field type reports no value.
      default:
        return false;
    }
    return true;
  }

 private:
  // Reads the row index from ActiveBuffer, so the text follows whichever record the data set has
  // made current. The reference lets SetFieldData write through to rows_.
  std::string& Text(TField* field) {
    int row;
    std::memcpy(&row, ActiveBuffer(), sizeof row);
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(field->Index())];
  }
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
  int cursor_ = -1;
};

// Row 0 is fully filled; row 1 is all blanks, so every field reads as null; row 2 holds negative
// values and a name with a quote. The data set is opened before it is returned.
std::unique_ptr<TextRecords> People() {
  auto ds = std::make_unique<TextRecords>(
      std::vector<TextRecords::Column>{{"NAME", ftString, 10},
                                       {"QTY", ftInteger, 0},
                                       {"BIG", ftLargeint, 0},
                                       {"PRICE", ftFloat, 0},
                                       {"ACTIVE", ftBoolean, 0},
                                       {"BORN", ftDate, 0}},
      std::vector<std::vector<std::string>>{
          {"AB        ", "   12", "         7", "   12.50", "T", "20230315"},
          {"          ", "     ", "          ", "        ", " ", "        "},
          {"O'BRIEN   ", "  -40", "       -70", "   -1.25", "F", "19991231"},
      });
  ds->Open();
  return ds;
}

// Each filter runs over rows 0 to 2 in order; ds->Next in the loop's increment keeps the data set
// on the row being checked.
TEST(ExprDataSet, FilterOverFieldObjects) {
  auto ds = People();
  xb::ExprDataSetFields fields(ds.get());
  const struct {
    const char* filter;
    bool rows[3];
  } cases[] = {
      {"ACTIVE=True", {true, false, false}},
      {"ACTIVE=False", {false, false, true}},
      {"NAME='AB'", {true, false, false}},
      {"NAME='O''BRIEN'", {false, false, true}},
      {"NAME IS NULL", {false, true, false}},
      {"QTY>0 AND BIG=7", {true, false, false}},
      {"PRICE<0", {false, true, true}},  // null sorts below every value
      {"BORN='2023-03-15'", {true, false, false}},
      {"YEAR(BORN)=1999", {false, false, true}},
  };
  for (const auto& c : cases) {
    // The parser is built with no text; SetExprParams then supplies the filter, and names resolve
    // against the data set's fields at that point.
    TXBDBFExprParser p(&fields, "", {}, xpExtendedSyntax, "");
    ds->First();
    p.SetExprParams(c.filter, {}, xpExtendedSyntax, "");
    for (int row = 0; row < 3; ++row, ds->Next()) {
      // YEAR of row 1's null date throws instead of giving false.
      if (row == 1 && std::string(c.filter).find("YEAR") != std::string::npos) {
        EXPECT_THROW(p.EvaluateBool(), EVariantError);  // null date
        continue;
      }
      // Row 1 has null QTY and BIG, and this filter still has to evaluate to false rather than
      // fail.
      if (row == 1 && std::string(c.filter) == "QTY>0 AND BIG=7") {
        EXPECT_FALSE(p.EvaluateBool());
        continue;
      }
      EXPECT_EQ(p.EvaluateBool(), c.rows[row]) << c.filter << " row " << row;
    }
  }
}

// A text field's value ends at its first NUL or at the field's end: every
// length around the eight-byte steps the reading takes, and a NUL inside.
TEST(ExprDataSet, TextValuesEndAtTheirFirstNul) {
  // Lengths 1, 7, 8, 9, 16, 17 and 20 straddle multiples of eight, and the last text has a NUL at
  // position 2.
  const std::vector<std::string> texts = {"A",
                                          std::string(7, 'B'),
                                          std::string(8, 'C'),
                                          "DDDDDDDDD",
                                          std::string(16, 'E'),
                                          std::string(17, 'F'),
                                          std::string(20, 'G'),
                                          std::string("HH\0HH", 5)};
  std::vector<std::vector<std::string>> rows;
  // Each text is blank-padded to 20, the field's size; in the NUL case the bytes after the NUL are
  // kept as well.
  for (const std::string& t : texts) rows.push_back({t + std::string(20 - t.size(), ' ')});
  TextRecords ds({{"LONG", ftString, 20}}, rows);
  ds.Open();
  xb::ExprDataSetFields fields(&ds);
  TXBDBFExprParser p(&fields, "", {}, xpExtendedSyntax, "");
  // The expected value is the text cut at its first NUL, with trailing blanks trimmed because trim
  // is on: "HH\0HH" gives "HH".
  p.SetIndexExprParams("LONG", {}, xpExtendedSyntax, "");
  ds.First();
  for (const std::string& t : texts) {
    const ExprValue& v = p.Evaluate();
    ASSERT_TRUE(v.IsText());
    EXPECT_EQ(v.s, t.substr(0, t.find('\0')));
    ds.Next();
  }
}

// The message starts with "people", the name set in the TextRecords constructor, and then names
// the field.
TEST(ExprDataSet, UnknownFieldNamesTheComponent) {
  auto ds = People();
  xb::ExprDataSetFields fields(ds.get());
  TXBDBFExprParser p(&fields, "", {}, xpExtendedSyntax, "");
  try {
    p.SetExprParams("CITY='X'", {}, xpExtendedSyntax, "");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "people: Field 'CITY' not found");
  }
}

// The first callback gives each field's length and width (Size for strings, 10 otherwise) and its
// decimals (2 for floats). The second sets ds->trim, returns the old setting and counts how often
// it is called.
TEST(ExprDataSet, KeyModeReadsUntrimmedAndRestoresTrimming) {
  auto ds = People();
  int switches = 0;
  xb::ExprDataSetFields fields(
      ds.get(),
      [](TField* f) {
        xb::ExprDataSetFields::Metrics m;
        m.len = m.width = f->DataType() == ftString ? f->Size() : 10;
        m.dec = f->DataType() == ftFloat ? 2 : 0;
        return m;
      },
      [&](bool trim) {
        ++switches;
        bool old = ds->trim;
        ds->trim = trim;
        return old;
      });
  TXBDBFExprParser p(&fields, "", {}, xpExtendedSyntax, "");
  // In key mode, field reads go through the trim callback and are made untrimmed.
  p.KeyMode = true;
  p.SetIndexExprParams("NAME+DTOS(BORN)", {}, xpExtendedSyntax, "");
  std::string key;
  ds->First();
  p.EvaluateKey(key);
  // NAME keeps its 8 trailing blanks, so the key is 10 + 8 = 18 characters.
  EXPECT_EQ(key, "AB        20230315");
  EXPECT_TRUE(ds->trim);
  EXPECT_EQ(switches, 4);  // off and back on for each of the two fields
  ds->Next();
  p.EvaluateKey(key);
  // On the blank row, NAME gives 10 blanks and DTOS of the null date gives 8, so the key is 18
  // blanks.
  EXPECT_EQ(key, std::string(18, ' '));
  p.SetIndexExprParams("PRICE", {}, xpExtendedSyntax, "");
  ds->Next();
  p.EvaluateKey(key);
  EXPECT_EQ(key, ",,,,,,+.*'");  // -1.25 in N(10,2)
  // An error during a key read still puts the trimming back.
  p.SetIndexExprParams("YEAR(NAME)", {}, xpExtendedSyntax, "");
  // YEAR cannot take NAME's text, so evaluation throws midway through the key read.
  EXPECT_THROW(p.EvaluateKey(key), Exception);
  EXPECT_TRUE(ds->trim);
}

}  // namespace
