/*
 * Owns one table component per TableId. The constructor configures each one from the kTables row
 * at its enum index, and the destructor closes and deletes it. Open attaches the file and turns on
 * the GOST cipher with whatever password SetPassword last stored. The record helpers position or
 * walk a table directly or through WriteRecord and WalkAllRecords. LayoutFault checks a table's
 * fields by position, and CreateLayoutTable builds a new table the same way.
 */
#include "app/logic/app_tables.h"

#include <memory>

#include "app/logic/record_access.h"
#include "app/logic/table_layouts.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "platform/text/ansi_text.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

namespace {

// In the order of TableId.
constexpr TableInfo kTables[kTableCount] = {
    {TableId::productdb, "productdb", "product_v1.dbf", false},
    {TableId::listdb, "listdb", "lists.dbf", false},
    {TableId::peopledb, "peopledb", "people.dbf", false},
    {TableId::actiondb, "actiondb", "actions.dbf", false},
    {TableId::userdb, "userdb", "user.dbf", false},
    {TableId::logdb, "logdb", "log.dbf", false},
    {TableId::docdb, "docdb", "documents.dbf", false},
    {TableId::vcdstore, "vcdstore", "vcdstore.dbf", true},
    {TableId::import_product, "import_product", "", false},
};

// This works because kTables lists its rows in TableId order, so an id's value is its row index;
// for example, logdb is 5, the sixth row.
int IndexOf(TableId id) { return static_cast<int>(id); }

}  // namespace

const TableInfo& InfoOf(TableId id) { return kTables[IndexOf(id)]; }

namespace {

// Every table gets the same settings; only the visibility of deleted records (vcdstore alone shows
// them) and the resident fields of productdb differ.
void Configure(TXBDBFNTX& table, const TableInfo& info) {
  table.SetName(info.component);
  table.AccessMode().SetAccessMode(0x02);  // read and write, no share flags
  table.SetDbfVersion(xBaseIII);
  table.SetLobBlockSize(512);
  table.SetLockProtocol(lpClipperLock);
  table.SetLobLockProtocol(lpClipperLock);
  table.SetBufferSize(4096);
  table.SetWaitBusyRes(3000);
  table.SetSetDeleted(!info.shows_deleted);
  table.SetTrimInLocate(true);
  table.SetTrimCType(true);
  // The part list, the duplicate check and the activity filter read only
  // these of the product table: held in memory, they need no walk over its
  // file (while the table is held alone).
  if (info.id == TableId::productdb) table.SetResidentFields({"PARTNUMBER", "VERSION", "ACTIVE"});
}

}  // namespace

AppTables::AppTables() {
  for (const TableInfo& info : kTables) {
    auto table = std::make_unique<TXBDBFNTX>();
    Configure(*table, info);
    // The array takes the table only after Configure returns; if Configure throws, the unique_ptr
    // deletes the table.
    tables_[IndexOf(info.id)] = table.release();
  }
}

AppTables::~AppTables() {
  for (TXBDBFNTX* table : tables_) {
    // Each close is tried on its own, so a failure on one table does not stop the rest from being
    // closed and deleted.
    try {
      if (table) table->Close();
    } catch (...) {
      // The program is ending; a table that fails to close is left as it is.
    }
    delete table;
  }
}

TXBDBFNTX& AppTables::Table(TableId id) { return *tables_[IndexOf(id)]; }

void AppTables::SetPassword(std::string password) {
  password_ = std::move(password);
  has_password_ = true;
}

void AppTables::Open(TableId id, const QString& path) {
  TXBDBFNTX& table = Table(id);
  table.SetDBFFileName(path.toStdString());
  table.Crypt().SetCryptMethod(cmGost);
  table.Crypt().SetPassword(password_);
  table.Crypt().SetActive(true);
  table.Open();
}

bool AppTables::IsOpen(TableId id) const { return tables_[IndexOf(id)]->Active(); }

void AppTables::Close(TableId id) { Table(id).Close(); }

void AppTables::Pack(TableId id) {
  TXBDBFNTX& table = Table(id);
  // The filter stays off after packing; nothing here restores it.
  table.SetFiltered(false);
  table.Pack();
}

void AppTables::EmptyTable(TableId id) { Table(id).EmptyTable(); }

void AppTables::AppendTexts(TableId id, const std::vector<std::pair<int, QString>>& values) {
  TXBDBFNTX& table = Table(id);
  // Each value is written into the field at its position and converted with ToAnsi first.
  WriteRecord(table, true, [&] {
    for (const auto& [position, text] : values) table.Fields()[position]->SetAsString(ToAnsi(text));
  });
  table.Refresh();
}

void AppTables::ForEachRecordTexts(TableId id, const std::vector<int>& positions,
                                   const std::function<void(const std::vector<QString>&)>& visit) {
  TXBDBFNTX& table = Table(id);
  // One buffer serves every record, so the next record overwrites the texts that visit saw, and
  // visit must copy anything it keeps.
  std::vector<QString> texts(positions.size());
  WalkAllRecords(table, [&] {
    for (size_t i = 0; i < positions.size(); ++i)
      texts[i] = FromAnsi(table.Fields()[positions[i]]->AsString());
    visit(texts);
  });
}

bool AppTables::FirstRecordFlag(TableId id, int position) {
  TXBDBFNTX& table = Table(id);
  table.First();
  // The first visible record must be record number 1; if record 1 is not visible, the table counts
  // as having no first record.
  if (table.Eof() || table.RecNo() != 1) return false;
  return table.Fields()[position]->AsBoolean();
}

bool AppTables::HasNamedRecordAfterFirst(TableId id, int position) {
  TXBDBFNTX& table = Table(id);
  // Record 1 is skipped by its number rather than by its place in the walk, and the table is left
  // on the found record or at the end.
  for (table.First(); !table.Eof(); table.Next())
    if (table.RecNo() != 1 && !table.Fields()[position]->AsString().empty()) return true;
  return false;
}

namespace {

bool SameType(char a, char b) {
  // N and F both hold numbers and count as one type; any other letters must match exactly, so 'C'
  // and 'c' differ.
  const auto number = [](char c) { return c == 'N' || c == 'F'; };
  return a == b || (number(a) && number(b));
}

QString Described(const std::string& name, char type, int length) {
  return QStringLiteral("%1 %2(%3)")
      .arg(QString::fromLatin1(name.c_str()), QString(QLatin1Char(type)))
      .arg(length);
}

}  // namespace

QString LayoutFault(TXBDBFNTX& table, std::span<const FieldLayout> fields) {
  TXBDBFFieldDefs& defs = table.DBFFieldDefs();
  // Fields are checked in order and only the first mismatch is reported; for example, a table with
  // 3 fields checked against 4 reports field 4 as missing.
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldLayout& want = fields[i];
    const QString wanted = QStringLiteral("%1 %2").arg(QString::fromLatin1(want.name),
                                                       QString(QLatin1Char(want.type)));
    if (int(i) >= defs.Count())
      return QStringLiteral("field %1 is missing (%2 expected)").arg(i + 1).arg(wanted);
    const TXBDBFFieldDef& def = defs.Items(int(i));
    // Names are compared without regard to ASCII case and types through SameType; lengths appear
    // only in the message and are never compared.
    if (!xb::EqualsIgnoreAsciiCase(def.GetName(), want.name) ||
        !SameType(def.Getfield_type(), want.type))
      return QStringLiteral("field %1 is %2 where %3 is expected")
          .arg(i + 1)
          .arg(Described(def.GetName(), def.Getfield_type(), def.Getlen()), wanted);
  }
  return {};
}

void CreateLayoutTable(TXBDBFNTX& table, const TableLayout& layout, const std::string& file_name,
                       const std::string& password) {
  table.SetDBFFileName(file_name);
  // With an empty password, the file is created with no cipher method and with the cipher
  // inactive.
  table.Crypt().SetCryptMethod(password.empty() ? cmNone : cmGost);
  table.Crypt().SetPassword(password);
  table.Crypt().SetActive(!password.empty());
  // Fields are added in layout order, which fixes the positions that LayoutFault and the
  // position-based helpers later read.
  for (const FieldLayout& f : layout.fields) {
    TXBDBFFieldDef& def = table.DBFFieldDefs().Add();
    def.SetName(f.name);
    def.Setfield_type(f.type);
    def.Setlen(f.length);
    def.Setdec(f.decimals);
  }
  table.CreateTable();
}

}  // namespace qv
