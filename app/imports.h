// The two administrator commands that bring part versions into the product
// table from outside:
//
//   - the CSV import (Administration page, "importcsvbtn"): each data line of
//     a comma-separated file (read through TLbCsv, app/csv_dataset.h) becomes
//     a new part version, its columns taken by position (CsvProductColumns);
//   - the old-table import (Extra > Database Import): every record of an
//     older product table product.dbf, encrypted with this installation's
//     table key, is copied field by field, by position, into the product
//     table.
//
// The old-table import never changes the file the user chose: the table and
// its memo file are copied into a private temporary folder, and the copy is
// checked, packed and read. A copy whose decrypted records are not plausible
// (a deleted flag other than blank or '*', a date field that holds anything
// but digits or blanks) is refused before anything is imported: it is not a
// table of this installation, or not readable with its key.
//
// The CSV import takes a file whole or not at all: a line with too few
// columns, a value with characters the tables' code page can't store or
// longer than its field, and any value its field refuses (a number, date or
// tick that doesn't read) are found before anything is stored, and the
// message names the line and the column. A failure of the old-table import
// cancels the product record being appended, so nothing half-filled stays
// pending; the records posted before stay.
#pragma once

#include <QAction>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/csv_dataset.h"
#include "app/record_forms.h"
#include "platform/db/format_settings.h"

class TXBSmartDBF;

namespace qv {

// CSV column -> product field position; dates are assigned only when the
// value is not empty.
struct CsvProductColumn {
  int column;
  int field;
  bool date;
};
const std::vector<CsvProductColumn>& CsvProductColumns();

// Raises EDatabaseError when a record of the open table (deleted records
// included) is not plausible; the table is left on its first record.
void CheckPlausibleRecords(TXBSmartDBF& table);

class Imports {
 public:
  // The menu item is a child of `owner` (the main window).
  explicit Imports(RecordContext& context, QObject* owner = nullptr);
  ~Imports();
  Imports(const Imports&) = delete;
  Imports& operator=(const Imports&) = delete;

  // Extra > Database Import > "Import from product.dbf to product_v1.dbf";
  // the CSV import's button is on the Administration page.
  QAction* Importfromproductdbftoproductv1dbf1;

  // The main window's data set of the CSV import.
  TLbCsv csvdb;

  void importcsvbtnClick();
  void Importfromproductdbftoproductv1dbf1Click();

 private:
  void CheckCsvFile(TDataSet& productdb);
  void AssignCsvRecord(TDataSet& productdb);
  void ImportCsvRows(TDataSet& productdb);
  TDateTime CsvDate(const std::string& text, int column);
  void ImportOldTable(const QString& chosen);

  // The private copies of the old-table import and the user's files they
  // stand for: an error names the user's file.
  std::vector<std::pair<QString, QString>> copies_;

  RecordContext& ctx_;
  QPointer<QObject> commands_;  // owns the menu item
};

}  // namespace qv
