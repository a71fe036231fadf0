/*
 * Presents a CSV text file as a data set. On open, the whole file is decoded, its non-empty lines
 * are kept in lines_ with the header at index 0, and each header name becomes a string field.
 * Record buffers hold one fixed slot per field in the code page, then the record's index, then the
 * calculated fields. current_ is a 0-based record index, where -1 is before the first record and
 * record_count_ is after the last. Posts and deletes change lines_ and set modified_, and
 * WriteBack re-encodes the lines on close.
 */
#include "app/csv_dataset.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

XB_DECLARE_EXCEPTION(EStringListError, EListError)

namespace qv {

namespace {

// One byte of each slot is kept for the terminating zero, so a stored value never fills it.
constexpr int kMaxValueBytes = TLbCsv::kSlotSize - 1;
// The int32 record index stored right after the slots.
constexpr int kIndexSize = 4;

bool HasHighByte(const QByteArray& bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  return false;
}

bool IsValidUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  // The result is unused; the decode must still run, because only after it does hasError tell
  // whether the bytes were valid.
  const QString text = decoder.decode(bytes);  // decoding is lazy: convert now
  return !decoder.hasError();
}

CsvEncoding EncodingOf(const QByteArray& bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return CsvEncoding::Utf8Bom;
  if (bytes.startsWith("\xFF\xFE")) return CsvEncoding::Utf16Le;
  if (bytes.startsWith("\xFE\xFF")) return CsvEncoding::Utf16Be;
  // Pure ASCII has no high byte and so reads as Ansi; valid UTF-8 with at least one byte above
  // 0x7F reads as Utf8.
  if (HasHighByte(bytes) && IsValidUtf8(bytes)) return CsvEncoding::Utf8;
  return CsvEncoding::Ansi;
}

QString Decode(const QByteArray& bytes, CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::Utf8:
      return QString::fromUtf8(bytes);
    case CsvEncoding::Ansi:
      return FromAnsi(std::string_view(bytes.constData(), size_t(bytes.size())));
    default:
      return DecodeText(bytes);  // the byte order mark decides
  }
}

QByteArray Encode(const QString& text, CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::Ansi: {
      const std::string bytes = ToAnsi(text);
      return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    case CsvEncoding::Utf8:
      return text.toUtf8();
    case CsvEncoding::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case CsvEncoding::Utf16Le:
    case CsvEncoding::Utf16Be: {
      QStringEncoder encoder(
          encoding == CsvEncoding::Utf16Le ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
          QStringEncoder::Flag::WriteBom);
      return encoder.encode(text);
    }
  }
  return {};
}

// The bytes a slot holds for a value: system code page, cut to 254 bytes.
std::string SlotBytes(const QString& value) {
  std::string bytes = ToAnsi(value);
  if (bytes.size() > size_t(kMaxValueBytes)) bytes.resize(size_t(kMaxValueBytes));
  return bytes;
}

}  // namespace

QStringList ParseCsvLine(const QString& line) {
  // The extra comma flushes the last value; for example a,"b,""c""" gives a and b,"c", and an
  // empty line gives one empty value.
  const QString text = line + u',';
  QStringList values;
  QString value;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        value += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == u',' && !quoted) {
      values << value;
      value.clear();
    } else {
      value += c;
    }
  }
  return values;
}

QString CsvLineOf(const QStringList& values) {
  // CsvLineOf quotes only values that hold a comma or a quote, so a value with leading blanks is
  // written as it stands.
  QStringList parts;
  for (const QString& v : values) {
    if (v.contains(u',') || v.contains(u'"')) {
      QString q = v;
      q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
      parts << u'"' + q + u'"';
    } else {
      parts << v;
    }
  }
  return parts.join(u',');
}

TLbCsv::TLbCsv() { SetName("csvdb"); }

TLbCsv::~TLbCsv() {
  try {
    if (Active()) Close();  // may write the file back
  } catch (...) {
    // A file that can't be written back at the end of the run keeps its
    // old content (the write is atomic); nothing may leave a destructor.
  }
  // If the Close above failed, the data set is still active and must still be torn down here.
  if (Active()) CloseOnDestroy();
}

void TLbCsv::SetTableName(const QString& name) {
  // Setting the same name again is allowed even while the data set is open.
  if (name == table_name_) return;
  CheckInactive();
  table_name_ = name;
}

// --- buffers ------------------------------------------------------------------

int TLbCsv::GetRecordSize() { return DataSize() + kIndexSize + CalcFieldsSize(); }

// The size covers the slots, the 4-byte index and the calculated fields.
TRecordBuffer TLbCsv::AllocRecordBuffer() { return new char[size_t(GetRecordSize())]; }

void TLbCsv::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

int32_t TLbCsv::IndexOf(TRecordBuffer buffer) const {
  int32_t index;
  std::memcpy(&index, buffer + DataSize(), sizeof index);
  return index;
}

void TLbCsv::SetIndexOf(TRecordBuffer buffer, int32_t index) const {
  std::memcpy(buffer + DataSize(), &index, sizeof index);
}

void TLbCsv::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0)
    std::memset(buffer + DataSize() + kIndexSize, 0, size_t(CalcFieldsSize()));
}

void TLbCsv::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, size_t(GetRecordSize()));
  // Index -1 marks a buffer as a new record; InternalSetToRecord then places the cursor after the
  // last record.
  SetIndexOf(buffer, -1);
}

void TLbCsv::FillBuffer(TRecordBuffer buffer, int index) {
  // Zeroing first makes missing trailing values read empty and keeps every slot terminated.
  std::memset(buffer, 0, size_t(DataSize()));
  // index + 1 skips the header line at lines_[0].
  const QStringList values = ParseCsvLine(lines_[index + 1]);
  for (int f = 0; f < field_count_ && f < values.size(); ++f) {
    const std::string bytes = SlotBytes(values[f]);
    std::memcpy(buffer + f * kSlotSize, bytes.data(), bytes.size());
  }
  SetIndexOf(buffer, index);
}

QString TLbCsv::RecordToLine(TRecordBuffer buffer) const {
  QStringList values;
  for (int f = 0; f < field_count_; ++f) {
    const char* slot = buffer + f * kSlotSize;
    values << FromAnsi(std::string_view(slot, strnlen(slot, size_t(kMaxValueBytes))));
  }
  return CsvLineOf(values);
}

// --- reading --------------------------------------------------------------------

TGetResult TLbCsv::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  if (mode == gmNext) {
    // From -1, before the first record, next moves to 0; with no records at all it reports the
    // end.
    if (current_ < record_count_ - 1)
      ++current_;
    else
      return grEOF;
  } else if (mode == gmPrior) {
    // After InternalLast (current_ is record_count_), prior moves to the last record.
    if (current_ < 1) return grBOF;
    --current_;
  }
  if (current_ >= record_count_) return grEOF;
  if (current_ < 0) return grBOF;
  FillBuffer(buffer, current_);
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
  return grOK;
}

TRecordBuffer TLbCsv::RecordBufferNow() const {
  switch (State()) {
    case dsBrowse:
      // A browsed empty data set has no current record, so field reads answer false.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    default:
      return nullptr;
  }
}

bool TLbCsv::GetFieldData(TField* field, void* buffer) {
  if (!open_) return false;
  TRecordBuffer record = RecordBufferNow();
  if (record == nullptr) return false;
  if (field->FieldKind() != fkData)
    return GetCalcFieldData(field, buffer, record + DataSize() + kIndexSize);
  const int slot = field->FieldNo() - 1;
  if (slot < 0 || slot >= field_count_) return false;
  // With a null buffer the call only answers whether the field has a value to read.
  if (buffer != nullptr) {
    // The field's buffer is one byte wider than the slot: its end stays a
    // terminator whatever the slot holds.
    std::memcpy(buffer, record + slot * kSlotSize, size_t(kSlotSize));
    static_cast<char*>(buffer)[kSlotSize] = '\0';
  }
  return true;
}

void TLbCsv::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer record = RecordBufferNow();
  if (record == nullptr) DatabaseError("Not in edit or insert mode");
  if (field->FieldKind() != fkData) {
    SetCalcFieldData(field, buffer, record + DataSize() + kIndexSize);
  } else {
    const int slot = field->FieldNo() - 1;
    // A field number outside the header's columns is ignored without error.
    if (slot < 0 || slot >= field_count_) return;
    char* target = record + slot * kSlotSize;
    std::memset(target, 0, size_t(kSlotSize));
    if (buffer != nullptr) {
      const char* text = static_cast<const char*>(buffer);
      // The copy is cut at 254 bytes, so the zeroed slot keeps its terminator; a null buffer
      // leaves the field empty.
      std::memcpy(target, text, strnlen(text, size_t(kMaxValueBytes)));
    }
  }
  // The field-change event is held back while calculated fields are being filled.
  if (State() != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// --- open and close ---------------------------------------------------------------

void TLbCsv::InternalOpen() {
  const QByteArray bytes = ReadWholeFile(table_name_);
  encoding_ = EncodingOf(bytes);
  const QString text = Decode(bytes, encoding_);
  // Only a text that encodes back to the very bytes read may ever be written
  // back (a byte order mark over invalid UTF-8, an odd UTF-16 length or a
  // byte the code page lacks would be changed by the write).
  round_trips_ = Encode(text, encoding_) == bytes;
  modified_ = false;
  // For a file of lines "h", "", "a", lines_ becomes h, a and file_lines_ becomes 1, 3.
  const QStringList all = SplitLines(text);
  lines_.clear();
  file_lines_.clear();
  for (int i = 0; i < all.size(); ++i) {
    if (all[i].isEmpty()) continue;  // exactly empty lines are no records
    lines_ << all[i];
    file_lines_.push_back(i + 1);
  }
  // An empty file, or one holding only empty lines, has no header and cannot be opened; a header
  // with no data lines gives zero records.
  if (lines_.isEmpty()) throw EStringListError("List index out of bounds (0)");
  record_count_ = int(lines_.size()) - 1;
  current_ = -1;
  InitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  open_ = true;
}

void TLbCsv::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (lines_.isEmpty()) throw EStringListError("List index out of bounds (0)");
  // The header is split at every comma with no quote handling, so a quoted name that holds a comma
  // becomes two columns.
  const QStringList names = lines_[0].split(u',');
  if (names.size() > kMaxColumns)
    DatabaseError("The header of \"" + ToAnsi(table_name_) + "\" names " +
                  std::to_string(names.size()) + " columns; at most " +
                  std::to_string(kMaxColumns) + " are allowed");
  // Names seen so far, upper-cased as field names compare (ASCII letters).
  std::unordered_set<std::string> seen;
  seen.reserve(size_t(names.size()));
  for (const QString& name : names) {
    const std::string ansi = ToAnsi(name);
    if (ansi.empty()) DatabaseError("Field name missing");
    // The names "Name" and "NAME" count as duplicates.
    if (!seen.insert(xb::AsciiUpperCase(ansi)).second)
      DatabaseError("Duplicate field name '" + ansi + "'");
    // Every column is a string field one slot wide.
    FieldDefs().Add(ansi, ftString, kSlotSize, false);
  }
  field_count_ = int(names.size());
}

int TLbCsv::FileLineOf(int recno) const {
  // file_lines_ is cleared by any add, insert or delete; the size check then falls back to recno +
  // 1. With the example file above, FileLineOf(1) is 3.
  if (file_lines_.size() == size_t(lines_.size()) && recno >= 0 && recno < int(file_lines_.size()))
    return file_lines_[size_t(recno)];
  return recno + 1;
}

QStringList TLbCsv::RecordValues(int recno) const {
  if (recno < 1 || recno > record_count_) return {};
  // The index is recno itself because the header sits at lines_[0].
  return ParseCsvLine(lines_[recno]);
}

void TLbCsv::InternalClose() {
  // A read-only data set is never written back; WriteBack also skips a file that was not changed.
  if (open_ && !read_only_) WriteBack();
  open_ = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

void TLbCsv::WriteBack() {
  if (!modified_) return;  // what was only read is never rewritten
  // The flag is cleared before the checks, so after a refused write a later close does not try
  // again.
  modified_ = false;
  if (!round_trips_)
    DatabaseError("\"" + ToAnsi(table_name_) +
                  "\" is not written back: its bytes are not valid text of its encoding");
  QString text;
  // Every line ends in CR LF, including the last.
  for (const QString& line : lines_) text += line + QStringLiteral("\r\n");
  const QByteArray bytes = Encode(text, encoding_);
  // What is written must read back as the lines held (a first character
  // U+FEFF would read as a byte order mark, a character the code page lacks
  // as "?"): else nothing is written.
  QStringList back = SplitLines(Decode(bytes, EncodingOf(bytes)));
  // Held lines are never empty, and the text ends in a line break, so empty entries are dropped
  // before comparing.
  back.removeAll(QString());
  if (back != lines_)
    DatabaseError("\"" + ToAnsi(table_name_) +
                  "\" is not written back: its text can't be stored in its encoding unchanged");
  // The file is replaced only by a complete write.
  WriteFileAtomically(table_name_, bytes);
}

// --- writing ------------------------------------------------------------------------

void TLbCsv::InternalAddRecord(TRecordBuffer buffer, bool) {
  modified_ = true;
  // The record goes after the last line; the line mapping is dropped because the line numbers no
  // longer match the file.
  lines_.append(RecordToLine(buffer));
  file_lines_.clear();
  ++record_count_;
  current_ = record_count_;
}

void TLbCsv::InternalPost() {
  CheckActive();
  modified_ = true;
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    if (current_ >= 0 && current_ < record_count_) lines_[current_ + 1] = RecordToLine(buffer);
    return;
  }
  const int at = std::clamp(current_ + 1, 1, int(lines_.size()));
  lines_.insert(at, RecordToLine(buffer));
  file_lines_.clear();
  ++record_count_;
  current_ = at - 1;
}

void TLbCsv::InternalDelete() {
  CheckActive();
  // Outside a record nothing happens; after a delete, current_ names the record that followed.
  if (current_ < 0 || current_ >= record_count_) return;
  modified_ = true;
  lines_.removeAt(current_ + 1);
  file_lines_.clear();
  --record_count_;
}

void TLbCsv::InternalSetToRecord(TRecordBuffer buffer) {
  const int index = IndexOf(buffer);
  if (index >= 0 && index < record_count_)
    current_ = index;
  else if (index == -1)
    current_ = record_count_;
}

int TLbCsv::GetRecNo() {
  // The record the data set shows; 1 before the first record.
  if (open_ && State() == dsBrowse && !IsEmpty()) return IndexOf(ActiveBuffer()) + 1;
  // When not browsing, or when the set is empty, the cursor gives the answer, so -1 also reads as
  // 1.
  return current_ < 0 ? 1 : current_ + 1;
}

void TLbCsv::SetRecNo(int value) {
  CheckBrowseMode();
  // A number outside 1 to record_count_ is ignored without scrolling.
  if (value < 1 || value > record_count_) return;
  DoBeforeScroll();
  current_ = value - 1;
  Resync(TResyncMode{});
  DoAfterScroll();
}

}  // namespace qv
