#include "packages/logic/package_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <random>
#include <string_view>

#include "platform/sys/exceptions.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/replacement_fault.h"

namespace {

using pkgtest::Utf16File;
using pkgtest::YearFirstFormats;
using qv::PackageRow;
using qv::PackageRows;

PackageRow SampleRow() {
  PackageRow r;
  r.group_name = "PPAP Element name";
  r.item_name = "Item name";
  r.file_name = "\\drawings\\p1.pdf";
  r.file_date = EncodeDate(2010, 11, 12);
  r.file_version = "2";
  r.vcd_id = "vcd_129530_2";
  r.created_by = "QA engineer";
  r.created_on = EncodeDate(2010, 11, 12);
  r.complete = 100;
  r.comment = "rev B";
  return r;
}

PackageRows Decode(const QByteArray& bytes) {
  PackageRows rows;
  qv::DecodePackageFile(bytes, YearFirstFormats(), rows);
  return rows;
}

TEST(PackageFile, SampleLineIsWrittenByteForByte) {
  const QByteArray bytes = qv::EncodePackageFile({SampleRow()}, YearFirstFormats());
  EXPECT_EQ(bytes, Utf16File(QStringLiteral(
                       "1;False;PPAP Element name;Item name;\\drawings\\p1.pdf;2010.11.12.;2;"
                       "vcd_129530_2;QA engineer;2010.11.12.;100;rev B\r\n")));
  EXPECT_EQ(Decode(bytes), PackageRows{SampleRow()});
}

TEST(PackageFile, EmptyPackageIsTheByteOrderMarkAlone) {
  const QByteArray bytes = qv::EncodePackageFile({}, YearFirstFormats());
  EXPECT_EQ(bytes, QByteArray("\xFF\xFE", 2));
  EXPECT_TRUE(Decode(bytes).empty());
}

// The file written holds the encoder's bytes, byte order mark first, for
// an empty package, a plain row and rows whose cells need escaping.
TEST(PackageFile, TheWrittenFileHoldsTheEncodedBytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("P1_1.ppap");
  PackageRow quoted = SampleRow();
  quoted.comment = "rev \"B\"; line\r\nnext";
  quoted.item_name = QString::fromUtf8("\xC5\x91 \xE2\x82\xAC \xF0\x9F\x98\x80");
  const PackageRows cases[] = {{}, {SampleRow()}, {quoted, SampleRow(), quoted}};
  for (const PackageRows& rows : cases) {
    SCOPED_TRACE(rows.size());
    qv::WritePackageFile(rows, path, YearFirstFormats());
    const QByteArray bytes = pkgtest::Bytes(path);
    EXPECT_EQ(bytes, qv::EncodePackageFile(rows, YearFirstFormats()));
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    PackageRows back;
    qv::ReadPackageFile(path, YearFirstFormats(), back);
    EXPECT_EQ(back, rows);
  }
}

// Rows whose dates and completion repeat, change and come back, with a
// date cell kept as text between them: each line reads as the row written
// alone (the row number aside), whatever the rows before it held.
TEST(PackageFile, EachLineHoldsItsOwnRowsDatesAndNumbers) {
  auto line_of = [](const QByteArray& file, int k) {
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(file.constData() + 2),
                                            (file.size() - 2) / 2);
    const QString line = text.split(QStringLiteral("\r\n")).at(k);
    return line.mid(line.indexOf(u';'));  // without the row number
  };
  PackageRows rows(7, SampleRow());
  rows[1].complete = 50;
  rows[2].created_on = EncodeDate(2011, 1, 2);
  rows[3].file_date = EncodeDate(2009, 3, 4);
  rows[3].created_on_text = QStringLiteral("not yet");
  rows[4].complete = 12.5;
  rows[5].file_date = EncodeDate(2009, 3, 4);
  rows[6].complete = -0.0;
  const QByteArray file = qv::EncodePackageFile(rows, YearFirstFormats());
  const PackageRows back = Decode(file);
  ASSERT_EQ(back.size(), rows.size());
  for (int k = 0; k < int(rows.size()); ++k) {
    SCOPED_TRACE(k);
    const QByteArray alone = qv::EncodePackageFile({rows[size_t(k)]}, YearFirstFormats());
    EXPECT_EQ(line_of(file, k), line_of(alone, 0));
    EXPECT_EQ(back[size_t(k)].file_date, Decode(alone).at(0).file_date);
    EXPECT_EQ(back[size_t(k)].created_on_text, Decode(alone).at(0).created_on_text);
    EXPECT_EQ(back[size_t(k)].complete, Decode(alone).at(0).complete);
  }
}

// A cell text as the format escapes it: in quotes (each quote doubled) when
// it holds a quote or separator, a CR as "|", an LF left out.
QString EscapedCell(const QString& text) {
  QString out;
  bool quoted = false;
  for (const QChar c : text) {
    if (c == u'"') {
      out += QStringLiteral("\"\"");
      quoted = true;
    } else if (c == u';') {
      out += c;
      quoted = true;
    } else if (c == u'\r') {
      out += u'|';
    } else if (c != u'\n') {
      out += c;
    }
  }
  return quoted ? u'"' + out + u'"' : out;
}

// The file's bytes, cell by cell as the format describes them: each
// cell's text form, escaped, ";" between the cells and CR LF after a row.
QByteArray FileOfCells(const PackageRows& rows, const FormatSettings& formats) {
  QString text;
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < qv::kPackageColumnCount; ++c)
      text += EscapedCell(qv::PackageCellText(rows[r], c, int(r), formats)) +
              (c < qv::kPackageColumnCount - 1 ? QStringLiteral(";") : QStringLiteral("\r\n"));
  return Utf16File(text);
}

// Random rows under several user formats: the encoder and the file written
// (in several pieces) hold exactly the bytes of the cells one by one. The
// texts mix the characters that need escaping, letters whose low byte is
// one of them and characters outside the basic plane, at lengths around the
// eight-unit steps of the escaping test; dates run over the years 1 to
// 9999, with and without a time of day, and date cells hold texts too.
TEST(PackageFile, EncodedBytesAreTheCellsOneByOne) {
  FormatSettings plain;
  FormatSettings separators = YearFirstFormats();
  separators.DateSeparator = ';';
  separators.TimeSeparator = '"';
  separators.DecimalSeparator = ';';
  FormatSettings patterns;
  patterns.ShortDateFormat = "D/M/YY \"day\" d, hh:nn:ss.zzz z \"unclosed";
  patterns.LongTimeFormat = "h:n:s.z";
  FormatSettings words;
  words.ShortDateFormat = "yyyy-mmm-ddd yyy Q";
  const FormatSettings formats[] = {YearFirstFormats(), plain, separators, patterns, words};

  std::mt19937 random(29);
  const QString pieces[] = {"a",
                            "B7",
                            ";",
                            "\"",
                            "\r",
                            "\n",
                            "|",
                            QString::fromUtf8("\u00E4"),
                            " ",
                            "x",
                            "yz",
                            "\u013B",
                            QString::fromUtf8("\U0001F600")};
  const auto text = [&](int longest) {
    QString t;
    const int n = int(random() % unsigned(longest + 1));
    const bool plain_text = random() % 2 == 0;
    for (int i = 0; i < n; ++i)
      t += plain_text ? QString(QChar(u'a' + int(random() % 26))) : pieces[random() % 13];
    return t;
  };
  const auto date = [&]() -> double {
    const double day = std::floor(-693593.0 + double(random() % 3652059u));
    switch (random() % 4) {
      case 0:
        return day;
      case 1:
        return day + double(random() % 86400000u) / 86400000.0;
      case 2:
        return day + 1e-10;  // a time of day that rounds to none
      default:
        return 40494 + double(random() % 30);
    }
  };
  PackageRows rows(700);
  for (PackageRow& r : rows) {
    r.marked = random() % 2 == 0;
    r.group_name = text(40);
    r.item_name = text(17);
    r.file_name = text(60);
    r.file_date = date();
    r.file_version = text(3);
    r.vcd_id = text(20);
    r.created_by = text(12);
    r.created_on = random() % 3 == 0 ? date() : 40494;
    const double completes[] = {100, 0, 12.5, -0.0, 1e300, 1.0 / 3};
    r.complete = completes[random() % 6];
    r.comment = text(9);
    if (random() % 5 == 0) r.file_date_text = text(10);
    if (random() % 7 == 0) r.created_on_text = QString();
  }
  QTemporaryDir dir;
  for (const FormatSettings& f : formats) {
    SCOPED_TRACE(f.ShortDateFormat);
    const QByteArray expected = FileOfCells(rows, f);
    EXPECT_EQ(qv::EncodePackageFile(rows, f), expected);
    qv::WritePackageFile(rows, dir.filePath("P_1.ppap"), f);
    EXPECT_EQ(pkgtest::Bytes(dir.filePath("P_1.ppap")), expected);
    for (size_t k : {size_t(0), size_t(1), size_t(39)})
      EXPECT_EQ(qv::EncodePackageFile({rows[k]}, f), FileOfCells({rows[k]}, f));
  }
}

// A date the encoder can't write raises as the cell's text form does; the
// file keeps what it held, and no temporary file is left.
TEST(PackageFile, ADateThatCantBeWrittenKeepsTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("P1_1.ppap");
  qv::WritePackageFile({SampleRow()}, path, YearFirstFormats());
  const QByteArray before = pkgtest::Bytes(path);
  PackageRows rows(5000, SampleRow());
  rows.back().created_on = 1e10;
  std::string message;
  try {
    qv::PackageCellText(rows.back(), qv::kCreatedOnColumn, 0, YearFirstFormats());
  } catch (const EConvertError& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  try {
    qv::WritePackageFile(rows, path, YearFirstFormats());
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_EQ(pkgtest::Bytes(path), before);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"P1_1.ppap"});
}

TEST(PackageFile, CellTextsAreEscapedAndReadBack) {
  struct Case {
    QString text, written, read_back;
  } cases[] = {
      {"a;b", "\"a;b\"", "a;b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"", "\"\"\"\"", "\""},
      {"line 1\r\nline 2", "line 1|line 2", "line 1\r\nline 2"},
      {"pipe|typed", "pipe|typed", "pipe\r\ntyped"},
      {"lone\nfeed", "lonefeed", "lonefeed"},
      {"x;\"y\"\r\nz", "\"x;\"\"y\"\"|z\"", "x;\"y\"\r\nz"},
      {"", "", ""},
      {QString(), "", ""},
      // Letters whose low byte is a separator, quote or line end, and a
      // character outside the basic plane: written as they are.
      {QString::fromUtf8("\u013B\u0122\u010D\u010A \U0001F600"),
       QString::fromUtf8("\u013B\u0122\u010D\u010A \U0001F600"),
       QString::fromUtf8("\u013B\u0122\u010D\u010A \U0001F600")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::EscapePackageCell(c.text), c.written) << c.text.toStdString();
    PackageRow row;
    row.comment = c.text;
    const PackageRows back = Decode(qv::EncodePackageFile({row}, YearFirstFormats()));
    ASSERT_EQ(back.size(), 1u) << c.text.toStdString();
    EXPECT_EQ(back[0].comment, c.read_back) << c.text.toStdString();
  }
}

TEST(PackageFile, RowsWithEveryKindOfTextRoundTrip) {
  PackageRows rows(3, SampleRow());
  rows[0].marked = true;
  rows[1].comment = "needs; review\r\nby \"QA\"";
  rows[1].vcd_id.clear();
  rows[2].group_name = QString::fromUtf8("Prüfplan ÄÖÜ €");
  rows[2].complete = 57;
  rows[2].file_date = 0;
  EXPECT_EQ(Decode(qv::EncodePackageFile(rows, YearFirstFormats())), rows);
}

TEST(PackageFile, ShortAndLongLinesAndTheRowNumber) {
  const PackageRows rows = Decode(Utf16File(
      QStringLiteral("7;1;G;I;\\f.pdf\r\n"
                     "1;true;G2;I2;\\g.pdf;2010.11.12.;3;;me;2010.11.13.;50;c;extra\r\n")));
  ASSERT_EQ(rows.size(), 2u);
  PackageRow first;
  first.marked = true;
  first.group_name = "G";
  first.item_name = "I";
  first.file_name = "\\f.pdf";
  EXPECT_EQ(rows[0], first);  // the rest keeps the new-row values
  EXPECT_EQ(rows[1].comment, "c");
  EXPECT_EQ(rows[1].created_on, EncodeDate(2010, 11, 13));
  // The row number is computed, whatever the file said.
  EXPECT_EQ(qv::PackageCellText(rows[0], qv::kIncrementColumn, 0, YearFirstFormats()), "1");
}

TEST(PackageFile, MarkedTexts) {
  const struct {
    const char* text;
    bool marked;
  } cases[] = {{"1", true},    {"true", true}, {"TRUE", true},   {"True", true},
               {"yes", false}, {"0", false},   {"False", false}, {"", false}};
  for (const auto& c : cases) {
    PackageRow row;
    qv::SetPackageCell(row, qv::kMarkedColumn, QString::fromLatin1(c.text), YearFirstFormats());
    EXPECT_EQ(row.marked, c.marked) << c.text;
  }
}

// A date cell that reads in no form the program knows never becomes a date:
// the row keeps its text, shows it and writes it back unchanged, and the
// reader names it; an empty cell stays empty. A date set in the cell ends
// that.
TEST(PackageFile, DateCellThatIsNoDateKeepsItsText) {
  const QString line = QStringLiteral("1;False;G;I;\\f;next week;;;;;0;\r\n");
  PackageRows rows = Decode(Utf16File(line));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file_date_text, QStringLiteral("next week"));
  EXPECT_EQ(rows[0].created_on_text, QString());  // the empty cell
  EXPECT_EQ(qv::PackageDate(rows[0], qv::kFileDateColumn), std::nullopt);
  EXPECT_EQ(qv::PackageCellText(rows[0], qv::kFileDateColumn, 0, YearFirstFormats()), "next week");
  EXPECT_EQ(qv::EncodePackageFile(rows, YearFirstFormats()), Utf16File(line));
  const std::vector<qv::UnreadableDateCell> cells = qv::UnreadableDateCells(rows);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].row, 0);
  EXPECT_EQ(cells[0].column, qv::kFileDateColumn);
  EXPECT_EQ(cells[0].text, "next week");

  qv::SetPackageDate(rows[0], qv::kFileDateColumn, EncodeDate(2026, 12, 14));
  qv::SetPackageCell(rows[0], qv::kCreatedOnColumn, "2026-01-05", YearFirstFormats());
  EXPECT_TRUE(qv::UnreadableDateCells(rows).empty());
  EXPECT_EQ(qv::EncodePackageFile(rows, YearFirstFormats()),
            Utf16File(QStringLiteral("1;False;G;I;\\f;2026.12.14.;;;;2026.01.05.;0;\r\n")));
  qv::SetPackageDate(rows[0], qv::kCreatedOnColumn, std::nullopt);  // cleared: empty again
  EXPECT_EQ(qv::PackageCellText(rows[0], qv::kCreatedOnColumn, 0, YearFirstFormats()), "");
}

// Files written under other locales: each date text reads as the date it
// stands for, whatever the reader's own format.
TEST(PackageFile, DatesWrittenUnderOtherFormatsReadBack) {
  const QString line = QStringLiteral("1;False;G;I;\\f;%1;;;;%2;0;\r\n");
  const struct {
    const char* file_date;
    const char* created_on;
  } texts[] = {{"14.12.2026", "05.01.2026"}, {"14 12 2026", "5 1 2026"},
               {"2026-12-14", "2026-01-05"}, {"2026.12.14.", "2026.01.05."},
               {"2026/12/14", "2026/1/5"},   {"2026. 12. 14.", "2026. 01. 05."}};
  for (const auto& t : texts) {
    const PackageRows rows =
        Decode(Utf16File(line.arg(QLatin1String(t.file_date), QLatin1String(t.created_on))));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_date, EncodeDate(2026, 12, 14)) << t.file_date;
    EXPECT_EQ(rows[0].created_on, EncodeDate(2026, 1, 5)) << t.created_on;
    EXPECT_TRUE(qv::UnreadableDateCells(rows).empty()) << t.file_date;
  }
}

TEST(PackageFile, CompleteThatIsNoNumberStopsReadingAndKeepsTheRowsBefore) {
  for (const QString& bad : {QString(), QStringLiteral("abc"), QStringLiteral("62.5")}) {
    PackageRows rows;
    const QByteArray bytes = Utf16File(QStringLiteral("1;False;A;I;\\a;;;;;;62,5;\r\n"
                                                      "2;False;B;I;\\b;;;;;;") +
                                       bad + QStringLiteral(";\r\n3;False;C;I;\\c;;;;;;1;\r\n"));
    EXPECT_THROW(qv::DecodePackageFile(bytes, YearFirstFormats(), rows), EConvertError)
        << bad.toStdString();
    ASSERT_EQ(rows.size(), 2u);  // the failing row itself partly read
    EXPECT_EQ(rows[0].complete, 62.5);
    EXPECT_EQ(rows[1].group_name, "B");
  }
  try {
    PackageRows rows;
    qv::DecodePackageFile(Utf16File(QStringLiteral("1;0;A;I;\\a;;;;;;x1;\r\n")), YearFirstFormats(),
                          rows);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }
}

TEST(PackageFile, ByteOrderDecidesTheDecoding) {
  // Big-endian with its mark; an odd last byte is not read.
  QByteArray be("\xFE\xFF", 2);
  for (QChar c : QStringLiteral("1;0;Grüße;I;\\x;;;;;;5;\r\n"))
    be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
  be.append('\x41');
  PackageRows rows = Decode(be);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].group_name, QString::fromUtf8("Grüße"));
  // Without a mark every byte is one character: UTF-8 letters come apart.
  rows = Decode(QByteArray("1;0;\xC3\xBC;I;\\x;;;;;;5;\r\n"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].group_name, QString(QChar(0xC3)) + QChar(0xBC));
}

// The document rows the lean reader hands over, as (GroupName, ItemName,
// VCD_ID), and the message of the failure it raised (empty when none).
struct LeanRead {
  std::vector<std::array<QString, 3>> rows;
  std::string error;
};
LeanRead ReadLean(const QByteArray& bytes) {
  struct Gather : qv::DocumentRowVisitor {
    std::vector<std::array<QString, 3>> rows;
    static QString Text(std::u16string_view t) {
      return QString(reinterpret_cast<const QChar*>(t.data()), qsizetype(t.size()));
    }
    void Row(std::u16string_view g, std::u16string_view i, std::u16string_view v) override {
      rows.push_back({Text(g), Text(i), Text(v)});
    }
  } gather;
  LeanRead result;
  qv::PackageReadRoom room{u"left over from an earlier file", {~uint64_t(0), 5}};
  try {
    qv::ReadDocumentRows(std::string_view(bytes.constData(), size_t(bytes.size())),
                         YearFirstFormats(), gather, room);
  } catch (const EConvertError& e) {
    result.error = e.Message();
  }
  result.rows = gather.rows;
  return result;
}

// What the lean reader must hand over: the document rows the whole decoder
// reads, those before a failing row only, and the same failure.
LeanRead ReadWhole(const QByteArray& bytes) {
  LeanRead result;
  PackageRows rows;
  try {
    qv::DecodePackageFile(bytes, YearFirstFormats(), rows);
  } catch (const EConvertError& e) {
    result.error = e.Message();
    rows.pop_back();  // the failing row, partly read
  }
  for (const PackageRow& r : rows)
    if (r.IsDocumentReference()) result.rows.push_back({r.group_name, r.item_name, r.vcd_id});
  return result;
}

void ExpectSameDocumentRows(const QByteArray& bytes, const std::string& what) {
  const LeanRead lean = ReadLean(bytes), whole = ReadWhole(bytes);
  EXPECT_EQ(lean.error, whole.error) << what;
  EXPECT_EQ(lean.rows, whole.rows) << what;
}

TEST(PackageFile, DocumentRowsReadAsTheWholeRowsRead) {
  const QString cases[] = {
      "",
      "1;0;G;I;\\f;;;vcd_1_1;;;100;\r\n2;0;G2;I2;\\g;;;;;;100;\r\n3;0;G3;I3;\\h;;;vcd_3_1;;;5;",
      "1;0;\"a;b\";\"say \"\"hi\"\"\";\\f;;;\"v;1\";;;1;c|d\r\n",
      "1;0;G;I\r\n2;0;G;I;\\f;;;vcd_2;;;1;c;13th;14th\r\n;;;;;;;vcd_x\n",
      "1;0;G;I;\\f;;;vcd_1\n2;0;late;cell",  // the last line without its end
      "x\nvcd",                              // a cell after the last line end
      "1;0;G;I;\\f;;;vcd_1;;;62,5;\r\n2;0;B;I;\\b;;;vcd_2;;;abc;\r\n3;0;C;I;\\c;;;vcd_3;;;1;",
      "1;0;G;I;\\f;;;vcd_1;;;1;\r\n2;0;G;I;\\f;;;vcd_2;;;1\u0151;\r\n",
      "1;0;Grüße;\u0151\U0001F600;\\f;;;vcd_\u20AC_123456789012345678901;;;1;\r\n",
      "\"\"\"\";\"\";\"\"\"a\"\"\";|;\r\r\n;;;\";\"\n",
  };
  for (const QString& text : cases) {
    ExpectSameDocumentRows(Utf16File(text), text.toStdString());
    // Big-endian with its mark and an odd last byte; no mark at all.
    QByteArray be("\xFE\xFF", 2);
    for (QChar c : text) be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    ExpectSameDocumentRows(be + 'A', "big-endian " + text.toStdString());
    ExpectSameDocumentRows(text.toUtf8(), "no mark " + text.toStdString());
  }
}

// Random texts of the characters the format gives a meaning, and others.
TEST(PackageFile, DocumentRowsReadAsTheWholeRowsReadOverRandomTexts) {
  const QString alphabet = QStringLiteral(";;;;\"\"|\r\n\n\nab1,5 \u00E9\u0151x");
  std::mt19937 random(29);
  for (int round = 0; round < 3000; ++round) {
    QString text;
    const int length = int(random() % 200);
    for (int i = 0; i < length; ++i) text += alphabet[qsizetype(random() % alphabet.size())];
    ExpectSameDocumentRows(Utf16File(text), text.toStdString());
  }
}

// The reading of a package file's text one character at a time, as the
// format defines it: a separator ends a cell unless an odd number of quotes
// came before it in the cell; a quote is kept when it is the first, third,
// fifth... of its cell and text (or the third quote) came before it; '|'
// stands for a line break; a carriage return is dropped; a line feed ends
// the cell and the line. A line's first cell ending begins a row; cells of
// the twelve columns are set as the whole decoder sets them.
struct ModelRead {
  PackageRows rows;
  std::string error;
};
ModelRead ReadByModel(const QString& text) {
  ModelRead result;
  QString cell;
  int quotes = 0, column = -1;
  bool new_line = true, row_begun = false;
  const auto store = [&] {
    if (!row_begun || column < 0 || column >= qv::kPackageColumnCount) return;
    qv::SetPackageCell(result.rows.back(), column, cell, YearFirstFormats());
  };
  const auto end_cell = [&](bool line_end) {
    quotes = 0;
    if (new_line) {
      new_line = false;
      row_begun = true;
      result.rows.emplace_back();
      column = -1;
    }
    ++column;
    store();
    cell.clear();
    if (line_end) new_line = true;
  };
  try {
    for (QChar c : text) {
      if (c == u';') {
        if (quotes % 2 == 1)
          cell += c;
        else
          end_cell(false);
      } else if (c == u'|') {
        cell += u"\r\n";
      } else if (c == u'"') {
        ++quotes;
        if (quotes % 2 == 1 && (!cell.isEmpty() || quotes == 3)) cell += c;
      } else if (c == u'\n') {
        end_cell(true);
      } else if (c != u'\r') {
        cell += c;
      }
    }
    if (!cell.isEmpty()) {
      ++column;
      store();
    }
  } catch (const EConvertError& e) {
    result.error = e.Message();
  }
  return result;
}

// Texts of long runs and of the characters the format gives a meaning, at
// every position of the reader's blocks of code units.
TEST(PackageFile, RowsReadAsTheCharacterModelReadsThem) {
  const QString pieces[] = {";",
                            ";",
                            ";;",
                            "\"",
                            "\"\"",
                            "|",
                            "\r",
                            "\n",
                            "\r\n",
                            "5",
                            "x",
                            "\u0151",
                            "G",
                            QString(17, u'a'),
                            QString(63, u'b'),
                            QString(64, u'c'),
                            QString(130, u'd'),
                            "62,5",
                            "\"a;b\"",
                            "\"say \"\"hi\"\"\"",
                            "vcd_1"};
  std::mt19937 random(35);
  for (int round = 0; round < 2000; ++round) {
    QString text = QString(qsizetype(random() % 70), u'p');
    const int count = int(random() % 60);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const ModelRead model = ReadByModel(text);
    PackageRows rows;
    std::string error;
    try {
      qv::DecodePackageFile(Utf16File(text), YearFirstFormats(), rows);
    } catch (const EConvertError& e) {
      error = e.Message();
    }
    ASSERT_EQ(error, model.error) << text.toStdString();
    ASSERT_EQ(rows, model.rows) << text.toStdString();
    ExpectSameDocumentRows(Utf16File(text), text.toStdString());
  }
}

TEST(PackageFile, WriteFailureLeavesThePreviousFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("P1_1.ppap");
  const PackageRows before(2, SampleRow());
  qv::WritePackageFile(before, path, YearFirstFormats());
  const QByteArray old = pkgtest::Bytes(path);
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(
      dir.path().toStdString(), 64,
      [&] { qv::WritePackageFile(PackageRows(50, SampleRow()), path, YearFirstFormats()); });
  EXPECT_EQ(error, "Cannot create file \"" + path.toStdString() + "\". " +
                       test_support::FileTooLargeText());
  EXPECT_EQ(pkgtest::Bytes(path), old);
  PackageRows back;
  qv::ReadPackageFile(path, YearFirstFormats(), back);
  EXPECT_EQ(back, before);
}

TEST(PackageFile, ReadingAMissingFileRaises) {
  PackageRows rows;
  EXPECT_THROW(qv::ReadPackageFile("/nonexistent/x.ppap", YearFirstFormats(), rows), EFOpenError);
}

}  // namespace
