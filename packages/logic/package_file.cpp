#include "packages/logic/package_file.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

constexpr std::array<const char*, kPackageColumnCount> kCaptions = {
    "Increment",   "Marked", "GroupName", "ItemName",  "FileName",   "FileDate",
    "FileVersion", "VCD_ID", "CreatedBy", "CreatedOn", "% Complete", "Comment"};

constexpr char16_t kSeparator = u';';
constexpr char16_t kLineBreakStandIn = u'|';
constexpr char16_t kQuote = u'"';

// Dates and numbers are written in the user's formats, whose characters are
// single bytes; a text with other characters is no date or number anyway.
std::string FormatText(const QString& text) { return text.toLatin1().toStdString(); }

QString DateText(TDateTime value, const FormatSettings& formats) {
  return QString::fromLatin1(DateTimeToStr(value, formats));
}

// The date of a date cell's text; nothing for a text that is no date in
// any form the program reads.
std::optional<TDateTime> DateOf(const QString& text, const FormatSettings& formats) {
  TDateTime value = 0;
  if (text.isEmpty() || !TryReadDateTime(FormatText(text), value, formats)) return std::nullopt;
  return value;
}

TDateTime& DateValue(PackageRow& row, int column) {
  return column == kFileDateColumn ? row.file_date : row.created_on;
}
std::optional<QString>& DateCellText(PackageRow& row, int column) {
  return column == kFileDateColumn ? row.file_date_text : row.created_on_text;
}
const std::optional<QString>& DateCellText(const PackageRow& row, int column) {
  return column == kFileDateColumn ? row.file_date_text : row.created_on_text;
}

// A date cell set from a text: the date it reads as, else the text itself.
void SetDateCell(PackageRow& row, int column, const QString& text, const FormatSettings& formats) {
  const std::optional<TDateTime> date = DateOf(text, formats);
  DateValue(row, column) = date.value_or(0);
  DateCellText(row, column) = date ? std::nullopt : std::optional<QString>(text);
}

QString DateCellOf(const PackageRow& row, int column, const FormatSettings& formats) {
  const std::optional<QString>& text = DateCellText(row, column);
  if (text) return *text;
  return DateText(column == kFileDateColumn ? row.file_date : row.created_on, formats);
}

double NumberOf(const QString& text, const FormatSettings& formats) {
  double value = 0;
  if (!TryStrToFloat(FormatText(text), value, formats))
    throw EConvertError("'" + text.toStdString() + "' is not a valid floating point value");
  return value;
}

bool MarkedOf(const QString& text) { return text == u"1" || text.toLower() == u"true"; }

// Reading state of a package file's text: the cell being gathered and the
// column it belongs to. The cells go to a sink: BeginRow() when a line's
// first cell ends, Cell(column, text) for each cell of the twelve columns.
template <class Sink>
class PackageReader {
 public:
  explicit PackageReader(Sink& sink) : sink_(sink) {}

  // Reads the code units; `special` marks with 1 those the reading treats
  // apart, so runs of ordinary characters are found by a byte search and go
  // into the cell whole.
  void Read(const char16_t* p, const char* special, size_t n) {
    size_t i = 0;
    while (i < n) {
      const void* hit = std::memchr(special + i, 1, n - i);
      const size_t j = hit != nullptr ? size_t(static_cast<const char*>(hit) - special) : n;
      cell_.append(p + i, j - i);
      if (j == n) break;
      Feed(p[j]);
      i = j + 1;
    }
  }

  static bool IsSpecial(char16_t u) {
    return u == kSeparator || u == kLineBreakStandIn || u == kQuote || u == u'\r' || u == u'\n';
  }

  void Finish() {
    if (cell_.empty()) return;
    ++column_;
    Store();
  }

 private:
  void Feed(char16_t u) {
    switch (u) {
      case kSeparator:
        if (quotes_ % 2 == 1)
          cell_ += kSeparator;
        else
          EndCell(false);
        break;
      case kLineBreakStandIn:
        cell_ += u"\r\n";
        break;
      case kQuote:
        ++quotes_;
        if (quotes_ % 2 == 1 && (!cell_.empty() || quotes_ == 3)) cell_ += kQuote;
        break;
      case u'\r':
        break;
      case u'\n':
        EndCell(true);
        break;
      default:
        cell_ += u;
    }
  }

  void EndCell(bool line_end) {
    quotes_ = 0;
    if (new_line_) {
      new_line_ = false;
      row_begun_ = true;
      sink_.BeginRow();
      column_ = -1;
    }
    ++column_;
    Store();
    cell_.clear();
    if (line_end) new_line_ = true;
  }
  // A cell outside the twelve columns, or before the first row, is dropped.
  void Store() {
    if (!row_begun_ || column_ < 0 || column_ >= kPackageColumnCount) return;
    sink_.Cell(column_, std::u16string_view(cell_));
  }

  Sink& sink_;
  std::u16string cell_;
  int quotes_ = 0;
  bool new_line_ = true;
  bool row_begun_ = false;
  int column_ = -1;
};

// The code units of a package file's bytes, by its byte order mark, into
// `units`; in one loop without tables that the compiler vectorises (an odd
// last byte is no code unit).
void PackageFileUnits(const char* bytes, size_t n, std::u16string& units) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const bool little = n >= 2 && p[0] == 0xFF && p[1] == 0xFE;
  const bool big = n >= 2 && p[0] == 0xFE && p[1] == 0xFF;
  if (little || big) {
    units.resize((n - 2) / 2);
    const unsigned char* q = p + 2;
    if (little)
      for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(q[2 * i] | q[2 * i + 1] << 8);
    else
      for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(q[2 * i] << 8 | q[2 * i + 1]);
  } else {
    units.resize(n);
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(p[i]);
  }
}

template <class Sink>
void ReadPackageCells(const char* bytes, size_t n, PackageReadRoom& room, Sink& sink) {
  PackageFileUnits(bytes, n, room.units);
  // The marks of the special code units: one loop without branches that the
  // compiler vectorises.
  const size_t count = room.units.size();
  room.special.resize(count);
  const char16_t* u = room.units.data();
  char* mark = room.special.data();
  for (size_t i = 0; i < count; ++i) mark[i] = char(PackageReader<Sink>::IsSpecial(u[i]));
  PackageReader<Sink> reader(sink);
  reader.Read(u, mark, count);
  reader.Finish();
}

// The sink of DecodePackageFile: whole rows.
class RowsSink {
 public:
  RowsSink(const FormatSettings& formats, PackageRows& rows) : formats_(formats), rows_(rows) {}
  void BeginRow() { rows_.emplace_back(); }
  void Cell(int column, std::u16string_view text) {
    SetPackageCell(rows_.back(), column,
                   QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())),
                   formats_);
  }

 private:
  const FormatSettings& formats_;
  PackageRows& rows_;
};

// The sink of ReadDocumentRows: the three cells of a document row, and the
// check of the "% Complete" text that SetPackageCell makes.
class DocumentRowsSink {
 public:
  DocumentRowsSink(const FormatSettings& formats, DocumentRowVisitor& visitor)
      : formats_(formats), visitor_(visitor) {}
  void BeginRow() {
    EndRow();
    row_begun_ = true;
    group_.clear();
    item_.clear();
    vcd_.clear();
  }
  void Cell(int column, std::u16string_view text) {
    switch (column) {
      case kGroupNameColumn:
        group_.assign(text);
        break;
      case kItemNameColumn:
        item_.assign(text);
        break;
      case kVcdIdColumn:
        vcd_.assign(text);
        break;
      case kCompleteColumn:
        CheckNumber(text);
        break;
      default:
        break;
    }
  }
  void EndRow() {
    if (row_begun_ && !vcd_.empty()) visitor_.Row(group_, item_, vcd_);
    row_begun_ = false;
  }

 private:
  // Rows of a package mostly repeat their readiness: a text read as a
  // number once is not read again.
  void CheckNumber(std::u16string_view text) {
    if (number_checked_ && text == last_number_) return;
    bytes_.clear();
    bool single_bytes = true;
    for (char16_t u : text) {
      single_bytes = single_bytes && u <= 0xFF;
      bytes_.push_back(char(u));
    }
    double value = 0;
    if (!single_bytes || !TryStrToFloat(bytes_, value, formats_))
      NumberOf(QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())),
               formats_);  // raises for a text that is no number
    last_number_.assign(text);
    number_checked_ = true;
  }

  const FormatSettings& formats_;
  DocumentRowVisitor& visitor_;
  bool row_begun_ = false;
  std::u16string group_, item_, vcd_, last_number_;
  bool number_checked_ = false;
  std::string bytes_;
};

}  // namespace

const char* PackageColumnCaption(int column) {
  return column >= 0 && column < kPackageColumnCount ? kCaptions[column] : "";
}

QString PackageCellText(const PackageRow& row, int column, int row_index,
                        const FormatSettings& formats) {
  switch (column) {
    case kIncrementColumn:
      return QString::number(row_index + 1);
    case kMarkedColumn:
      return row.marked ? QStringLiteral("True") : QStringLiteral("False");
    case kGroupNameColumn:
      return row.group_name;
    case kItemNameColumn:
      return row.item_name;
    case kFileNameColumn:
      return row.file_name;
    case kFileDateColumn:
      return DateCellOf(row, column, formats);
    case kFileVersionColumn:
      return row.file_version;
    case kVcdIdColumn:
      return row.vcd_id;
    case kCreatedByColumn:
      return row.created_by;
    case kCreatedOnColumn:
      return DateCellOf(row, column, formats);
    case kCompleteColumn:
      return QString::fromLatin1(FloatToStr(row.complete, formats));
    case kCommentColumn:
      return row.comment;
    default:
      return {};
  }
}

void SetPackageCell(PackageRow& row, int column, const QString& text,
                    const FormatSettings& formats) {
  switch (column) {
    case kMarkedColumn:
      row.marked = MarkedOf(text);
      break;
    case kGroupNameColumn:
      row.group_name = text;
      break;
    case kItemNameColumn:
      row.item_name = text;
      break;
    case kFileNameColumn:
      row.file_name = text;
      break;
    case kFileDateColumn:
      SetDateCell(row, column, text, formats);
      break;
    case kFileVersionColumn:
      row.file_version = text;
      break;
    case kVcdIdColumn:
      row.vcd_id = text;
      break;
    case kCreatedByColumn:
      row.created_by = text;
      break;
    case kCreatedOnColumn:
      SetDateCell(row, column, text, formats);
      break;
    case kCompleteColumn:
      row.complete = NumberOf(text, formats);
      break;
    case kCommentColumn:
      row.comment = text;
      break;
    default:
      break;  // the row number is computed; nothing else exists
  }
}

std::optional<TDateTime> PackageDate(const PackageRow& row, int column) {
  if (!IsPackageDateColumn(column) || DateCellText(row, column)) return std::nullopt;
  return column == kFileDateColumn ? row.file_date : row.created_on;
}

void SetPackageDate(PackageRow& row, int column, std::optional<TDateTime> date) {
  if (!IsPackageDateColumn(column)) return;
  DateValue(row, column) = date.value_or(0);
  DateCellText(row, column) = date ? std::nullopt : std::optional<QString>(QString());
}

std::vector<UnreadableDateCell> UnreadableDateCells(const PackageRows& rows) {
  std::vector<UnreadableDateCell> cells;
  for (size_t r = 0; r < rows.size(); ++r)
    for (const int column : {int(kFileDateColumn), int(kCreatedOnColumn)}) {
      const std::optional<QString>& text = DateCellText(rows[r], column);
      if (text && !text->isEmpty()) cells.push_back({int(r), column, *text});
    }
  return cells;
}

namespace {

// Whether a cell is written as it is: no quote, separator or line end in it.
// A loop without branches, which the compiler vectorises.
bool IsPlainCell(QStringView text) {
  const char16_t* p = text.utf16();
  unsigned special = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = p[i];
    special |= unsigned(u == kQuote) | unsigned(u == kSeparator) | unsigned(u == u'\r') |
               unsigned(u == u'\n');
  }
  return special == 0;
}

// Appends the cell as the file holds it (see EscapePackageCell) to `out`,
// UTF-16 code units in the processor's order.
void AppendEscapedCell(std::u16string& out, QStringView text) {
  const char16_t* p = text.utf16();
  if (IsPlainCell(text)) {
    out.append(p, size_t(text.size()));
    return;
  }
  const size_t start = out.size();
  bool needs_quotes = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = p[i];
    switch (u) {
      case kQuote:
        out += u"\"\"";
        needs_quotes = true;
        break;
      case u'\r':
        out += kLineBreakStandIn;
        break;
      case u'\n':
        break;
      case kSeparator:
        out += u;
        needs_quotes = true;
        break;
      default:
        out += u;
    }
  }
  if (needs_quotes) {
    out.insert(out.begin() + std::ptrdiff_t(start), kQuote);
    out += kQuote;
  }
}

}  // namespace

QString EscapePackageCell(const QString& text) {
  std::u16string out;
  AppendEscapedCell(out, text);
  return QString(reinterpret_cast<const QChar*>(out.data()), qsizetype(out.size()));
}

namespace {

// Appends a text of single bytes (the user's formats write dates and numbers
// so) as code units; such texts hold no character that needs escaping.
void AppendLatin1(std::u16string& out, const std::string& bytes) {
  const size_t at = out.size();
  out.resize(at + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[at + i] = char16_t(uint8_t(bytes[i]));
}

// The text of a date or number column's value, kept from the row before:
// rows of a package repeat them (the creation date, the completion).
class LastText {
 public:
  template <class Make>
  const std::string& Of(double value, Make make) {
    if (!set_ || std::memcmp(&value, &value_, sizeof value) != 0) {
      text_ = make(value);
      value_ = value;
      set_ = true;
    }
    return text_;
  }

 private:
  bool set_ = false;
  double value_ = 0;
  std::string text_;
};

struct ColumnTexts {
  LastText file_date, created_on, complete;
};

// Appends the cell of a row as the file holds it; dates and numbers go
// straight from their byte texts, without a text object between.
void AppendCell(std::u16string& out, const PackageRow& row, int column, int row_index,
                const FormatSettings& formats, ColumnTexts& last) {
  switch (column) {
    case kIncrementColumn:
      AppendLatin1(out, std::to_string(row_index + 1));
      return;
    case kFileDateColumn:
    case kCreatedOnColumn: {
      if (DateCellText(row, column)) break;  // a text kept in place of a date
      const bool file = column == kFileDateColumn;
      const std::string& date = (file ? last.file_date : last.created_on)
                                    .Of(file ? row.file_date : row.created_on,
                                        [&](double v) { return DateTimeToStr(v, formats); });
      if (date.find_first_of("\";\r\n") == std::string::npos) return AppendLatin1(out, date);
      break;
    }
    case kCompleteColumn: {
      const std::string& number =
          last.complete.Of(row.complete, [&](double v) { return FloatToStr(v, formats); });
      if (number.find_first_of("\";\r\n") == std::string::npos) return AppendLatin1(out, number);
      break;
    }
    default:
      break;
  }
  AppendEscapedCell(out, PackageCellText(row, column, row_index, formats));
}

// The file's code units: the byte order mark, then the cells straight into
// one buffer.
std::u16string PackageUnits(const PackageRows& rows, const FormatSettings& formats) {
  std::u16string text;
  text.reserve(1 + rows.size() * 160);
  text += u'\uFEFF';
  ColumnTexts last;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < kPackageColumnCount; ++c) {
      AppendCell(text, rows[r], c, static_cast<int>(r), formats, last);
      if (c < kPackageColumnCount - 1)
        text += kSeparator;
      else
        text += u"\r\n";
    }
  }
  return text;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

}  // namespace

QByteArray EncodePackageFile(const PackageRows& rows, const FormatSettings& formats) {
  const std::u16string text = PackageUnits(rows, formats);
  QByteArray bytes(qsizetype(text.size()) * 2, Qt::Uninitialized);
  if constexpr (kLittleEndian) {
    // The code units are the file's bytes already.
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
  } else {
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const char16_t* in = text.data();
    for (size_t i = 0; i < text.size(); ++i) {
      out[2 * i] = static_cast<unsigned char>(in[i] & 0xFF);
      out[2 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
    }
  }
  return bytes;
}

void DecodePackageFile(const QByteArray& bytes, const FormatSettings& formats, PackageRows& rows) {
  rows.clear();
  RowsSink sink(formats, rows);
  PackageReadRoom room;
  ReadPackageCells(bytes.constData(), size_t(bytes.size()), room, sink);
}

void ReadDocumentRows(std::string_view bytes, const FormatSettings& formats,
                      DocumentRowVisitor& visitor, PackageReadRoom& room) {
  DocumentRowsSink sink(formats, visitor);
  ReadPackageCells(bytes.data(), bytes.size(), room, sink);
  sink.EndRow();
}

void WritePackageFile(const PackageRows& rows, const QString& path, const FormatSettings& formats) {
  if constexpr (kLittleEndian) {
    // The code units go to the file as they stand, without a copy.
    const std::u16string text = PackageUnits(rows, formats);
    WriteFileAtomically(path, QByteArray::fromRawData(reinterpret_cast<const char*>(text.data()),
                                                      qsizetype(text.size()) * 2));
  } else {
    WriteFileAtomically(path, EncodePackageFile(rows, formats));
  }
}

void ReadPackageFile(const QString& path, const FormatSettings& formats, PackageRows& rows) {
  rows.clear();
  DecodePackageFile(ReadWholeFile(path), formats, rows);
}

}  // namespace qv
