#include "packages/logic/change_management.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "packages/logic/documents.h"
#include "packages/logic/package_file.h"
#include "packages/logic/reference_table.h"
#include "platform/db/dataset.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

// Controls of a table disabled for a walk, enabled again whatever happens.
class ControlsDisabled {
 public:
  explicit ControlsDisabled(TDataSet& table) : table_(table) { table_.DisableControls(); }
  ~ControlsDisabled() { table_.EnableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  TDataSet& table_;
};

TDateTime DateOf(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

TDateTime MomentOf(const QDateTime& moment) {
  const QTime t = moment.time();
  return DateOf(moment.date()) + EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

QString MomentText(const QDateTime& moment, const FormatSettings& formats) {
  return QString::fromStdString(DateTimeToStr(MomentOf(moment), formats));
}

const char* ModeLine(ChangeMode mode) {
  switch (mode) {
    case ChangeMode::AddNewVersion:
      return "Update Mode : Add new version to the package file";
    case ChangeMode::ReplaceOldVersion:
      return "Update Mode : Replace old version with a new one in the package file";
    case ChangeMode::AddComment:
      break;
  }
  return "Update Mode : Add comment to the Product Datasheet";
}

void FilterOn(TDataSet& vcdstore, const QString& vcd_id) {
  ApplyFilter(vcdstore, ReferenceFilterOf(vcd_id));
}

// A reference row the filter shows: its PRODUCT and record number.
struct ReferenceRow {
  QString product;
  int recno = 0;
};

// The rows the reference table shows, first to last.
std::vector<ReferenceRow> ShownRows(TDataSet& vcdstore) {
  std::vector<ReferenceRow> rows;
  if (!vcdstore.Active()) return rows;
  ControlsDisabled off(vcdstore);
  for (vcdstore.First(); !vcdstore.Eof(); vcdstore.Next())
    rows.push_back({FieldText(vcdstore, kRefProductField), CurrentRecNo(vcdstore)});
  return rows;
}

// What happens to a reference row's part version in modes 1 and 2.
enum class PackageFate { Process, Skip, BadName };

struct PackageTarget {
  PackageFate fate = PackageFate::Skip;
  QString file;
};

PackageTarget TargetOf(const ChangeRequest& request, const QString& p) {
  if (request.only_active && !request.active_list.contains(p)) return {};
  if (!IsOnePathComponent(p)) return {PackageFate::BadName, {}};
  const QString file = InDataFolder(request.package_folder, p + QStringLiteral(".ppap"));
  if (file.isEmpty() || !QFileInfo(file).isFile()) return {};
  return {PackageFate::Process, file};
}

PackageRow NewVersionRow(const ChangeRequest& request, const QString& group, const QString& item) {
  const TDateTime today = DateOf(request.now.date());
  PackageRow row;
  row.marked = false;
  row.group_name = group;
  row.item_name = item;
  row.file_name = request.new_version.file_path;
  row.file_date = today;
  row.file_version = request.new_version.version;
  row.vcd_id = request.NewId();
  row.created_by = QString::fromLatin1(kAutoUpgradeCreator);
  row.created_on = today;
  row.complete = 100;
  row.comment.clear();
  return row;
}

class Run {
 public:
  Run(const ChangeRequest& request, TDataSet& vcdstore, TDataSet* productdb,
      const FormatSettings& formats,
      const std::function<void(const QString&, const QString&)>& audit, ChangeResult& result)
      : request_(request),
        vcdstore_(vcdstore),
        productdb_(productdb),
        formats_(formats),
        audit_(audit),
        result_(result) {}

  void Go() {
    result_ = ChangeResult();
    result_.report = ChangeReportHeading(request_, formats_);
    FilterOn(vcdstore_, request_.OldId());
    const std::vector<ReferenceRow> rows = ShownRows(vcdstore_);
    for (const ReferenceRow& row : rows) rows_of_[row.product].push_back(row.recno);
    try {
      ControlsDisabled off(vcdstore_);
      for (const ReferenceRow& row : rows) ForRow(row.product);
    } catch (...) {
      // The packages rewritten so far keep their reference rows in step, so
      // that a second run neither adds their row again nor misses them.
      try {
        RenameReferenceRows();
      } catch (...) {
      }
      throw;
    }
    RenameReferenceRows();
    WriteTextLines(request_.report_path, result_.report);
  }

 private:
  void ForRow(const QString& p) {
    if (request_.mode == ChangeMode::AddComment) {
      AddComment(p);
      return;
    }
    const PackageTarget target = TargetOf(request_, p);
    if (target.fate == PackageFate::BadName && !result_.skipped_names.contains(p))
      result_.skipped_names << p;
    if (target.fate != PackageFate::Process) return;
    PackageRows rows;
    ReadPackageFile(target.file, formats_, rows);
    // An older document's RECID can be longer than new ones, so that the
    // reference table holds only the first characters of some of its
    // VCD_IDs (version 10 of a 17-character RECID reads as version 1).
    // The rows found may then belong to another version of the document:
    // only packages that hold the replaced version itself are changed.
    if (request_.recid.size() > kNewDocumentIdLength &&
        std::none_of(rows.begin(), rows.end(),
                     [&](const PackageRow& row) { return row.vcd_id == request_.OldId(); }))
      return;
    if (request_.mode == ChangeMode::AddNewVersion) {
      QString group, item;
      for (const PackageRow& row : rows) {
        if (row.vcd_id != request_.OldId()) continue;
        group = row.group_name;
        item = row.item_name;
      }
      rows.push_back(NewVersionRow(request_, group, item));
      WritePackage(rows, target.file, p);
      Rewritten(p, 1);
      return;
    }
    std::vector<int> rewritten;
    for (int i = 0; i < int(rows.size()); ++i) {
      if (rows[i].vcd_id != request_.OldId()) continue;
      rows[i] = NewVersionRow(request_, rows[i].group_name, rows[i].item_name);
      rewritten.push_back(i);
    }
    // The file is written before its updates are reported: a failure
    // reports nothing that did not happen.
    WritePackage(rows, target.file, p);
    Rewritten(p, rewritten.size());
  }

  // After the package file of `p` was rewritten with `updates` updates: its
  // reference rows follow, then the updates are reported. A file that was
  // written is reported also when its rows can't follow (the run then
  // stops, and its failure path tries them again with the other packages).
  void Rewritten(const QString& p, size_t updates) {
    if (updates == 0) return;
    try {
      RenameRowsOf(p);
    } catch (...) {
      for (size_t i = 0; i < updates; ++i) Updated(p);
      throw;
    }
    for (size_t i = 0; i < updates; ++i) Updated(p);
  }

  void WritePackage(const PackageRows& rows, const QString& file, const QString& p) {
    WritePackageFile(rows, file, formats_);
    if (!result_.rewritten.contains(p)) result_.rewritten << p;
  }

  void Updated(const QString& p) {
    result_.report << p;
    if (request_.mode != ChangeMode::AddComment) result_.changed << p;
    if (audit_)
      audit_(QStringLiteral("Save"), request_.AuditPrefix() + p + u' ' + request_.OldId() +
                                         QStringLiteral(" > ") + request_.new_version.version);
  }

  void AddComment(const QString& p) {
    if (productdb_ == nullptr || !productdb_->Active()) return;
    TDataSet& db = *productdb_;
    // The walk sees every part version; the page gets its filter and record back.
    KeptTableState kept(db);
    db.SetFiltered(false);
    for (db.First(); !db.Eof(); db.Next()) {
      const QString key =
          FieldText(db, product_fields::PARTNUMBER) + u'_' + FieldText(db, product_fields::VERSION);
      if (key != p) continue;
      if (request_.only_active && !FieldFlag(db, product_fields::ACTIVE)) continue;
      WriteRecord(db, false, [&] {
        SetFieldText(
            db, product_fields::COMMENT,
            FieldText(db, product_fields::COMMENT) + QStringLiteral("\r\n") + request_.comment);
      });
      Updated(p);
    }
  }

  // The reference rows of `p` that named the replaced version when the run
  // began name the new one, right after its package file was rewritten: a
  // run that ends half-way (the process killed, the machine down) leaves
  // the rows of every package it rewrote in step, so that the next run
  // neither adds the new version to those packages again nor misses the
  // others.
  void RenameRowsOf(const QString& p) {
    if (!vcdstore_.Active()) return;
    const QString old_id = StoredVcdId(request_.OldId());
    for (const int recno : rows_of_.value(p)) {
      vcdstore_.SetRecNo(recno);
      if (CurrentRecNo(vcdstore_) != recno || FieldText(vcdstore_, kRefProductField) != p ||
          FieldText(vcdstore_, kRefVcdIdField) != old_id)
        continue;
      WriteRecord(vcdstore_, false,
                  [&] { SetFieldText(vcdstore_, kRefVcdIdField, request_.NewId()); });
    }
  }

  // The reference rows of the rewritten packages name the new version.
  void RenameReferenceRows() {
    if (!result_.changed.isEmpty() && vcdstore_.Active()) {
      const QSet<QString> changed(result_.changed.begin(), result_.changed.end());
      vcdstore_.SetFiltered(false);
      ControlsDisabled off(vcdstore_);
      for (vcdstore_.First(); !vcdstore_.Eof(); vcdstore_.Next()) {
        if (!changed.contains(FieldText(vcdstore_, kRefProductField))) continue;
        if (FieldText(vcdstore_, kRefVcdIdField) != StoredVcdId(request_.OldId())) continue;
        WriteRecord(vcdstore_, false,
                    [&] { SetFieldText(vcdstore_, kRefVcdIdField, request_.NewId()); });
      }
    }
    FilterOn(vcdstore_, request_.OldId());
  }

  const ChangeRequest& request_;
  TDataSet& vcdstore_;
  TDataSet* productdb_;
  const FormatSettings& formats_;
  const std::function<void(const QString&, const QString&)>& audit_;
  ChangeResult& result_;
  QHash<QString, std::vector<int>> rows_of_;  // the record numbers of each PRODUCT's rows
};

}  // namespace

std::vector<NewVersionChoice> NewVersionChoices(TDataSet& docdb, const QString& recid) {
  std::vector<NewVersionChoice> choices;
  if (!docdb.Active()) return choices;
  const int at = CurrentRecNo(docdb);
  ControlsDisabled off(docdb);
  try {
    for (docdb.First(); !docdb.Eof(); docdb.Next()) {
      if (FieldText(docdb, kDocRecIdField) != recid || !FieldFlag(docdb, kDocStatusField)) continue;
      choices.push_back({FieldText(docdb, kDocVersionField), FieldText(docdb, kDocFilePathField)});
    }
  } catch (...) {
    if (at > 0) docdb.SetRecNo(at);
    throw;
  }
  if (at > 0) docdb.SetRecNo(at);
  return choices;
}

QString DefaultChangeComment(const QString& name, const QString& recid, const QString& old_version,
                             const QString& new_version, const QDateTime& now,
                             const QString& logon_name, const FormatSettings& formats) {
  return name + QStringLiteral(" (") + VcdIdOf(recid, old_version) + QStringLiteral(" > ") +
         new_version + QStringLiteral("), ") + MomentText(now, formats) + QStringLiteral(", ") +
         logon_name;
}

QString ReferenceFilterOf(const QString& vcd_id) {
  return QStringLiteral("VCD_ID='") + QuotedForFilter(StoredVcdId(vcd_id)) + u'\'';
}

bool ChangeOkEnabled(ChangeDialogEvent event, bool current, bool version_chosen, bool mode_chosen,
                     bool comment_empty) {
  switch (event) {
    case ChangeDialogEvent::VersionChosen:
    case ChangeDialogEvent::ModeAddOrReplace:
      return version_chosen && mode_chosen ? true : current;
    case ChangeDialogEvent::ModeComment:
    case ChangeDialogEvent::CommentEdited:
      if (!version_chosen || comment_empty) return false;
      return mode_chosen ? true : current;
  }
  return current;
}

QString ChangeRequest::OldId() const { return VcdIdOf(recid, old_version); }
QString ChangeRequest::NewId() const { return VcdIdOf(recid, new_version.version); }

QString ChangeRequest::AuditPrefix() const {
  return QStringLiteral("AutoUpgrade ") + QString::number(int(mode)) +
         (only_active ? QStringLiteral("a ") : QStringLiteral("b "));
}

QStringList ChangeReportHeading(const ChangeRequest& request, const FormatSettings& formats) {
  return {QStringLiteral("Version Controlled Document Change Report"),
          QStringLiteral("Date : ") + MomentText(request.now, formats),
          QStringLiteral("User : ") + request.user,
          QString(),
          QStringLiteral("Changed Document : ") + request.OldId(),
          QStringLiteral("New Document : ") + request.NewId(),
          QString(),
          QString::fromLatin1(ModeLine(request.mode)),
          request.only_active ? QStringLiteral("Updated Records : Only Active Records")
                              : QStringLiteral("Updated Records : All Records"),
          QString(),
          QStringLiteral("Updated Products")};
}

QStringList PackagesTouchedBy(const ChangeRequest& request, TDataSet& vcdstore) {
  QStringList touched;
  if (request.mode == ChangeMode::AddComment || !vcdstore.Active()) return touched;
  FilterOn(vcdstore, request.OldId());
  for (const ReferenceRow& row : ShownRows(vcdstore)) {
    const QString& p = row.product;
    if (TargetOf(request, p).fate == PackageFate::Process && !touched.contains(p)) touched << p;
  }
  return touched;
}

void RunChange(const ChangeRequest& request, TDataSet& vcdstore, TDataSet* productdb,
               const FormatSettings& formats,
               const std::function<void(const QString&, const QString&)>& audit,
               ChangeResult& result) {
  Run(request, vcdstore, productdb, formats, audit, result).Go();
}

ChangeResult RunChange(const ChangeRequest& request, TDataSet& vcdstore, TDataSet* productdb,
                       const FormatSettings& formats,
                       const std::function<void(const QString&, const QString&)>& audit) {
  ChangeResult result;
  RunChange(request, vcdstore, productdb, formats, audit, result);
  return result;
}

}  // namespace qv
