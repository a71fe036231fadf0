#include "packages/logic/package_file.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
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

// Marks with a set bit the code units the reading treats apart (unit i is bit
// i % 64 of word i / 64), so that runs of ordinary characters are passed over
// by a bit search. `words` gets one word more than the units fill, zero.
void MarkSpecialUnits(const char16_t* u, size_t n, std::vector<uint64_t>& words) {
  words.assign(n / 64 + 1, 0);
  const auto special = [](char16_t c) {
    return c == kSeparator || c == kLineBreakStandIn || c == kQuote || c == u'\r' || c == u'\n';
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i separator = _mm_set1_epi16(short(kSeparator));
  const __m128i stand_in = _mm_set1_epi16(short(kLineBreakStandIn));
  const __m128i quote = _mm_set1_epi16(short(kQuote));
  const __m128i cr = _mm_set1_epi16(short(u'\r'));
  const __m128i lf = _mm_set1_epi16(short(u'\n'));
  const auto eight = [&](const char16_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, separator), _mm_cmpeq_epi16(v, stand_in)),
                     _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, cr))),
        _mm_cmpeq_epi16(v, lf));
  };
  for (; i + 64 <= n; i += 64) {
    uint64_t word = 0;
    for (size_t k = 0; k < 64; k += 16) {
      // Two vectors of eight units, packed to sixteen bytes of 0 or 0xFF.
      const __m128i both = _mm_packs_epi16(eight(u + i + k), eight(u + i + k + 8));
      word |= uint64_t(uint16_t(_mm_movemask_epi8(both))) << k;
    }
    words[i / 64] = word;
  }
#endif
  for (; i < n; ++i)
    if (special(u[i])) words[i / 64] |= uint64_t(1) << (i % 64);
}

// Reading state of a package file's text: the cell being gathered and the
// column it belongs to. The cells go to a sink: BeginRow() when a line's
// first cell ends, Cell(column, text, lasting) for each cell of the twelve
// columns; `lasting` when the text lies in the code units read (it lasts
// as long as they do), else it lasts until the next cell.
//
// A cell is a run of the code units as long as it holds them unchanged; a
// quote or carriage return dropped after text, or a line-break stand-in,
// moves the cell into a text of its own, to which the rest is added.
template <class Sink>
class PackageReader {
 public:
  explicit PackageReader(Sink& sink) : sink_(sink) {}

  // Reads the `n` code units at `p`; `special` marks them as MarkSpecialUnits
  // does.
  void Read(const char16_t* p, const uint64_t* special, size_t n) {
    p_ = p;
    run_ = 0;
    size_t word = 0;
    uint64_t bits = n > 0 ? special[0] : 0;
    for (;;) {
      while (bits == 0) {
        if (++word > n / 64) return Finish(n);
        bits = special[word];
      }
      const size_t j = word * 64 + size_t(std::countr_zero(bits));
      bits &= bits - 1;
      Feed(p[j], j);
    }
  }

  static bool IsSpecial(char16_t u) {
    return u == kSeparator || u == kLineBreakStandIn || u == kQuote || u == u'\r' || u == u'\n';
  }

 private:
  void Finish(size_t n) {
    if (!owned_ && n == run_) return;
    if (owned_) {
      cell_.append(p_ + run_, n - run_);
      if (cell_.empty()) return;
    }
    ++column_;
    Store(n);
  }

  void Feed(char16_t u, size_t j) {
    switch (u) {
      case kSeparator:
        // Inside quotes the separator is text: the run goes on over it.
        if (quotes_ % 2 == 0) EndCell(false, j);
        break;
      case kLineBreakStandIn:
        Own(j);
        cell_ += u"\r\n";
        run_ = j + 1;
        break;
      case kQuote:
        ++quotes_;
        // A quote that is kept stays in the run; one that is dropped cuts it.
        if (quotes_ % 2 == 1 && ((owned_ && !cell_.empty()) || j > run_ || quotes_ == 3)) break;
        Drop(j);
        break;
      case u'\r':
        Drop(j);
        break;
      case u'\n':
        EndCell(true, j);
        break;
      default:
        break;
    }
  }

  // Leaves out unit j: at the start of a run the run begins after it; else
  // the cell moves into its own text.
  void Drop(size_t j) {
    if (owned_ || j > run_) Own(j);
    run_ = j + 1;
  }
  // The cell so far (the run ends before unit j) into cell_.
  void Own(size_t j) {
    if (!owned_) cell_.clear();
    owned_ = true;
    cell_.append(p_ + run_, j - run_);
    run_ = j;
  }

  void EndCell(bool line_end, size_t j) {
    quotes_ = 0;
    if (new_line_) {
      new_line_ = false;
      row_begun_ = true;
      sink_.BeginRow();
      column_ = -1;
    }
    ++column_;
    if (owned_) cell_.append(p_ + run_, j - run_);
    Store(j);
    owned_ = false;
    run_ = j + 1;
    if (line_end) new_line_ = true;
  }
  // The cell ending before unit j; one outside the twelve columns, or before
  // the first row, is dropped.
  void Store(size_t j) {
    if (!row_begun_ || column_ < 0 || column_ >= kPackageColumnCount) return;
    if (owned_)
      sink_.Cell(column_, std::u16string_view(cell_), false);
    else
      sink_.Cell(column_, std::u16string_view(p_ + run_, j - run_), true);
  }

  Sink& sink_;
  const char16_t* p_ = nullptr;
  size_t run_ = 0;      // the unit the cell's run begins at
  bool owned_ = false;  // the cell so far is in cell_, the run follows it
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
  MarkSpecialUnits(room.units.data(), room.units.size(), room.special);
  PackageReader<Sink> reader(sink);
  reader.Read(room.units.data(), room.special.data(), room.units.size());
}

// The sink of DecodePackageFile: whole rows.
class RowsSink {
 public:
  RowsSink(const FormatSettings& formats, PackageRows& rows) : formats_(formats), rows_(rows) {}
  void BeginRow() { rows_.emplace_back(); }
  void Cell(int column, std::u16string_view text, bool /*lasting*/) {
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
    group_ = item_ = vcd_ = {};
  }
  void Cell(int column, std::u16string_view text, bool lasting) {
    switch (column) {
      case kGroupNameColumn:
        group_ = Keep(text, lasting, group_text_);
        break;
      case kItemNameColumn:
        item_ = Keep(text, lasting, item_text_);
        break;
      case kVcdIdColumn:
        vcd_ = Keep(text, lasting, vcd_text_);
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
  // The text itself when it lasts, else a copy in `room`.
  static std::u16string_view Keep(std::u16string_view text, bool lasting, std::u16string& room) {
    if (lasting) return text;
    room.assign(text);
    return room;
  }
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
  std::u16string_view group_, item_, vcd_;
  std::u16string group_text_, item_text_, vcd_text_, last_number_;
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

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The file's code units, gathered in one buffer that grows seldom: each
// cell asks for room for its longest form once and is then written through
// a pointer.
class UnitBuffer {
 public:
  explicit UnitBuffer(size_t expected) { Grow(expected); }
  // Room for `n` more units at the end; Advance counts those written.
  char16_t* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Advance(size_t n) { size_ += n; }
  void Clear() { size_ = 0; }
  void Put(char16_t u) {
    *Room(1) = u;
    ++size_;
  }
  const char16_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  void Grow(size_t n) {
    const size_t capacity = std::max(2 * capacity_, size_ + n + 64);
    std::unique_ptr<char16_t[]> data(new char16_t[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_ * sizeof(char16_t));
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char16_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Whether a text holds a quote, separator or line end: eight units at a
// time where there are eight (the last eight read again for the rest).
bool HasSpecialUnit(const char16_t* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i quote = _mm_set1_epi16(short(kQuote));
    const __m128i separator = _mm_set1_epi16(short(kSeparator));
    const __m128i cr = _mm_set1_epi16(short(u'\r'));
    const __m128i lf = _mm_set1_epi16(short(u'\n'));
    __m128i found = _mm_setzero_si128();
    const auto test = [&](const char16_t* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      found = _mm_or_si128(
          found,
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, separator)),
                       _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf))));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) test(p + i);
    if (i < n) test(p + n - 8);
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  unsigned special = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = p[i];
    special |= unsigned(u == kQuote) | unsigned(u == kSeparator) | unsigned(u == u'\r') |
               unsigned(u == u'\n');
  }
  return special != 0;
}

// Appends a cell text as the file holds it (see EscapePackageCell).
void AppendCellText(UnitBuffer& out, const char16_t* p, size_t n) {
  if (n == 0) return;  // a null text has no units to copy
  char16_t* to = out.Room(2 * n + 2);
  if (!HasSpecialUnit(p, n)) {
    std::memcpy(to, p, n * sizeof(char16_t));
    return out.Advance(n);
  }
  bool needs_quotes = false;
  for (size_t i = 0; i < n; ++i) needs_quotes |= p[i] == kQuote || p[i] == kSeparator;
  size_t k = 0;
  if (needs_quotes) to[k++] = kQuote;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = p[i];
    if (u == kQuote) {
      to[k++] = kQuote;
      to[k++] = kQuote;
    } else if (u == u'\r') {
      to[k++] = kLineBreakStandIn;
    } else if (u != u'\n') {
      to[k++] = u;
    }
  }
  if (needs_quotes) to[k++] = kQuote;
  out.Advance(k);
}

void AppendCellText(UnitBuffer& out, QStringView text) {
  AppendCellText(out, text.utf16(), size_t(text.size()));
}

}  // namespace

QString EscapePackageCell(const QString& text) {
  UnitBuffer out(size_t(text.size()));
  AppendCellText(out, text);
  return QString(reinterpret_cast<const QChar*>(out.data()), qsizetype(out.size()));
}

namespace {

// The date text of DateTimeToStr for a value without a time of day, from
// the short date pattern taken apart once: pieces of fixed text and the
// year, month and day numbers. The pattern is read as FormatDateTime reads
// it (runs of one letter in any case, text in double quotes copied, "/" the
// date separator, ":" the time separator); hours, minutes, seconds and
// milliseconds are all 0 here and so fixed text too.
class ShortDateWriter {
 public:
  explicit ShortDateWriter(const FormatSettings& formats) : formats_(formats) {
    const std::string& pattern = formats.ShortDateFormat;
    for (size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      const char lower = Lower(c);
      size_t run = 1;
      while (i + run < pattern.size() && Lower(pattern[i + run]) == lower) ++run;
      if (c == '"') {
        const size_t end = pattern.find('"', i + 1);
        Text(pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
        i = end == std::string::npos ? pattern.size() : end + 1;
        continue;
      }
      switch (lower) {
        case 'y':
          Add(run <= 2 ? kYear2 : kYear4, 0);
          break;
        case 'm':
          Add(kMonth, run >= 2 ? 2 : 1);
          break;
        case 'd':
          Add(kDay, run >= 2 ? 2 : 1);
          break;
        case 'h':
        case 'n':
        case 's':
          Text(run >= 2 ? "00" : "0");
          break;
        case 'z':
          Text(run >= 3 ? "000" : "0");
          break;
        case '/':
          Text(std::string(run, formats.DateSeparator));
          break;
        case ':':
          Text(std::string(run, formats.TimeSeparator));
          break;
        default:
          Text(pattern.substr(i, run));
          break;
      }
      i += run;
    }
  }

  // DateTimeToStr(value) into `text`, raising as it does.
  void Write(TDateTime value, std::string& text) const {
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    if (TimeOfDayMSecs(value) != 0) {
      text = DateTimeToStr(value, formats_);
      return;
    }
    text.resize(longest_);
    char* out = text.data();
    for (const Piece& piece : pieces_) {
      switch (piece.kind) {
        case kText:
          std::memcpy(out, piece.text.data(), piece.text.size());
          out += piece.text.size();
          break;
        case kYear2:
          out = Number(out, year % 100, 2);
          break;
        case kYear4:
          out = Number(out, year, 4);
          break;
        case kMonth:
          out = Number(out, month, piece.width);
          break;
        case kDay:
          out = Number(out, day, piece.width);
          break;
      }
    }
    text.resize(size_t(out - text.data()));
  }

 private:
  enum Kind : uint8_t { kText, kYear2, kYear4, kMonth, kDay };
  struct Piece {
    Kind kind;
    int width;
    std::string text;
  };
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
  void Text(std::string text) {
    longest_ += text.size();
    if (!pieces_.empty() && pieces_.back().kind == kText)
      pieces_.back().text += text;
    else
      pieces_.push_back({kText, 0, std::move(text)});
  }
  void Add(Kind kind, int width) {
    longest_ += 4;  // a number is below 10000
    pieces_.push_back({kind, width, {}});
  }
  // A number of 0 to 9999 at `out`, zeros in front up to `width` digits;
  // the end of its digits.
  static char* Number(char* out, int value, int width) {
    const int digits = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
    const int n = std::max(digits, width);
    for (int k = n - 1; k >= 0; --k) {
      out[k] = char('0' + value % 10);
      value /= 10;
    }
    return out + n;
  }

  const FormatSettings& formats_;
  std::vector<Piece> pieces_;
  size_t longest_ = 0;  // the longest text the pieces make
};

// The file text of a date or number cell's value, kept from the row before:
// rows of a package repeat them (the creation date, the completion).
class LastCell {
 public:
  template <class Make>
  void Append(UnitBuffer& out, double value, Make make) {
    if (!set_ || std::memcmp(&value, &value_, sizeof value) != 0) {
      make(value, bytes_);
      // Byte texts: each byte one code unit of its value.
      units_.resize(bytes_.size());
      for (size_t i = 0; i < units_.size(); ++i) units_[i] = char16_t(uint8_t(bytes_[i]));
      value_ = value;
      set_ = true;
    }
    AppendCellText(out, units_.data(), units_.size());
  }

 private:
  bool set_ = false;
  double value_ = 0;
  std::string bytes_;
  std::u16string units_;
};

// Code units a piece of the file gathers before it is handed on: the piece
// stays in the processor's cache, and its memory is reused for the next.
constexpr size_t kPieceUnits = size_t(1) << 15;

// The file's code units, the byte order mark first, in pieces of about
// kPieceUnits whole lines: `take`(units, count) for each.
template <class Take>
void PackageUnits(const PackageRows& rows, const FormatSettings& formats, Take take) {
  UnitBuffer out(kPieceUnits + 1024);
  out.Put(u'\uFEFF');
  const ShortDateWriter dates(formats);
  const auto date_text = [&](double v, std::string& text) { dates.Write(v, text); };
  const auto number_text = [&](double v, std::string& text) { text = FloatToStr(v, formats); };
  LastCell file_date, created_on, complete;
  const auto date_cell = [&](LastCell& last, TDateTime value, const std::optional<QString>& text) {
    if (text)
      AppendCellText(out, *text);  // a text kept in place of a date
    else
      last.Append(out, value, date_text);
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const PackageRow& row = rows[r];
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, uint64_t(r) + 1).ptr;
    char16_t* to = out.Room(size_t(end - digits) + 1 + 6);
    for (const char* d = digits; d != end; ++d) *to++ = char16_t(*d);
    *to++ = kSeparator;
    std::memcpy(to, row.marked ? u"True;" : u"False;", (row.marked ? 5 : 6) * sizeof(char16_t));
    out.Advance(size_t(end - digits) + 1 + (row.marked ? 5 : 6));
    AppendCellText(out, row.group_name);
    out.Put(kSeparator);
    AppendCellText(out, row.item_name);
    out.Put(kSeparator);
    AppendCellText(out, row.file_name);
    out.Put(kSeparator);
    date_cell(file_date, row.file_date, row.file_date_text);
    out.Put(kSeparator);
    AppendCellText(out, row.file_version);
    out.Put(kSeparator);
    AppendCellText(out, row.vcd_id);
    out.Put(kSeparator);
    AppendCellText(out, row.created_by);
    out.Put(kSeparator);
    date_cell(created_on, row.created_on, row.created_on_text);
    out.Put(kSeparator);
    complete.Append(out, row.complete, number_text);
    out.Put(kSeparator);
    AppendCellText(out, row.comment);
    char16_t* line_end = out.Room(2);
    line_end[0] = u'\r';
    line_end[1] = u'\n';
    out.Advance(2);
    if (out.size() >= kPieceUnits) {
      take(out.data(), out.size());
      out.Clear();
    }
  }
  if (out.size() != 0) take(out.data(), out.size());
}

// Code units as the file's bytes, UTF-16 little-endian, into `bytes`.
void PutFileUnits(const char16_t* units, size_t count, char* bytes) {
  if constexpr (kLittleEndian) {
    // The code units are the file's bytes already.
    std::memcpy(bytes, units, count * 2);
  } else {
    auto* out = reinterpret_cast<unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
      out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
  }
}

}  // namespace

QByteArray EncodePackageFile(const PackageRows& rows, const FormatSettings& formats) {
  QByteArray bytes;
  PackageUnits(rows, formats, [&](const char16_t* units, size_t count) {
    const qsizetype at = bytes.size();
    bytes.resize(at + qsizetype(count) * 2);
    PutFileUnits(units, count, bytes.data() + at);
  });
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
  // Written a piece at a time as the pieces are made: the file's bytes are
  // never all in memory at once. Raises EFCreateError "Cannot create file
  // "<path>". <reason>", the target left as it was.
  xb::ReplacementFile file(QFile::encodeName(path).toStdString());
  std::string bytes;
  PackageUnits(rows, formats, [&](const char16_t* units, size_t count) {
    if constexpr (kLittleEndian) {
      file.Write(units, count * 2);
    } else {
      bytes.resize(count * 2);
      PutFileUnits(units, count, bytes.data());
      file.Write(bytes.data(), bytes.size());
    }
  });
  file.Commit();
}

void ReadPackageFile(const QString& path, const FormatSettings& formats, PackageRows& rows) {
  rows.clear();
  DecodePackageFile(ReadWholeFile(path), formats, rows);
}

}  // namespace qv
