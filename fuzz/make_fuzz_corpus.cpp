// Writes the seed corpora of the fuzz targets with the project's own
// writers: program tables with and without the cipher, tables of other
// versions with their memo files, grid layouts, settings files, text files,
// message tables, language files and CSV files. Usage:
//   make_fuzz_corpus <source folder> [target]
// (the corpora go to <source folder>/fuzz/corpus/<target>/; with a target
// named, only its corpus is written).
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/csv_dataset.h"
#include "app/installation.h"
#include "app/logic/app_tables.h"
#include "app/logic/table_layouts.h"
#include "fuzz/fuzz_tables.h"
#include "packages/logic/package_file.h"
#include "packages/logic/reference_table.h"
#include "platform/text/ansi_text.h"
#include "platform/text/ini_file.h"
#include "platform/text/text_file.h"
#include "platform/ui/column_layout.h"
#include "tables/component/dbf_dataset.h"
#include "tables/component/dbf_nested.h"
#include "tables/indexes/ntx_index.h"
#include "tests/support/grid_columns.h"
#include "tests/support/ntx_table.h"
#include "tests/support/sample_settings.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in 64 KiB chunks; a file that cannot be opened yields an empty string
// rather than an error, so a missing work or resource file becomes an empty seed.
std::string ReadFile(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Creates the whole folder chain first; a failed open or a short write prints the seed name with
// the system's reason and ends the program with status 1, so a corpus is never left silently
// incomplete.
void WriteSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  FILE* f = std::fopen((folder / name).c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(name.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

// Copies with the explicit size, so zero bytes inside the array are kept where a plain C-string
// copy would stop at the first one.
std::string Bytes(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

void Configure(TXBSmartDBF& t, const std::string& path, xBaseVersion version) {
  t.SetDBFFileName(path);
  t.AccessMode().SetAccessMode(0x02);
  t.SetDbfVersion(version);
  t.SetTrimCType(true);
}

// Program tables with two records each, cipher off (flag 0) and on (flag 1).
void TableSeeds(const fs::path& out, const fs::path& work) {
  // Numbers the program seeds in the order written; a layout that is not found is skipped without
  // using a number, e.g. without user.dbf the actions tables become program2 and program3.
  int n = 0;
  for (const char* layout : {"product_v1.dbf", "user.dbf", "actions.dbf"}) {
    if (qv::FindTableLayout(layout) == nullptr) continue;
    for (int cipher = 0; cipher < 2; ++cipher) {
      const std::string path = (work / layout).string();
      // The same work path serves both passes, so the cipher-off file must go before the cipher-on
      // table is created.
      fs::remove(path);
      qv::CreateProgramTable(path, layout, cipher ? "fuzz password" : "");
      {
        TXBDBFNTX t;
        Configure(t, path, xBaseIII);
        // The password here is the one the table was created with; a different one would write
        // records the cipher pass cannot match.
        if (cipher) {
          t.Crypt().SetCryptMethod(cmGost);
          t.Crypt().SetPassword("fuzz password");
          t.Crypt().SetActive(true);
        }
        t.Open();
        for (int r = 0; r < 2; ++r) {
          t.Append();
          // Only the first six fields are filled: field 0 gets P-1000 or P-1001, every other field
          // "1".
          for (int i = 0; i < t.FieldCount() && i < 6; ++i) {
            // A field that refuses the text is left as it is, so one unsuited field does not stop
            // the seed.
            try {
              t.Fields()[i]->SetAsString(i == 0 ? "P-100" + std::to_string(r) : "1");
            } catch (...) {
            }
          }
          t.Post();
        }
        t.Close();
      }
      // The seed is one leading byte, 0 or 1 for the cipher, then the table file.
      WriteSeed(out, "program" + std::to_string(n++),
                std::string(1, char(cipher)) + ReadFile(path));
    }
  }
  // Binary field kinds of dBase VII and Visual FoxPro, no memo fields.
  struct Kind {
    xBaseVersion version;
    std::vector<std::pair<const char*, char>> fields;
  } kinds[] = {
      {xBaseVII,
       {{"NAME", 'C'},
        {"NUM", 'I'},
        {"AUTO", '+'},
        {"WHEN", '@'},
        {"REAL", 'O'},
        {"DAY", 'D'},
        {"OK", 'L'},
        {"QTY", 'N'},
        {"F", 'F'}}},
      {xVisualFoxPro, {{"NAME", 'C'}, {"STAMP", 'T'}, {"CASH", 'Y'}, {"DBL", 'B'}, {"NUM", 'I'}}},
  };
  // Each kind gives a fresh one-record table at the same work path.
  for (const Kind& k : kinds) {
    const std::string path = (work / "kinds.dbf").string();
    fs::remove(path);
    TXBDBFNTX t;
    Configure(t, path, k.version);
    for (const auto& [name, type] : k.fields) {
      TXBDBFFieldDef& d = t.DBFFieldDefs().Add();
      d.SetName(name);
      d.Setfield_type(type);
      // Only character (8), numeric (6) and float (10, with 2 decimals) fields get a length here;
      // every other kind gets 0.
      d.Setlen(type == 'C' ? 8 : type == 'N' ? 6 : type == 'F' ? 10 : 0);
      d.Setdec(type == 'F' ? 2 : 0);
    }
    t.CreateTable();
    t.Open();
    t.Append();
    t.Fields()[0]->SetAsString("ONE");
    for (int i = 1; i < t.FieldCount(); ++i) {
      try {
        // Odd fields get "12", even fields the date text; a field refusing its text is skipped, so
        // each field holds at most the one value it was offered.
        t.Fields()[i]->SetAsString(i % 2 ? "12" : "2024-02-29");
      } catch (...) {
      }
    }
    t.Post();
    t.Close();
    // Named by the version's numeric value; the leading zero byte says cipher off.
    WriteSeed(out, "kinds" + std::to_string(int(k.version)), std::string(1, '\0') + ReadFile(path));
  }
}

// Memo seeds: layout byte, eight references read from the records, memo file.
void MemoSeeds(const fs::path& out, const fs::path& work) {
  // The index into this array is the seed's layout byte, 0 to 2, with FoxPro taking the .fpt memo
  // file.
  const xBaseVersion versions[] = {xBaseIII, xBaseIV, xFoxPro};
  for (int layout = 0; layout < 3; ++layout) {
    const std::string path = (work / "memo.dbf").string();
    const std::string memo = (work / (layout == 2 ? "memo.fpt" : "memo.dbt")).string();
    fs::remove(path);
    fs::remove(memo);
    TXBDBFNTX t;
    Configure(t, path, versions[layout]);
    test_support::AddMemoFields(t.DBFFieldDefs(), /*blob_len=*/10);
    t.CreateTable();
    t.Open();
    test_support::AppendMemoRecords(t);
    t.Close();
    const std::string table = ReadFile(path);
    // Header length from bytes 8 and 9, record length from bytes 10 and 11, both little-endian, as
    // the table header stores them.
    const uint32_t header = uint8_t(table[8]) | uint32_t(uint8_t(table[9])) << 8;
    const uint32_t record = uint8_t(table[10]) | uint32_t(uint8_t(table[11])) << 8;
    std::string seed(1, char(layout));
    for (int r = 0; r < 4; ++r) {
      for (int f = 0; f < 2; ++f) {
        // Each record starts with the deleted flag and NAME C(4), hence the 5; the two references
        // follow at 10 characters each, e.g. record 1, field 1 at header + record + 15.
        const std::string ref = table.substr(header + size_t(r) * record + 5 + 10 * size_t(f), 10);
        // The reference is decimal text; blanks or no digits give 0, the target's "no value".
        const uint32_t v = uint32_t(std::strtoul(ref.c_str(), nullptr, 10));
        // Appended in the host's byte order, the same way the target copies the four bytes back
        // with memcpy.
        seed.append(reinterpret_cast<const char*>(&v), 4);
      }
    }
    // Layout byte, then 32 bytes of references, then the memo file: exactly the 33-byte prefix the
    // memo target expects.
    WriteSeed(out, "layout" + std::to_string(layout), seed + ReadFile(memo));
  }
}

// Nested table seeds: layout byte, cipher byte, the two image references of
// the master's records, the master's memo file holding the images of two
// nested tables with memo values.
void NestedSeeds(const fs::path& out, const fs::path& work) {
  const xBaseVersion versions[] = {xBaseIII, xBaseIV, xFoxPro};
  for (int layout = 0; layout < 3; ++layout) {
    for (bool cipher : {false, true}) {
      // The cipher is seeded only for the first layout, so four seeds come out: layout0,
      // layout0_cipher, layout1 and layout2.
      if (cipher && layout != 0) continue;
      const std::string path = (work / "nested.dbf").string();
      const std::string memo = (work / (layout == 2 ? "nested.fpt" : "nested.dbt")).string();
      fs::remove(path);
      fs::remove(memo);
      TXBDBFNTX t;
      fuzz::Configure(t, path, versions[layout], cipher);
      test_support::AddNestedMasterFields(t.DBFFieldDefs());
      fuzz::CreateNamedRecords(t, 2);
      {
        TXBNestedDBF nested;
        test_support::AddNestedItemFields(nested.DBFFieldDefs());
        // The nested table reads and writes through the master's KIDS field, so which master
        // record is current decides which image it works on.
        nested.SetDataSetField(dynamic_cast<TDataSetField*>(t.FieldByName("KIDS")));
        for (int r = 1; r <= 2; ++r) {
          t.SetRecNo(r);
          // Opened only on the first pass; afterwards only the master record changes.
          if (!nested.Active()) nested.Open();
          // (Small enough for the fuzz runs' input size.)
          nested.Append();
          nested.FieldByName("ITEM")->SetAsString("I" + std::to_string(r));
          // Only the first record's row gets the 300-character memo.
          if (r == 1) nested.FieldByName("NOTE")->SetAsString(std::string(300, 'n'));
          // The explicit length keeps the bytes after the embedded zero.
          nested.FieldByName("DATA")->SetAsString(std::string("\x01\x1A\x00 data", 9));
          nested.Post();
        }
      }
      t.Close();
      const std::string table = ReadFile(path);
      const uint32_t header = uint8_t(table[8]) | uint32_t(uint8_t(table[9])) << 8;
      const uint32_t record = uint8_t(table[10]) | uint32_t(uint8_t(table[11])) << 8;
      std::string seed = {char(layout), char(cipher)};
      for (int r = 0; r < 2; ++r) {
        // KIDS follows the deleted flag and NAME, hence the offset 5; only one reference per
        // record.
        const std::string ref = table.substr(header + size_t(r) * record + 5, 10);
        const uint32_t v = uint32_t(std::strtoul(ref.c_str(), nullptr, 10));
        seed.append(reinterpret_cast<const char*>(&v), 4);
      }
      // char arithmetic gives layout0 to layout2, with _cipher added for the cipher seed.
      WriteSeed(out, std::string("layout") + char('0' + layout) + (cipher ? "_cipher" : ""),
                seed + ReadFile(memo));
    }
  }
}

// NTX seeds: index files of a seven-record table on NAME, plain and with
// more records (two levels of pages).
void NtxSeeds(const fs::path& out, const fs::path& work) {
  for (int records : {7, 300}) {
    const std::string dbf = (work / "n.dbf").string(), ntx = (work / "n.ntx").string();
    fs::remove(dbf);
    fs::remove(ntx);
    TXBDBFNTX t;
    Configure(t, dbf, xBaseIII);
    test_support::CreateNamedNtxTable(t, ntx);
    for (int r = 0; r < records; ++r) {
      t.Append();
      // Keys are K followed by r times 7919 modulo 1000 (K0, K919, K838, and so on), so they
      // arrive out of order and the 300 of the second pass are all different, since 7919 and 1000
      // share no factor.
      t.FieldByName("NAME")->SetAsString("K" + std::to_string((r * 7919) % 1000));
      t.Post();
    }
    t.Close();
    // Only the index file becomes the seed; the table is discarded.
    WriteSeed(out, "records" + std::to_string(records), ReadFile(ntx));
  }
  // Index files on NAME (10 bytes) whose header gives keys of 8 or 12 bytes,
  // written through OnCreateIndex: the engine refuses them at open as damaged.
  for (int key_size : {8, 12}) {
    const std::string dbf = (work / "k.dbf").string(), ntx = (work / "k.ntx").string();
    fs::remove(dbf);
    fs::remove(ntx);
    TXBDBFNTX t;
    Configure(t, dbf, xBaseIII);
    test_support::AddField(t.DBFFieldDefs(), "NAME", 'C', 10);
    t.CreateTable();
    t.Open();
    // BRAVO comes twice so the index holds a duplicate key.
    for (const char* name : {"FOXTROT", "ALPHA", "DELTA", "BRAVO", "BRAVO", "GOLF", "CHARLIE"}) {
      t.Append();
      t.FieldByName("NAME")->SetAsString(name);
      t.Post();
    }
    auto* index = static_cast<TXBNTXIndex*>(t.Indexes()->Add());
    index->SetNTXFileName(ntx);
    index->SetKeyExpresion("NAME");
    // The hook replaces the key size in the attributes written to the header, so they no longer
    // match the 10-byte NAME field.
    index->OnCreateIndex = [key_size](TXBDBFOrder*, TIndexAttributes& a) {
      a.KeySize = uint16_t(key_size);
      a.KeyExpresion = "NAME";
    };
    index->CreateIndex(false, 65536);
    t.Close();
    WriteSeed(out, "keysize" + std::to_string(key_size), ReadFile(ntx));
  }
}

void GridSeeds(const fs::path& out) {
  const qv::ColumnLayout columns = test_support::SampleGridColumns();
  const qv::GridColumn& b = columns[1];
  WriteSeed(out, "two_columns", Bytes(qv::WriteColumnStream(columns)));
  WriteSeed(out, "one_column", Bytes(qv::WriteColumnStream({b})));
  WriteSeed(out, "empty", Bytes(qv::WriteColumnStream({})));
}

void IniSeeds(const fs::path& out, const fs::path& work) {
  const QString path = QString::fromStdString((work / "quorvel.ini").string());
  // Removed first so the sample settings are the file's only content.
  QFile::remove(path);
  IniFile ini(path);
  test_support::WriteSampleSettings(ini);
  WriteSeed(out, "ansi", ReadFile(path.toStdString()));
  ini.WriteString("Settings", "Name", QStringLiteral("\u4e2d\u6587"));  // turns the file UTF-16
  WriteSeed(out, "utf16", ReadFile(path.toStdString()));
  // Hand-written: comments marked both ways, a quoted and a $-prefixed value, and a second section
  // whose name differs only in case.
  WriteSeed(out, "comments",
            "; comment\r\n# other\r\n[Settings]\r\nLogging = \"0\"\r\n"
            "Left=$10\r\n[settings]\r\nLanguage='x'\r\n");
}

void TextSeeds(const fs::path& out) {
  WriteSeed(out, "utf16",
            Bytes(qv::EncodeUtf16Lines({"first line", "", "\u00e4\u20ac\u4e2d end"})));
  // Mixes CRLF, a lone CR and a lone LF line end.
  WriteSeed(out, "ansi", "line one\r\nline \xe4\xfc\rlast\n");
  WriteSeed(out, "utf8", "\xEF\xBB\xBFutf-8 \xC3\xA4\r\n\r\n");
  // The explicit length of 10 keeps the zero bytes.
  WriteSeed(out, "utf16be", std::string("\xFE\xFF\x00h\x00i\x00\r\x00\n", 10));
}

void CopySeeds(const fs::path& out, const std::vector<fs::path>& files) {
  // Each copy keeps the resource's file name; an unreadable resource gives an empty seed.
  for (const fs::path& f : files) WriteSeed(out, f.filename().string(), ReadFile(f));
}

void CsvSeeds(const fs::path& out) {
  QStringList header, row;
  // 21 header names C0 to C20, one for each of the 21 values below.
  for (int i = 0; i < 21; ++i) header << QStringLiteral("C%1").arg(i);
  row << "P-1"
      << "2"
      << "Approved"
      << "Family"
      << "Customer, Inc."
      << "Contact"
      << "Level 3"
      << "Reason"
      << "creator"
      << "2026-11-01"
      << "approver"
      << ""
      << "submitter"
      << "2026-11-02"
      << "1"
      << ""
      << "5"
      << "PREF"
      << "DREF"
      << "C-1"
      << "say \"hi\"";
  // The header is joined with plain commas; the data row goes through the program's own CSV line
  // writer.
  const QString text = header.join(u',') + "\r\n" + qv::CsvLineOf(row) + "\r\n";
  WriteSeed(out, "import_ansi", qv::ToAnsi(text));
  WriteSeed(out, "import_utf16",
            Bytes(qv::EncodeUtf16Lines({header.join(u','), qv::CsvLineOf(row)})));
  // Hand-written: a quoted comma, an empty line, a lone CR and a row with one field too many.
  WriteSeed(out, "small_utf8",
            "\xEF\xBB\xBF"
            "A,B B,C\n1,\"x,y\",z\n\n2\r3,q,r,extra\n");
}

// The reference-table run: vcdstore.dbf (made with the target's password)
// and the package files of A_1 and B_1, joined by the target's separator.
void PackageRunSeeds(const fs::path& out, const fs::path& work) {
  // Must equal the separator the target splits its input at.
  const std::string separator = "\n==ppap==\n";
  FormatSettings formats;
  formats.DateSeparator = '.';
  formats.DecimalSeparator = ',';
  formats.ShortDateFormat = "yyyy/mm/dd/";
  formats.LongTimeFormat = "hh:nn:ss";
  auto row = [](const char* group, const char* vcd) {
    qv::PackageRow r;
    r.group_name = group;
    r.item_name = "Item";
    r.vcd_id = vcd;
    r.file_name = "\\d\\v1.pdf";
    r.file_version = "1";
    r.created_by = "QA";
    r.complete = 50;
    r.marked = true;
    return r;
  };
  // The third row has an empty vcd id.
  const qv::PackageRows a = {row("Drawing", "vcd_1_1"), row("Spec", "vcd_2_1"), row("Note", "")};
  const qv::PackageRows b = {row("Plan", "vcd_1_1")};
  // Seeds come from an empty store and from a store holding rows.
  for (int rows : {0, 3}) {
    const std::string path = (work / ("vcdstore" + std::to_string(rows) + ".dbf")).string();
    qv::AppTables tables;
    // The same key goes to both the table set and table creation.
    tables.SetPassword("fuzz key");
    const char* file = qv::InfoOf(qv::TableId::vcdstore).file;
    qv::CreateLayoutTable(tables.Table(qv::TableId::vcdstore), *qv::FindTableLayout(file), path,
                          "fuzz key");
    tables.Open(qv::TableId::vcdstore, QString::fromStdString(path));
    if (rows > 0) {
      qv::ReplaceReferenceRows(tables.Table(qv::TableId::vcdstore), "A_1", a);
      qv::ReplaceReferenceRows(tables.Table(qv::TableId::vcdstore), "C_1", b);
    }
    // Closed so the file holds every row before its bytes are read.
    tables.Table(qv::TableId::vcdstore).Close();
    const std::string store = ReadFile(path);
    const std::string pa = Bytes(qv::EncodePackageFile(a, formats));
    const std::string pb = Bytes(qv::EncodePackageFile(b, formats));
    const std::string name = "rows" + std::to_string(rows);
    // Three seeds per store: with two package files, with one and with none.
    WriteSeed(out, name + "_two_packages", store + separator + pa + separator + pb);
    WriteSeed(out, name + "_one_package", store + separator + pa);
    WriteSeed(out, name + "_no_package", store);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_corpus <source folder> [target]\n");
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path corpus = source / "fuzz" / "corpus";
  // The process id in the folder name keeps concurrent runs from sharing work files.
  const fs::path work =
      fs::temp_directory_path() / ("quorvel-corpus-" + std::to_string(::getpid()));
  fs::create_directories(work);
  // Only these three corpora can be written alone; any other name ends with status 2.
  if (argc == 3) {
    const std::string only = argv[2];
    if (only == "nested_fuzz")
      NestedSeeds(corpus / only, work);
    else if (only == "package_run_fuzz")
      PackageRunSeeds(corpus / only, work);
    else if (only == "ntx_fuzz")
      NtxSeeds(corpus / only, work);
    else {
      std::fprintf(stderr, "make_fuzz_corpus: no single corpus \"%s\"\n", only.c_str());
      return 2;
    }
    fs::remove_all(work);
    return 0;
  }
  // Without a target named, every corpus is written, each into its own folder, the work folder
  // being removed at the end.
  TableSeeds(corpus / "table_fuzz", work);
  MemoSeeds(corpus / "memo_fuzz", work);
  NestedSeeds(corpus / "nested_fuzz", work);
  NtxSeeds(corpus / "ntx_fuzz", work);
  GridSeeds(corpus / "grid_layout_fuzz");
  IniSeeds(corpus / "ini_fuzz", work);
  TextSeeds(corpus / "text_file_fuzz");
  CopySeeds(corpus / "message_table_fuzz", {source / "resources" / "English.mes",
                                            source / "resources" / "language" / "German.mes"});
  CopySeeds(corpus / "language_fuzz", {source / "resources" / "language" / "English.lng",
                                       source / "resources" / "language" / "German.lng"});
  CsvSeeds(corpus / "csv_fuzz");
  PackageRunSeeds(corpus / "package_run_fuzz", work);
  fs::remove_all(work);
  return 0;
}
