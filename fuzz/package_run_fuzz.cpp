// Fuzz target: the one-time build of the document reference table from a
// package folder, then a change-management run over it. The input holds the
// reference table vcdstore.dbf and the package files of two part versions,
// separated by kSeparator (missing parts: no such file). The product table is
// made by the engine (part versions A_1 and B_1, both active).
//
// Besides "no crash" the target checks results: a run that succeeds leaves
// every package file readable; one that adds the new version keeps every row
// a package had, in its place, and adds only rows of the new version; one
// that replaces the old version keeps the number of rows and every row of
// another version, and turns each row of the old version into one of the
// new. A run that fails leaves each package file as it was or readable
// (never half-written).
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/app_tables.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "app/logic/table_layouts.h"
#include "fuzz/fuzz_packages.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/qt_fuzz_app.h"
#include "packages/logic/change_management.h"
#include "packages/logic/package_file.h"
#include "packages/logic/reference_table.h"
#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

constexpr const char* kSeparator = "\n==ppap==\n";
constexpr const char* kPassword = "fuzz key";
const char* const kKeys[] = {"A_1", "B_1"};

FormatSettings Formats() {
  FormatSettings f;
  f.DateSeparator = '.';
  f.DecimalSeparator = ',';
  f.ShortDateFormat = "yyyy/mm/dd/";
  f.LongTimeFormat = "hh:nn:ss";
  return f;
}

// The input cut at the separators: vcdstore.dbf, then the package files.
std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = input.find(kSeparator, from);
    if (at == std::string::npos) break;
    parts.push_back(input.substr(from, at - from));
    from = at + std::string(kSeparator).size();
  }
  parts.push_back(input.substr(from));
  return parts;
}

// The product table's bytes (two part versions), made once.
const std::string& ProductImage() {
  static const std::string image = [] {
    const std::string path = fuzz::File("template_product.dbf");
    qv::AppTables tables;
    tables.SetPassword(kPassword);
    const char* file = qv::InfoOf(qv::TableId::productdb).file;
    qv::CreateLayoutTable(tables.Table(qv::TableId::productdb), *qv::FindTableLayout(file), path,
                          kPassword);
    tables.Open(qv::TableId::productdb, QString::fromStdString(path));
    TXBDBFNTX& p = tables.Table(qv::TableId::productdb);
    for (const char* part : {"A", "B"}) {
      qv::WriteRecord(p, true, [&] {
        qv::SetFieldText(p, qv::product_fields::PARTNUMBER, part);
        qv::SetFieldText(p, qv::product_fields::VERSION, "1");
        qv::SetFieldFlag(p, qv::product_fields::ACTIVE, true);
      });
    }
    p.Close();
    return fuzz::ReadFile(path);
  }();
  return image;
}

// The rows of a package file; none when it does not exist or is not read.
std::optional<qv::PackageRows> ReadRows(const QString& path, const FormatSettings& formats) {
  if (!QFile::exists(path)) return std::nullopt;
  try {
    qv::PackageRows rows;
    qv::ReadPackageFile(path, formats, rows);
    return rows;
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// The package as the run left it, beside what it was.
void CheckPackage(const qv::ChangeRequest& r, const qv::PackageRows& before,
                  const qv::PackageRows& after) {
  if (r.mode == qv::ChangeMode::AddNewVersion) {
    fuzz::Check(after.size() >= before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (i < before.size())
        fuzz::Check(fuzz::SameRow(before[i], after[i]));
      else
        fuzz::Check(after[i].vcd_id == r.NewId() &&
                    after[i].created_by == QLatin1String(qv::kAutoUpgradeCreator));
    }
    return;
  }
  fuzz::Check(after.size() == before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i].vcd_id == r.OldId())
      fuzz::Check(after[i].vcd_id == r.NewId() && after[i].group_name == before[i].group_name &&
                  after[i].item_name == before[i].item_name);
    else
      fuzz::Check(fuzz::SameRow(before[i], after[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartQt();
  const std::vector<std::string> parts = Parts(data, size);
  const std::string product_path = fuzz::File("productdb.dbf");
  const std::string store_path = fuzz::File("vcdstore.dbf");
  const QString folder = QString::fromStdString(fuzz::File("packages"));
  fuzz::WriteFile(product_path, ProductImage());
  fuzz::WriteFile(store_path, parts[0]);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  for (size_t i = 0; i < 2 && i + 1 < parts.size(); ++i)
    fuzz::WriteFile((folder + "/" + kKeys[i] + ".ppap").toStdString(), parts[i + 1]);

  qv::AppTables tables;
  tables.SetPassword(kPassword);
  try {
    tables.Open(qv::TableId::productdb, QString::fromStdString(product_path));
    tables.Open(qv::TableId::vcdstore, QString::fromStdString(store_path));
  } catch (const Exception&) {
    return 0;  // a reference table that does not open
  }
  TXBDBFNTX& products = tables.Table(qv::TableId::productdb);
  TXBDBFNTX& store = tables.Table(qv::TableId::vcdstore);
  const FormatSettings formats = Formats();
  try {
    qv::BuildReferenceTable(products, store, folder, formats);
  } catch (const Exception&) {
    return 0;
  }

  for (qv::ChangeMode mode : {qv::ChangeMode::AddNewVersion, qv::ChangeMode::ReplaceOldVersion}) {
    qv::ChangeRequest r;
    r.recid = "vcd_1";
    r.old_version = "1";
    r.new_version = {"2", "\\d\\v2.pdf"};
    r.mode = mode;
    r.only_active = false;
    r.active_list = {"A_1", "B_1"};
    r.package_folder = folder;
    r.report_path = QString::fromStdString(fuzz::File("changereport.txt"));
    r.user = "fuzz";
    std::map<QString, std::string> bytes;
    std::map<QString, std::optional<qv::PackageRows>> before;
    for (const char* key : kKeys) {
      const QString path = folder + "/" + key + ".ppap";
      bytes[path] = fuzz::ReadFile(path.toStdString());
      before[path] = ReadRows(path, formats);
    }
    bool done = true;
    try {
      qv::RunChange(r, store, &products, formats, [](const QString&, const QString&) {});
    } catch (const Exception&) {
      done = false;
    }
    for (const auto& [path, rows] : before) {
      if (!QFile::exists(path)) continue;
      const std::optional<qv::PackageRows> after = ReadRows(path, formats);
      if (!done) {
        fuzz::Check(after.has_value() || fuzz::ReadFile(path.toStdString()) == bytes[path]);
        continue;
      }
      fuzz::Check(after.has_value());
      if (rows && fuzz::ReadFile(path.toStdString()) != bytes[path]) CheckPackage(r, *rows, *after);
    }
  }
  return 0;
}
