// The nine table components of the program, configured as the program uses
// them: the GOST cipher under the installation's table password, read-write
// access without share flags, dBase III, memo blocks of 512 bytes, Clipper
// locking for table and memo, a buffer of 4096 bytes, 3000 lock tries,
// deleted records hidden (except in the document reference table), character
// values trimmed.
//
// The commands reach a table through its data-set interface (include
// tables/component/dbf_dataset.h for it); opening, closing, packing, emptying and the
// few record operations of the shell itself go through this class.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

class TXBDBFNTX;

namespace qv {

enum class TableId : int {
  productdb,
  listdb,
  peopledb,
  actiondb,
  userdb,
  logdb,
  docdb,
  vcdstore,
  import_product
};
inline constexpr int kTableCount = 9;

struct TableInfo {
  TableId id;
  const char* component;  // "productdb", ...
  const char* file;       // file in the database folder; empty for the import source
  bool shows_deleted;
};

const TableInfo& InfoOf(TableId id);

struct FieldLayout;
struct TableLayout;

// Why the open `table` can't be read and written by the field positions of
// `fields`: a field missing, or another name or type letter at its
// position. Empty when each field stands at its position with its name (case
// aside) and type letter (N and F alike); widths are not looked at, and
// fields after the last one are allowed (the program leaves them as they are).
QString LayoutFault(TXBDBFNTX& table, std::span<const FieldLayout> fields);

// Creates the empty table file `file_name` with the fields of `layout`
// through `table` (a table of AppTables, with its settings), encrypted under
// `password` unless it is empty. The installation builder's step: the
// program itself never creates a table.
void CreateLayoutTable(TXBDBFNTX& table, const TableLayout& layout, const std::string& file_name,
                       const std::string& password);

class AppTables {
 public:
  AppTables();
  ~AppTables();
  AppTables(const AppTables&) = delete;
  AppTables& operator=(const AppTables&) = delete;

  TXBDBFNTX& Table(TableId id);

  // The table password of the installation; every table takes it when it
  // is opened. Never shown or logged.
  void SetPassword(std::string password);
  bool HasPassword() const { return has_password_; }

  // Sets DBFFileName and opens the table; raises what the table engine
  // raises (EDatabaseError, EFOpenError, ...).
  void Open(TableId id, const QString& path);
  bool IsOpen(TableId id) const;
  // Closing a closed table does nothing.
  void Close(TableId id);

  // Switches the filter off and packs the table.
  void Pack(TableId id);
  void EmptyTable(TableId id);

  // Appends one record, posts it and refreshes the table: texts by field
  // position, converted to the code page of the tables.
  void AppendTexts(TableId id, const std::vector<std::pair<int, QString>>& values);
  // Runs `visit` with the texts of the fields at `positions` for every
  // record from the first to the last, also those the filter hides; the
  // table's controls are disabled meanwhile, and its record and filter are
  // restored afterwards, also after a failure.
  void ForEachRecordTexts(TableId id, const std::vector<int>& positions,
                          const std::function<void(const std::vector<QString>&)>& visit);
  // True when the table holds a first record and its field at `position` is
  // a logical true.
  bool FirstRecordFlag(TableId id, int position);
  // True when some record after the first has a non-empty text in the field
  // at `position`.
  bool HasNamedRecordAfterFirst(TableId id, int position);

 private:
  // Owned; created and deleted in app_tables.cpp, where the class is complete.
  std::array<TXBDBFNTX*, kTableCount> tables_{};
  std::string password_;
  bool has_password_ = false;
};

}  // namespace qv
