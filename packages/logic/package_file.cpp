#include "packages/logic/package_file.h"

#include <QSysInfo>
#include <array>
#include <string>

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

// A short date format that ends with the separator ("yyyy.mm.dd.") writes
// dates with a separator after the day, which the date reader does not
// expect there: it is taken off before the text is read.
std::string WithoutClosingSeparator(std::string text, const FormatSettings& formats) {
  if (formats.ShortDateFormat.empty() || formats.ShortDateFormat.back() != '/') return text;
  const size_t blank = text.find(' ');
  const size_t end = blank == std::string::npos ? text.size() : blank;
  if (end > 0 && text[end - 1] == formats.DateSeparator) text.erase(end - 1, 1);
  return text;
}

TDateTime DateOf(const QString& text, const FormatSettings& formats) {
  TDateTime value = 0;
  if (text.isEmpty()) return 0;
  const std::string t = WithoutClosingSeparator(FormatText(text), formats);
  return TryStrToDateTime(t, value, formats) ? value : 0;
}

double NumberOf(const QString& text, const FormatSettings& formats) {
  double value = 0;
  if (!TryStrToFloat(FormatText(text), value, formats))
    throw EConvertError("'" + text.toStdString() + "' is not a valid floating point value");
  return value;
}

bool MarkedOf(const QString& text) { return text == u"1" || text.toLower() == u"true"; }

// Reading state of DecodePackageFile: the cell being gathered and where it goes.
class PackageReader {
 public:
  PackageReader(const FormatSettings& formats, PackageRows& rows)
      : formats_(formats), rows_(rows) {}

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

  void Finish() {
    if (cell_.empty()) return;
    ++column_;
    Store();
  }

 private:
  void EndCell(bool line_end) {
    quotes_ = 0;
    if (new_line_) {
      new_line_ = false;
      rows_.emplace_back();
      column_ = -1;
    }
    ++column_;
    Store();
    cell_.clear();
    if (line_end) new_line_ = true;
  }
  // A cell outside the twelve columns, or before the first row, is dropped.
  void Store() {
    if (rows_.empty() || column_ < 0 || column_ >= kPackageColumnCount) return;
    const QString text(reinterpret_cast<const QChar*>(cell_.data()),
                       static_cast<qsizetype>(cell_.size()));
    SetPackageCell(rows_.back(), column_, text, formats_);
  }

  const FormatSettings& formats_;
  PackageRows& rows_;
  std::u16string cell_;
  int quotes_ = 0;
  bool new_line_ = true;
  int column_ = -1;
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
      return DateText(row.file_date, formats);
    case kFileVersionColumn:
      return row.file_version;
    case kVcdIdColumn:
      return row.vcd_id;
    case kCreatedByColumn:
      return row.created_by;
    case kCreatedOnColumn:
      return DateText(row.created_on, formats);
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
      row.file_date = DateOf(text, formats);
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
      row.created_on = DateOf(text, formats);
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

QString EscapePackageCell(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  bool needs_quotes = false;
  for (QChar c : text) {
    switch (c.unicode()) {
      case kQuote:
        out += QStringLiteral("\"\"");
        needs_quotes = true;
        break;
      case u'\r':
        out += QChar(kLineBreakStandIn);
        break;
      case u'\n':
        break;
      case kSeparator:
        out += c;
        needs_quotes = true;
        break;
      default:
        out += c;
    }
  }
  if (needs_quotes) out = QChar(kQuote) + out + QChar(kQuote);
  return out;
}

QByteArray EncodePackageFile(const PackageRows& rows, const FormatSettings& formats) {
  QString text;
  text.reserve(static_cast<qsizetype>(rows.size()) * 128);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < kPackageColumnCount; ++c) {
      text += EscapePackageCell(PackageCellText(rows[r], c, static_cast<int>(r), formats));
      text += c < kPackageColumnCount - 1 ? QStringLiteral(";") : QStringLiteral("\r\n");
    }
  }
  QByteArray bytes;
  bytes.reserve(2 + text.size() * 2);
  bytes.append('\xFF').append('\xFE');
  if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  } else {
    for (QChar c : text) {
      const char16_t u = c.unicode();
      bytes.append(static_cast<char>(u & 0xFF)).append(static_cast<char>(u >> 8));
    }
  }
  return bytes;
}

void DecodePackageFile(const QByteArray& bytes, const FormatSettings& formats, PackageRows& rows) {
  rows.clear();
  PackageReader reader(formats, rows);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  const bool little = n >= 2 && p[0] == 0xFF && p[1] == 0xFE;
  const bool big = n >= 2 && p[0] == 0xFE && p[1] == 0xFF;
  if (little || big) {
    for (qsizetype i = 2; i + 1 < n; i += 2)
      reader.Feed(little ? char16_t(p[i] | p[i + 1] << 8) : char16_t(p[i] << 8 | p[i + 1]));
  } else {
    for (qsizetype i = 0; i < n; ++i) reader.Feed(char16_t(p[i]));
  }
  reader.Finish();
}

void WritePackageFile(const PackageRows& rows, const QString& path, const FormatSettings& formats) {
  WriteFileAtomically(path, EncodePackageFile(rows, formats));
}

void ReadPackageFile(const QString& path, const FormatSettings& formats, PackageRows& rows) {
  rows.clear();
  DecodePackageFile(ReadWholeFile(path), formats, rows);
}

}  // namespace qv
