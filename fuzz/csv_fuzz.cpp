// Fuzz target: CSV files through the CSV data set and the part-version
// import's reading of them. The input is the file. Every value is read;
// the import's columns are copied into a product table as the import does;
// a file only read must keep its bytes; a changed file must be written so
// that it reads back with the change and every other value as it was, or
// be refused. A walk visits as many records as the data set counts. The
// line parser and writer must agree on every line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/csv_dataset.h"
#include "app/imports.h"
#include "app/installation.h"
#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

// The product table the import writes into, made once; each input starts
// from a copy of it.
const std::string& ProductImage() {
  static const std::string image = [] {
    const std::string path = fuzz::File("template.dbf");
    qv::CreateProgramTable(path, "product_v1.dbf", "");
    return fuzz::ReadFile(path);
  }();
  return image;
}

void Import(qv::TLbCsv& csv) {
  const std::string path = fuzz::File("product.dbf");
  fuzz::WriteFile(path, ProductImage());
  TXBDBFNTX product;
  product.SetDBFFileName(path);
  product.AccessMode().SetAccessMode(0x02);
  product.SetTrimCType(true);
  product.Open();
  int rows = 0;
  for (csv.First(); !csv.Eof() && rows < 50; csv.Next(), ++rows) {
    product.Append();
    try {
      for (const qv::CsvProductColumn& c : qv::CsvProductColumns()) {
        if (c.column >= csv.FieldCount() || c.field >= product.FieldCount()) continue;
        const std::string value = csv.Fields()[c.column]->AsString();
        if (c.date && value.empty()) continue;
        product.Fields()[c.field]->SetAsString(value);
      }
      product.Post();
    } catch (const Exception&) {
      product.Cancel();
    }
  }
}

// Every value of every record, from the first; the walk must visit as many
// records as the data set counts.
std::vector<std::vector<std::string>> ReadAll(qv::TLbCsv& csv) {
  std::vector<std::vector<std::string>> rows;
  for (csv.First(); !csv.Eof(); csv.Next()) {
    rows.emplace_back();
    for (int i = 0; i < csv.FieldCount(); ++i) rows.back().push_back(csv.Fields()[i]->AsString());
  }
  fuzz::Check(int(rows.size()) == csv.RecordCount());
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::File("data.csv");
  fuzz::WriteFile(path, data, size);
  const std::string original(reinterpret_cast<const char*>(data), size);

  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const QString& line : text.split(u'\n')) {
    const QStringList values = qv::ParseCsvLine(line);
    // (A line whose only value lost its closing quote has no values; no
    // line writes as that.)
    fuzz::Check(values.isEmpty() || qv::ParseCsvLine(qv::CsvLineOf(values)) == values);
  }

  try {
    qv::TLbCsv csv;
    csv.SetTableName(QString::fromStdString(path));
    csv.Open();
    ReadAll(csv);
    Import(csv);
    csv.Close();
  } catch (const Exception&) {
  }
  fuzz::Check(fuzz::ReadFile(path) == original);  // only read: never rewritten

  try {
    qv::TLbCsv csv;
    csv.SetTableName(QString::fromStdString(path));
    csv.Open();
    const std::vector<std::vector<std::string>> rows = ReadAll(csv);
    csv.Append();
    csv.Fields()[0]->SetAsString("fuzz");
    csv.Post();
    const int count = csv.RecordCount();
    bool written = true;
    try {
      csv.Close();
    } catch (const EDatabaseError&) {
      written = false;
    }
    if (!written) {
      fuzz::Check(fuzz::ReadFile(path) == original);  // refused: untouched
    } else {
      qv::TLbCsv back;
      back.SetReadOnly(true);
      back.SetTableName(QString::fromStdString(path));
      back.Open();
      fuzz::Check(back.RecordCount() == count);
      back.Last();
      fuzz::Check(back.Fields()[0]->AsString() == "fuzz");
      const std::vector<std::vector<std::string>> again = ReadAll(back);
      fuzz::Check(again.size() == rows.size() + 1);
      fuzz::Check(std::equal(rows.begin(), rows.end(), again.begin()));
    }
  } catch (const Exception&) {
  }
  return 0;
}
