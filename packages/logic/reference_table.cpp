#include "packages/logic/reference_table.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <string>
#include <utility>
#include <vector>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/sys/scope_exit.h"
#include "platform/text/ansi_text.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

QString StoredVcdId(const QString& vcd_id) { return vcd_id.left(kRefVcdIdWidth); }

namespace {

QString ProductFilter(const QString& key) {
  return QStringLiteral("PRODUCT='") + QuotedForFilter(key) + u'\'';
}

// Appends the rows of one package that name a document. The texts go
// through one byte buffer and the fields are looked up once, so a row costs
// no allocation of its own.
void AppendReferenceRows(TXBSmartDBF& vcdstore, const QString& key, const PackageRows& rows) {
  struct Writing {
    TField* product;
    TField* vcd_id;
    TField* group_name;
    TField* item_name;
    std::string product_bytes, bytes;
    const PackageRow* row = nullptr;
    void Put(TField* field, QStringView text) {
      ToAnsi(text, bytes);
      field->SetAsString(bytes);
    }
  } w{vcdstore.Fields()[kRefProductField],
      vcdstore.Fields()[kRefVcdIdField],
      vcdstore.Fields()[kRefGroupNameField],
      vcdstore.Fields()[kRefItemNameField],
      ToAnsi(key),
      {}};
  for (const PackageRow& row : rows) {
    if (!row.IsDocumentReference()) continue;
    w.row = &row;
    Writing* at = &w;
    WriteRecord(vcdstore, true, [at] {
      at->product->SetAsString(at->product_bytes);
      at->Put(at->vcd_id, QStringView(at->row->vcd_id).left(kRefVcdIdWidth));
      at->Put(at->group_name, at->row->group_name);
      at->Put(at->item_name, at->row->item_name);
    });
  }
}

// Marks deleted every row of the table, as its filter shows them, whose
// PRODUCT is one of `keys`.
void MarkRowsOf(TXBSmartDBF& vcdstore, const QSet<QString>& keys) {
  vcdstore.DisableControls();
  xb::Finally enable([&] { vcdstore.EnableControls(); });
  for (vcdstore.First(); !vcdstore.Eof(); vcdstore.Next()) {
    if (keys.contains(FieldText(vcdstore, kRefProductField))) vcdstore.MarkDeleted();
  }
}

// The part versions of the product table whose package file exists, with
// that file, in record order; a repeated key takes the place of its last
// record, as repeated saves would leave it.
std::vector<std::pair<QString, QString>> PackageFilesOf(TDataSet& productdb,
                                                        const QString& package_folder) {
  std::vector<QString> keys;
  QHash<QString, size_t> last_index;
  WalkAllRecords(productdb, [&] {
    const QString key = FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
                        FieldText(productdb, product_fields::VERSION);
    if (!IsOnePathComponent(key)) return;
    last_index.insert(key, keys.size());
    keys.push_back(key);
  });
  std::vector<std::pair<QString, QString>> files;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (last_index.value(keys[i]) != i) continue;
    const QString file = InDataFolder(package_folder, keys[i] + QStringLiteral(".ppap"));
    if (!file.isEmpty() && QFileInfo(file).isFile()) files.emplace_back(keys[i], file);
  }
  return files;
}

}  // namespace

void ReplaceReferenceRows(TXBSmartDBF& vcdstore, const QString& key, const PackageRows& rows) {
  if (!vcdstore.Active()) return;
  xb::Finally unfiltered([&] {
    if (vcdstore.Active()) vcdstore.SetFiltered(false);
  });
  ApplyFilter(vcdstore, ProductFilter(key));
  MarkRowsOf(vcdstore, {key});
  vcdstore.SetFiltered(false);
  vcdstore.Pack();
  AppendReferenceRows(vcdstore, key, rows);
}

int BuildReferenceTable(TDataSet& productdb, TXBSmartDBF& vcdstore, const QString& package_folder,
                        const FormatSettings& formats) {
  std::vector<std::pair<QString, PackageRows>> packages;
  for (const auto& [key, file] : PackageFilesOf(productdb, package_folder)) {
    PackageRows rows;
    ReadPackageFile(file, formats, rows);
    packages.emplace_back(key, std::move(rows));
  }
  if (packages.empty() || !vcdstore.Active()) return static_cast<int>(packages.size());

  QSet<QString> built;
  for (const auto& p : packages) built.insert(p.first);
  vcdstore.SetFiltered(false);
  MarkRowsOf(vcdstore, built);
  vcdstore.Pack();
  vcdstore.DisableControls();
  xb::Finally enable([&] { vcdstore.EnableControls(); });
  for (const auto& [key, rows] : packages) AppendReferenceRows(vcdstore, key, rows);
  return static_cast<int>(packages.size());
}

bool PackagesHoldDocumentRows(TDataSet& productdb, const QString& package_folder,
                              const FormatSettings& formats) {
  for (const auto& [key, file] : PackageFilesOf(productdb, package_folder)) {
    PackageRows rows;
    try {
      ReadPackageFile(file, formats, rows);
    } catch (const std::exception&) {
      continue;
    }
    for (const PackageRow& row : rows)
      if (row.IsDocumentReference()) return true;
  }
  return false;
}

bool IsReferenceTableEmpty(TXBSmartDBF& vcdstore) {
  if (!vcdstore.Active()) return false;
  // The table shows deleted records and the caller keeps it unfiltered, so
  // a first record exists exactly when the file holds one.
  const bool filtered = vcdstore.Filtered();
  vcdstore.SetFiltered(false);
  const bool empty = vcdstore.IsEmpty();
  vcdstore.SetFiltered(filtered);
  return empty;
}

}  // namespace qv
