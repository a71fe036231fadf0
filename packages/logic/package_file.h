// The PPAP package of a part version as rows of twelve cells, and its file
// form: package files (PN_VER.ppap in the package folder) and package
// templates (name.ppaptemp in the database folder) share it.
//
// File form:
//   bytes FF FE (byte order mark), then UTF-16 little-endian code units;
//   no header line; one line per row, in row order: the twelve cell texts in
//   column order, ";" between them, CR LF after the twelfth. An empty
//   package is the two bytes FF FE alone.
//   A cell text is escaped on the way out: every double quote is written
//   twice, every CR is written as "|", every LF is dropped; when the text
//   itself holds ";" or a double quote, the escaped text is enclosed in
//   double quotes. Nothing else is escaped ("|" typed in a text stays "|").
//   Example (without the byte order mark):
//     1;False;PPAP Element name;Item name;\drawings\p1.pdf;2010.11.12.;2;vcd_129530_2;QA
//     engineer;2010.11.12.;100;rev B
//   Column texts: 0 the 1-based row number; 1 "True"/"False"; 5 and 9 the
//   date in the user's short date format (with a blank and the long time
//   when the value has a time of day); 10 the number with up to 15
//   significant digits and the user's decimal separator; the others as they
//   are.
//
// Reading is byte-order-mark driven: FF FE little-endian, FE FF big-endian
// (a last odd byte is not read); any other start makes every byte one code
// unit of its own value. Quotes only protect ";": an LF always ends the
// line, "|" always reads as CR LF, CR is ignored. A thirteenth cell of a line
// is dropped; cells a short line lacks keep the values of a new row. The
// row number text is ignored; Marked reads true for "1" and any case of
// "true"; a "% Complete" text that is no number stops the reading with
// EConvertError, and the rows read until then (the last one partly) are kept.
//
// Dates are written in the program's date format (four-digit years) and
// read in it and in the fixed forms of TryReadDateTime, so a file written
// under one locale reads under another wherever its text is unambiguous. A
// date cell that reads in none of them (and an empty one) is never turned
// into a date: the row keeps the cell's text, shows it and writes it back
// unchanged until a date is set in that cell. Numbers follow the user's
// decimal separator both ways.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/date_time.h"
#include "platform/db/format_settings.h"

namespace qv {

// The twelve columns of a package grid, in file order.
enum PackageColumn : int {
  kIncrementColumn = 0,  // "Increment": row number, computed
  kMarkedColumn,         // "Marked": selected for the ZIP export
  kGroupNameColumn,      // "GroupName": the PPAP element (list 3)
  kItemNameColumn,       // "ItemName": the PPAP item (list 9)
  kFileNameColumn,       // "FileName": "\" + path in the document or package folder
  kFileDateColumn,       // "FileDate"
  kFileVersionColumn,    // "FileVersion"
  kVcdIdColumn,          // "VCD_ID": RECID + "_" + VERSION of a document version
  kCreatedByColumn,      // "CreatedBy"
  kCreatedOnColumn,      // "CreatedOn"
  kCompleteColumn,       // "% Complete": readiness 0 to 100
  kCommentColumn,        // "Comment"
  kPackageColumnCount
};

inline bool IsPackageDateColumn(int column) {
  return column == kFileDateColumn || column == kCreatedOnColumn;
}

// Captions of the columns, in column order.
const char* PackageColumnCaption(int column);

// One row of a package. A new row: not marked, both dates day 0, readiness
// 0, empty texts.
struct PackageRow {
  bool marked = false;
  QString group_name;
  QString item_name;
  QString file_name;
  TDateTime file_date = 0;
  QString file_version;
  QString vcd_id;
  QString created_by;
  TDateTime created_on = 0;
  double complete = 0;
  QString comment;
  // The text of a date cell that holds no date (read from a file that way,
  // or cleared in the grid): shown and written in place of the date, which
  // is then 0. Nothing while the cell holds a date.
  std::optional<QString> file_date_text;
  std::optional<QString> created_on_text;

  bool operator==(const PackageRow&) const = default;
  // A row that stands for a version-controlled document.
  bool IsDocumentReference() const { return !vcd_id.isEmpty(); }
};
using PackageRows = std::vector<PackageRow>;

// The text form of one cell (the row number is `row_index` + 1).
QString PackageCellText(const PackageRow& row, int column, int row_index,
                        const FormatSettings& formats);
// Sets one cell from its text form; columns outside 1..11 are ignored.
// Raises EConvertError for a "% Complete" text that is no number.
void SetPackageCell(PackageRow& row, int column, const QString& text,
                    const FormatSettings& formats);

// The date of a date cell, or nothing when the cell holds a text instead.
std::optional<TDateTime> PackageDate(const PackageRow& row, int column);
// Sets a date cell to a date, or (nothing) to no date: an empty cell.
void SetPackageDate(PackageRow& row, int column, std::optional<TDateTime> date);

// A date cell that holds a text that is no date (an empty cell does not count).
struct UnreadableDateCell {
  int row;  // 0-based
  int column;
  QString text;
};
std::vector<UnreadableDateCell> UnreadableDateCells(const PackageRows& rows);

// The escaped form of one cell text.
QString EscapePackageCell(const QString& text);

// The whole file's bytes for `rows`.
QByteArray EncodePackageFile(const PackageRows& rows, const FormatSettings& formats);
// Reads `bytes` into `rows` (emptied first). Raises EConvertError as above,
// with the rows read until then left in `rows`.
void DecodePackageFile(const QByteArray& bytes, const FormatSettings& formats, PackageRows& rows);

// Receives the document rows (rows with a VCD_ID) of a package file; the
// texts last for the call only.
class DocumentRowVisitor {
 public:
  virtual ~DocumentRowVisitor() = default;
  virtual void Row(std::u16string_view group_name, std::u16string_view item_name,
                   std::u16string_view vcd_id) = 0;
};
// Reads a package file's `bytes` as DecodePackageFile does, without building
// rows: `visitor` gets the GroupName, ItemName and VCD_ID of each document
// row, in row order. Raises EConvertError as DecodePackageFile does, once the
// rows before the failing one have been handed over. `room` is kept
// between calls.
struct PackageReadRoom {
  std::u16string units;
  std::vector<uint64_t> special;
};
void ReadDocumentRows(std::string_view bytes, const FormatSettings& formats,
                      DocumentRowVisitor& visitor, PackageReadRoom& room);

// Writes the package file or template at `path`, replacing it atomically:
// the bytes go to a temporary file in the same folder that is renamed over
// the target only when complete, so a failure leaves the previous file as
// it was. Raises EFCreateError on failure.
void WritePackageFile(const PackageRows& rows, const QString& path, const FormatSettings& formats);
// Reads the file at `path` into `rows`. Raises EFOpenError when it can't be
// read and EConvertError as DecodePackageFile.
void ReadPackageFile(const QString& path, const FormatSettings& formats, PackageRows& rows);

}  // namespace qv
