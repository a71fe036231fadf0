#include "app/imports.h"

#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/logic/record_fields.h"
#include "app/mess_dlgs.h"
#include "app/program_texts.h"
#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/scope_exit.h"
#include "platform/text/ansi_text.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

using namespace product_fields;

const QString kCsvTag = QStringLiteral("ImportCSV/");
const QString kOldTableFilter = QStringLiteral("Product.dbf (product.dbf)|product.dbf");
constexpr int kImportFinishedMessage = 27;

// Cancels a pending append or edit of the table when the scope is left
// without Commit: nothing half-filled ever stays pending.
class PendingRecord {
 public:
  explicit PendingRecord(TDataSet& table) : table_(table) {}
  ~PendingRecord() {
    try {
      if (table_.Active() && (table_.State() == dsInsert || table_.State() == dsEdit))
        table_.Cancel();
    } catch (...) {
    }
  }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

 private:
  TDataSet& table_;
};

void CopyFileTo(const QString& from, const QString& to) {
  // Only a regular file: a FIFO would block the open and a link to a device
  // such as /dev/zero would be copied without end.
  const int fd = xb::OpenRegularFile(QFile::encodeName(from).toStdString());
  if (fd < 0) {
    const std::string reason = xb::OpenErrorText(errno);
    throw EFOpenError("Cannot open file \"" + from.toStdString() + "\". " + reason);
  }
  QFile source;
  if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + from.toStdString() + "\". " +
                      source.errorString().toStdString());
  }
  QFile target(to);
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    throw EFCreateError("Cannot create file \"" + to.toStdString() + "\". " +
                        target.errorString().toStdString());
  for (;;) {
    const QByteArray chunk = source.read(1 << 16);
    if (chunk.isEmpty()) break;
    if (target.write(chunk) != chunk.size())
      throw EWriteError("Cannot write file \"" + to.toStdString() + "\". " +
                        target.errorString().toStdString());
  }
  if (source.error() != QFileDevice::NoError)
    throw EReadError("Cannot read file \"" + from.toStdString() + "\". " +
                     source.errorString().toStdString());
}

// The memo file beside a table file: the same name with ".dbt" (or ".DBT").
QString MemoFileBeside(const QString& table) {
  const QFileInfo info(table);
  for (const char* ext : {".dbt", ".DBT", ".Dbt"}) {
    const QString memo = info.dir().filePath(info.completeBaseName() + QLatin1String(ext));
    if (QFileInfo(memo).isFile()) return memo;
  }
  return {};
}

bool AllOf(const uint8_t* bytes, int length, bool (*test)(uint8_t)) {
  for (int i = 0; i < length; ++i)
    if (!test(bytes[i])) return false;
  return true;
}

}  // namespace

const std::vector<CsvProductColumn>& CsvProductColumns() {
  static const std::vector<CsvProductColumn> columns = {
      {0, PARTNUMBER, false},  {1, VERSION, false},     {2, STATUS, false},
      {3, NAME, false},        {4, CUSTOMER, false},    {5, CONTACT, false},
      {6, PPAPLEVEL, false},   {7, SUBMREASON, false},  {8, CREATEDBY, false},
      {9, CREATEDON, true},    {10, APPROVEDBY, false}, {11, APPROVEDON, true},
      {12, SUBMITBY, false},   {13, SUBMITON, true},    {14, ACTIVE, false},
      {15, RELEASEDT, true},   {16, SAMPLESIZE, false}, {17, PREFERENCE, false},
      {18, DREFERENCE, false}, {19, CUSTNO, false},     {20, RELEASEDBY, false}};
  return columns;
}

void CheckPlausibleRecords(TXBSmartDBF& table) {
  struct Span {
    uint32_t offset, length;
  };
  std::vector<Span> dates;
  TXBDBFFieldDefs& defs = table.DBFFieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TXBDBFFieldDef& def = defs.Items(i);
    if (def.Getfield_type() == 'D' && def.GetOffset() + def.Getlen() <= table.RecordSize())
      dates.push_back({def.GetOffset(), def.Getlen()});
  }
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  const auto blank = [](uint8_t c) { return c == ' ' || c == 0; };
  for (table.First(); !table.Eof(); table.Next()) {
    const uint8_t* record = table.GetActiveRecBuf();
    if (record == nullptr) continue;
    bool plausible = record[0] == ' ' || record[0] == '*';
    for (const Span& d : dates) {
      const uint8_t* at = record + d.offset;
      plausible = plausible && (AllOf(at, int(d.length), digit) || AllOf(at, int(d.length), blank));
    }
    if (!plausible)
      throw EDatabaseError("The chosen table can not be imported: record " +
                           std::to_string(table.RecNo()) +
                           " can not be read with the table key of this installation");
  }
  table.First();
}

Imports::Imports(RecordContext& context, QObject* owner)
    : ctx_(context), commands_(new QObject(owner)) {
  Importfromproductdbftoproductv1dbf1 =
      new QAction(QStringLiteral("&Import from product.dbf to product_v1.dbf"), commands_.data());
  Importfromproductdbftoproductv1dbf1->setObjectName(
      QStringLiteral("Importfromproductdbftoproductv1dbf1"));
  QObject::connect(Importfromproductdbftoproductv1dbf1, &QAction::triggered, commands_.data(),
                   [this] { Importfromproductdbftoproductv1dbf1Click(); });
}

Imports::~Imports() { delete commands_.data(); }

// --- CSV import ------------------------------------------------------------------

void Imports::importcsvbtnClick() {
  AppState& state = ctx_.state;
  if (!state.IsAdmin) {
    ctx_.Box(10, mtWarning, {mbOK});
    return;
  }
  state.Guarded(kCsvTag, [&] {
    ctx_.Audit(QString::fromLatin1(audit::Run), QStringLiteral("CSV Import"));
    FileDialogRequest request;
    request.initial_dir = state.ProgramFile(QStringLiteral("import"));
    request.filter = Translated(texts::CsvFilter);
    const std::optional<QString> chosen = state.Ui().OpenFileName(request);
    if (!chosen) return;
    try {
      csvdb.Close();
      csvdb.SetTableName(*chosen);
      csvdb.SetReadOnly(true);  // an import only reads its file
      csvdb.Open();
      TDataSet* productdb = ctx_.OpenTable(TableId::productdb);
      if (productdb == nullptr) {
        ctx_.Box(0, mtError, {mbOK});
        return;  // the CSV data set stays open until the next import
      }
      ImportCsvRows(*productdb);
    } catch (...) {
      // The CSV data set is closed (and its file written back) before the
      // error is shown.
      try {
        csvdb.Close();
      } catch (...) {
      }
      throw;
    }
  });
}

// A date of the CSV file: in the form the program shows its dates (its
// own date format), as dd.mm.yyyy or as an ISO date (yyyy-mm-dd), or in the
// other forms the program reads (TryReadDate). Anything else names the
// line, the column and the forms.
TDateTime Imports::CsvDate(const std::string& text, int column) {
  const FormatSettings& formats = ctx_.state.Formats();
  TDateTime value = 0;
  if (TryReadDate(text, value, formats)) return value;
  std::string own = formats.ShortDateFormat;  // "/" stands for the date separator
  std::replace(own.begin(), own.end(), '/', formats.DateSeparator);
  std::string expected = own;
  for (const char* form : {"dd.mm.yyyy", "yyyy-mm-dd"})
    if (own != form) expected += std::string(", ") + form;
  throw EConvertError("Line " + std::to_string(csvdb.FileLineOf(csvdb.RecNo())) + ", column " +
                      std::to_string(column + 1) + " (" + csvdb.Fields()[column]->FieldName() +
                      "): '" + text + "' is not a date; expected " + expected);
}

// The file as a whole before anything is stored: the header and every line
// hold the columns the import takes, and every value of them is text the
// product table can store unchanged (characters of its code page, not
// longer than its field). A refused file names the line, the column and
// what is wrong; nothing of it is imported.
void Imports::CheckCsvFile(TDataSet& productdb) {
  int needed = 0;
  for (const CsvProductColumn& c : CsvProductColumns()) needed = std::max(needed, c.column + 1);
  const auto refuse = [](const std::string& text) {
    throw EConvertError(text + ". Nothing was imported.");
  };
  if (csvdb.FieldCount() < needed)
    refuse("Line " + std::to_string(csvdb.FileLineOf(0)) + " (the column names) names " +
           std::to_string(csvdb.FieldCount()) + " columns; the import expects " +
           std::to_string(needed));
  auto* table = dynamic_cast<TXBSmartDBF*>(&productdb);
  for (int recno = 1; recno <= csvdb.RecordCount(); ++recno) {
    const QStringList values = csvdb.RecordValues(recno);
    const std::string line = "Line " + std::to_string(csvdb.FileLineOf(recno));
    if (values.size() < needed)
      refuse(line + " holds " + std::to_string(values.size()) + " columns; the import expects " +
             std::to_string(needed));
    for (const CsvProductColumn& c : CsvProductColumns()) {
      const QString& value = values[c.column];
      const std::string where = line + ", column " + std::to_string(c.column + 1) + " (" +
                                csvdb.Fields()[c.column]->FieldName() + "): \"" +
                                value.toStdString() + "\"";
      const QStringList outside = CharactersOutsideAnsi(value);
      if (!outside.isEmpty())
        refuse(where + " holds characters the tables can not store: " +
               outside.join(QStringLiteral(", ")).toStdString());
      if (table == nullptr || c.field >= table->DBFFieldDefs().Count()) continue;
      const TXBDBFFieldDef& def = table->DBFFieldDefs().Items(c.field);
      if (def.Getfield_type() == 'C' && ToAnsi(value).size() > size_t(def.Getlen()))
        refuse(where + " is longer than the " + std::to_string(def.Getlen()) +
               " characters of the field " + productdb.Fields()[c.field]->FieldName());
    }
  }
}

// The CSV record's values into the product record being appended.
void Imports::AssignCsvRecord(TDataSet& productdb) {
  for (const CsvProductColumn& c : CsvProductColumns()) {
    const std::string value = csvdb.Fields()[c.column]->AsString();
    if (c.date && value.empty()) continue;
    if (c.date) {
      productdb.Fields()[c.field]->SetAsDateTime(CsvDate(value, c.column));
      continue;
    }
    productdb.Fields()[c.field]->SetAsString(value);
  }
}

// A file is imported whole or not at all. It is checked first (CheckCsvFile),
// then every line goes through the product fields once without being
// stored (numbers, dates and ticks are converted as they would be), and
// only then are the records appended. Should storing still fail (a disk
// error), the records this import appended are deleted again.
void Imports::ImportCsvRows(TDataSet& productdb) {
  CheckCsvFile(productdb);
  int count = 0;
  std::vector<int> appended;
  // The rows go behind the part version the user chose; the table comes back
  // to it afterwards, so the grid, Edit and Delete stay on the part version
  // the selection shows, not on the last row imported.
  const int chosen = productdb.IsEmpty() ? 0 : productdb.RecNo();
  const auto back_to_chosen = [&] {
    if (chosen > 0 && productdb.State() == dsBrowse) productdb.SetRecNo(chosen);
  };
  csvdb.DisableControls();
  try {
    productdb.DisableControls();
    xb::Finally enable([&] { productdb.EnableControls(); });
    for (csvdb.First(); !csvdb.Eof(); csvdb.Next()) {
      PendingRecord pending(productdb);
      productdb.Append();
      try {
        AssignCsvRecord(productdb);
      } catch (const Exception& e) {
        // A value its field refuses: the message names the line.
        const std::string& text = e.Message();
        const std::string line = "Line " + std::to_string(csvdb.FileLineOf(csvdb.RecNo()));
        throw EConvertError((text.rfind("Line ", 0) == 0 ? text : line + ": " + text) +
                            ". Nothing was imported.");
      }
      productdb.Cancel();
    }
  } catch (...) {
    csvdb.EnableControls();
    try {
      back_to_chosen();
    } catch (...) {
    }
    throw;
  }
  try {
    PendingRecord pending(productdb);
    for (csvdb.First(); !csvdb.Eof(); csvdb.Next()) {
      productdb.Append();
      AssignCsvRecord(productdb);
      productdb.Post();
      appended.push_back(productdb.RecNo());
      ++count;
    }
  } catch (...) {
    csvdb.EnableControls();
    try {
      for (int recno : appended) {
        productdb.SetRecNo(recno);
        if (productdb.RecNo() == recno) productdb.Delete();
      }
    } catch (...) {
    }
    try {
      back_to_chosen();
    } catch (...) {
    }
    throw;
  }
  csvdb.EnableControls();
  productdb.Refresh();
  back_to_chosen();
  MessDlgs::MessageDlg(
      ctx_.state.Ui(),
      ctx_.Message(kImportFinishedMessage) + QStringLiteral(" - (") + QString::number(count) + u')',
      mtInformation, {mbOK}, 0);
  csvdb.Close();
}

// --- old-table import --------------------------------------------------------------

void Imports::Importfromproductdbftoproductv1dbf1Click() {
  AppState& state = ctx_.state;
  if (!state.IsAdmin) {
    ctx_.Box(10, mtWarning, {mbOK});
    return;
  }
  if (ctx_.Box(49, mtConfirmation, {mbYes, mbNo}) != mrYes) return;
  FileDialogRequest request;
  request.initial_dir = state.Folders.DBaseLoc;
  request.filter = kOldTableFilter;
  const std::optional<QString> chosen = state.Ui().OpenFileName(request);
  if (!chosen) return;
  copies_.clear();
  try {
    ImportOldTable(*chosen);
  } catch (...) {
    const CaughtError error = DescribeCurrentException();
    QString message = error.message;
    for (const auto& [copy, original] : copies_)
      message.replace(QDir::toNativeSeparators(copy), QDir::toNativeSeparators(original))
          .replace(copy, original);
    MessDlgs::MessageDlg(state.Ui(), error.class_name + QStringLiteral(": ") + message, mtError,
                         {mbOK}, 0);
  }
  copies_.clear();
}

void Imports::ImportOldTable(const QString& chosen) {
  AppTables& tables = ctx_.state.Tables();
  QTemporaryDir folder;
  if (!folder.isValid())
    throw EFCreateError("Cannot create a temporary folder: " + folder.errorString().toStdString());
  const QString copy = folder.filePath(QStringLiteral("product.dbf"));
  const QString memo = MemoFileBeside(chosen);
  const QString memo_copy = folder.filePath(QStringLiteral("product.dbt"));
  copies_ = {{copy, chosen},
             {memo_copy, memo.isEmpty()
                             ? QFileInfo(chosen).dir().filePath(
                                   QFileInfo(chosen).completeBaseName() + QStringLiteral(".dbt"))
                             : memo}};
  CopyFileTo(chosen, copy);
  if (!memo.isEmpty()) CopyFileTo(memo, memo_copy);

  TXBDBFNTX& source = tables.Table(TableId::import_product);
  TDataSet& productdb = ctx_.Table(TableId::productdb);
  // The source is closed, its settings restored and a pending append of
  // the product table cancelled on every way out.
  struct Cleanup {
    AppTables& tables;
    TXBDBFNTX& source;
    ~Cleanup() {
      try {
        tables.Close(TableId::import_product);
      } catch (...) {
      }
      source.SetSetDeleted(true);
    }
  } cleanup{tables, source};
  PendingRecord pending(productdb);

  source.SetSetDeleted(false);  // the check looks at deleted records too
  tables.Open(TableId::import_product, copy);
  source.SetFiltered(false);
  CheckPlausibleRecords(source);
  source.Pack();

  for (source.First(); !source.Eof(); source.Next()) {
    productdb.Append();
    for (int i = 0; i < source.FieldCount(); ++i) {
      try {
        productdb.Fields()[i]->SetAsString(source.Fields()[i]->AsString());
      } catch (...) {
        try {
          productdb.Fields()[i]->SetAsVariant(source.Fields()[i]->AsVariant());
        } catch (...) {
          // The field keeps its value; the copy goes on.
        }
      }
    }
    productdb.Post();
  }
  const QString product_file =
      QString::fromStdString(tables.Table(TableId::productdb).DBFFileName());
  tables.Close(TableId::productdb);
  tables.Close(TableId::import_product);
  tables.Open(TableId::productdb, product_file);
}

}  // namespace qv
