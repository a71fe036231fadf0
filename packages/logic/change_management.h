// Change management: a new version of a version-controlled document carried
// into the packages that use the version it replaces, or noted in the
// comment of their part versions, with the change report.
//
// The document reference table (packages/logic/reference_table.h) names the
// packages: one row per package row with a VCD_ID. A run takes the rows of
// the replaced version (old id = RECID + "_" + old VERSION) and, for each
// row's part version p (PN_VER), in row order:
//   mode 1  appends a row for the new version to p's package file, under
//           the element and item of the last row that holds the old version
//           (empty when none does);
//   mode 2  rewrites every row of p's package that holds the old version
//           into a row of the new version (element and item kept), and
//           writes the file back also when none did;
//   mode 3  appends the comment to COMMENT of the product records of p
//           (with "only active", of the active ones); no package is touched.
// Modes 1 and 2 skip p when its package file does not exist, when "only
// active" is ticked and p is not an active part version, and when p can't
// name a file (not one path component: such values are collected, never
// used as a path). Afterwards the reference rows of the rewritten packages
// name the new version; the rows of skipped part versions keep the old one.
//
// Change report changereport.txt in the program folder, rewritten by every
// run that ends without failure: bytes FF FE, then the lines in UTF-16
// little-endian, each followed by CR LF:
//   Version Controlled Document Change Report
//   Date : <short date> <long time>      (the time left out at midnight)
//   User : <program user>
//   <empty>
//   Changed Document : <RECID>_<old version>
//   New Document : <RECID>_<new version>
//   <empty>
//   Update Mode : <what mode 1, 2 or 3 does>
//   Updated Records : Only Active Records | All Records
//   <empty>
//   Updated Products
//   <PN_VER>, one line per update, in the order of the updates
// Every package file and the report are replaced atomically (a temporary
// file in the same folder renamed over the target), so a failure never
// leaves a half-written file.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/db/format_settings.h"

class TDataSet;

namespace qv {

inline constexpr const char* kChangeReportFileName = "changereport.txt";
// Who a row added or rewritten by a run was created by.
inline constexpr const char* kAutoUpgradeCreator = "AutoUpgrade";

// The versions a document's replaced version may be replaced with: the
// active versions of the document, as the table shows them.
struct NewVersionChoice {
  QString version;    // VERSION text, the list entry
  QString file_path;  // FILEPATH of that record
};
// The active records (STATUS true) of documents.dbf whose RECID is `recid`,
// from the first to the last as the table shows them; the table keeps its
// current record, also after a failure.
std::vector<NewVersionChoice> NewVersionChoices(TDataSet& docdb, const QString& recid);

// The text the comment is prefilled with when a version is chosen:
// name + " (" + recid + "_" + old + " > " + new + "), " + the moment (short
// date and long time) + ", " + the logon name.
QString DefaultChangeComment(const QString& name, const QString& recid, const QString& old_version,
                             const QString& new_version, const QDateTime& now,
                             const QString& logon_name, const FormatSettings& formats);

enum class ChangeMode { AddNewVersion = 1, ReplaceOldVersion = 2, AddComment = 3 };

// The filter of the reference table on one VCD_ID.
QString ReferenceFilterOf(const QString& vcd_id);

// Whether OK is enabled after one of the dialog's events. `current` is its
// state before the event; a rule that says nothing keeps it.
enum class ChangeDialogEvent { VersionChosen, ModeAddOrReplace, ModeComment, CommentEdited };
bool ChangeOkEnabled(ChangeDialogEvent event, bool current, bool version_chosen, bool mode_chosen,
                     bool comment_empty);

struct ChangeRequest {
  QString recid;        // the document (vcdid)
  QString old_version;  // the replaced version (vcdversion)
  NewVersionChoice new_version;
  ChangeMode mode = ChangeMode::AddNewVersion;
  bool only_active = true;
  QString comment;          // mode 3
  QStringList active_list;  // PN_VER of the active part versions
  QString package_folder;   // PackageLoc
  QString report_path;      // program folder + changereport.txt
  QString user;             // the program user (report)
  QDateTime now;

  QString OldId() const;
  QString NewId() const;
  // "AutoUpgrade 1a " .. "AutoUpgrade 3b "
  QString AuditPrefix() const;
};

struct ChangeResult {
  QStringList report;         // the report's lines
  QStringList changed;        // changeprod: part versions whose package was rewritten
  QStringList skipped_names;  // PRODUCT values that can't name a package file, once each
  QStringList rewritten;      // part versions whose package file was written, once each
};

// The report's lines 1 to 11 (the heading, without the updates).
QStringList ChangeReportHeading(const ChangeRequest& request, const FormatSettings& formats);

// The part versions whose package files a run would rewrite (modes 1 and
// 2; none for mode 3), once each, in the order of the reference rows: the
// package page asks before a run that would rewrite the package it shows.
QStringList PackagesTouchedBy(const ChangeRequest& request, TDataSet& vcdstore);

// The run. `productdb` may be nullptr (closed); mode 3 then changes
// nothing. `audit` writes one audit record (category, text). Tables:
// the reference table ends filtered on the old id; the product table keeps
// its filter and current record.
//
// A failure is passed on: what was done stays done, the reference rows of
// the packages already rewritten are brought in step (as far as the table
// allows), and no report is written.
// `result` holds what was done also when the run fails.
void RunChange(const ChangeRequest& request, TDataSet& vcdstore, TDataSet* productdb,
               const FormatSettings& formats,
               const std::function<void(const QString&, const QString&)>& audit,
               ChangeResult& result);
ChangeResult RunChange(const ChangeRequest& request, TDataSet& vcdstore, TDataSet* productdb,
                       const FormatSettings& formats,
                       const std::function<void(const QString&, const QString&)>& audit);

}  // namespace qv
