// TLbCsv: one comma-separated text file presented as a data set. The CSV
// import of part versions reads its file through it; it is a full
// read-write data set (edit, insert, append, delete) that writes the file
// back when it is closed after a change, unless ReadOnly.
//
// File form:
//   - text lines separated by CR LF, LF or CR; lines that are exactly empty
//     are dropped when the file is opened;
//   - line 0, the header: the column names, split at every comma, with no
//     quote handling and no trimming; every name must be non-empty and
//     unique (names compared without regard to case);
//   - every further line is one record: values separated by commas, with
//     double-quote quoting (ParseCsvLine);
//   - encoding: a byte order mark selects UTF-8, UTF-16 LE or UTF-16 BE;
//     without one the file is UTF-8 when its bytes are valid UTF-8 holding
//     some byte above 0x7F, else single-byte text of the system code page.
//     The file is written back when the data set closes after a record was
//     posted or deleted (never when it was only read), in the encoding it was
//     read in (with its byte order mark, if it had one), CR LF after every
//     line, through a temporary file that replaces it only when complete. A
//     file whose bytes don't decode and encode back to themselves is never
//     written: closing it after a change raises the error instead;
//   - at most kMaxColumns columns.
//
// Record buffer (one per buffered row):
//   offset               width  content
//   0                    255    field 0: characters, then a zero byte
//   ...                  255    one slot per field, in header order
//   n * 255              4      int32: the record's index (-1: new record)
//   n * 255 + 4          calc   calculated fields: flag byte + value each
// A slot holds at most 254 bytes of text; longer values are cut. Values of
// a data line beyond the header's names are ignored; fields after the last
// value of a shorter line read empty. There are no bookmarks.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace qv {

// The values of one data line by the reading rules: a double quote inside
// quotes followed by another adds one quote; any other quote flips the
// quoting; a comma outside quotes ends a value; every other character is
// part of the value (blanks included). A value whose closing quote is
// missing swallows the rest of the line and is not stored.
QStringList ParseCsvLine(const QString& line);
// The line of a record's values: a value holding a comma or a double quote
// is quoted with its quotes doubled; values joined by single commas.
QString CsvLineOf(const QStringList& values);

// How a CSV file's text was stored.
enum class CsvEncoding { Ansi, Utf8, Utf8Bom, Utf16Le, Utf16Be };

class TLbCsv : public TDataSet {
 public:
  static constexpr int kSlotSize = 255;
  // Most columns a header may name (each costs a slot in every buffer).
  static constexpr int kMaxColumns = 1024;

  TLbCsv();
  ~TLbCsv() override;

  const QString& TableName() const { return table_name_; }
  // Only while closed when the name changes (else the open data-set error).
  void SetTableName(const QString& name);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

  void SetRecNo(int value) override;

  // The line of the file that record `recno` (1-based) came from, counting
  // the empty lines the data set drops; after records were added or deleted,
  // recno + 1.
  int FileLineOf(int recno) const;

  // The values of record `recno` (1-based) as the file holds them, before
  // they are put into the code page of the slots; empty when there is no
  // such record.
  QStringList RecordValues(int recno) const;

  // The lines held (header first), for the writer and for tests.
  const QStringList& Lines() const { return lines_; }
  CsvEncoding Encoding() const { return encoding_; }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  int GetRecordSize() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalFirst() override { current_ = -1; }
  void InternalLast() override { current_ = record_count_; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalPost() override;
  void InternalEdit() override { CheckActive(); }
  void InternalCancel() override { CheckActive(); }
  void InternalDelete() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  int GetRecNo() override;
  int GetRecordCount() override { return record_count_; }
  bool GetCanModify() override { return !read_only_; }
  void ClearCalcFields(TRecordBuffer buffer) override;

 public:
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::GetFieldData;
  using TDataSet::SetFieldData;

 private:
  int DataSize() const { return field_count_ * kSlotSize; }
  // The record index stored in a buffer (unaligned: memcpy).
  int32_t IndexOf(TRecordBuffer buffer) const;
  void SetIndexOf(TRecordBuffer buffer, int32_t index) const;
  TRecordBuffer RecordBufferNow() const;
  QString RecordToLine(TRecordBuffer buffer) const;
  void FillBuffer(TRecordBuffer buffer, int index);
  void WriteBack();

  QString table_name_;
  bool read_only_ = false;
  QStringList lines_;
  std::vector<int> file_lines_;  // 1-based file line of each held line
  CsvEncoding encoding_ = CsvEncoding::Ansi;
  bool open_ = false;
  bool modified_ = false;     // a record was posted, added or deleted
  bool round_trips_ = false;  // the text read encodes back to the same bytes
  int current_ = -1;
  int record_count_ = 0;
  int field_count_ = 0;
};

}  // namespace qv
