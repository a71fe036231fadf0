/*
 * Moves document versions between documents.dbf records and the document dialog, and decides what
 * the dialog may store. New identifiers are built from the product record number and the clock,
 * then made unique against every record. Version texts are parsed to 0..999 and checked for
 * repeats within one RECID. CheckDocument runs the field check before the folder and file checks.
 * StoreDocument relies on input that passed it, since it dereferences the parsed version. The
 * remaining functions build audit texts, page filters and the row icon flags.
 */
#include "packages/logic/documents.h"

#include <QFileInfo>
#include <QSet>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "platform/db/dataset.h"

namespace qv {

QString VcdIdOf(const QString& recid, const QString& version) { return recid + u'_' + version; }

QString NewDocumentId(int product_recno, const QTime& now) {
  // The parts are joined without separators, so different moments can collide: 1:23:04 and
  // 12:03:04 both give "1234". UniqueDocumentId settles such clashes.
  return QStringLiteral("vcd_") + QString::number(product_recno) + QString::number(now.hour()) +
         QString::number(now.minute()) + QString::number(now.second());
}

QString UniqueDocumentId(TDataSet& docdb, const QString& id) {
  QSet<QString> used;
  WalkAllRecords(docdb, [&] { used.insert(FieldText(docdb, kDocRecIdField)); });
  // The base is at most 16 characters; "vcd_" plus a record number and six time digits usually
  // fits whole.
  const QString base = id.left(kNewDocumentIdLength);
  if (!used.contains(base)) return base;
  for (int n = 2;; ++n) {
    const QString suffix = u'_' + QString::number(n);
    // Only the base is shortened to make room, never the suffix. For the base "vcd_123456789012"
    // and n = 2: base.left(14) + "_2" gives "vcd_1234567890_2". The loop ends because `used` holds
    // finitely many texts.
    const QString candidate = base.left(kNewDocumentIdLength - suffix.size()) + suffix;
    if (!used.contains(candidate)) return candidate;
  }
}

bool RepeatsDocumentVersion(TDataSet& docdb, const QString& recid, int version, int own_recno) {
  bool repeated = false;
  WalkAllRecords(docdb, [&] {
    // Skips the rest once a repeat is found, and skips the record itself and other documents'
    // records.
    if (repeated || docdb.RecNo() == own_recno || FieldText(docdb, kDocRecIdField) != recid) return;
    // Stored versions are parsed before comparing, so "007" and "7" match. An unreadable stored
    // version gives nullopt, which equals no version.
    repeated = ParseDocumentVersion(FieldText(docdb, kDocVersionField)) == version;
  });
  return repeated;
}

std::optional<int> ParseDocumentVersion(const QString& text) {
  const QString t = text.trimmed();
  // Allowing at most three characters keeps toInt from overflowing. The digit loop then rejects
  // signs and inner blanks.
  if (t.isEmpty() || t.size() > 3) return std::nullopt;
  for (QChar c : t)
    if (c < u'0' || c > u'9') return std::nullopt;
  const int value = t.toInt();
  if (value > kMaxDocumentVersion) return std::nullopt;
  return value;
}

DocumentInput ReadDocument(TDataSet& docdb) {
  DocumentInput in;
  in.name = FieldText(docdb, kDocFileNameField);
  in.version = FieldText(docdb, kDocVersionField);
  in.file_path = FieldText(docdb, kDocFilePathField);
  in.doc_id = FieldText(docdb, kDocDocIdField);
  in.expiration = FieldDate(docdb, kDocExpirationField);
  in.created_on = FieldDate(docdb, kDocCreatedOnField);
  in.approved_on = FieldDate(docdb, kDocApprovedOnField);
  in.responsible = FieldText(docdb, kDocContactField);
  in.created_by = FieldText(docdb, kDocCreatedByField);
  in.approved_by = FieldText(docdb, kDocApprovedByField);
  in.comment = FieldText(docdb, kDocCommentField);
  in.active = FieldFlag(docdb, kDocStatusField);
  return in;
}

int MissingDocumentField(const DocumentInput& input) {
  // Only the first problem is reported, in the order name, version, path.
  if (input.name.isEmpty()) return kDocFileNameField;
  if (input.version.isEmpty()) return kDocVersionField;
  if (input.file_path.isEmpty()) return kDocFilePathField;
  if (!ParseDocumentVersion(input.version)) return kDocVersionField;  // not a number of 0 to 999
  return -1;
}

DocumentProblem CheckDocument(const DocumentInput& input, const QString& document_folder) {
  // Each branch returns, so at most one message is raised, and a missing field wins over a path
  // problem.
  if (MissingDocumentField(input) >= 0) return DocumentProblem::MissingData;
  const std::optional<QString> path = ResolveStoredName(document_folder, input.file_path);
  if (!path) return DocumentProblem::OutsideFolder;
  if (!QFileInfo(*path).isFile()) return DocumentProblem::FileNotFound;
  return DocumentProblem::None;
}

QString StoreDocument(TDataSet& docdb, const DocumentInput& input, const DocumentStoreMode& mode,
                      const DocumentStoreContext& context) {
  // A new document's identifier is settled before the append, while the
  // table can still be walked.
  QString new_id;
  // An edit keeps the record's RECID unless it is blank; a new version takes the RECID given in
  // the mode.
  if (mode.new_version_id.isEmpty() && (!mode.edit || FieldText(docdb, kDocRecIdField).isEmpty()))
    new_id = UniqueDocumentId(docdb, NewDocumentId(context.product_recno, context.now.time()));
  const QDate today = context.now.date();
  WriteRecord(docdb, !mode.edit, [&] {
    if (!mode.new_version_id.isEmpty())
      SetFieldText(docdb, kDocRecIdField, mode.new_version_id);
    else if (FieldText(docdb, kDocRecIdField).isEmpty())
      SetFieldText(docdb, kDocRecIdField, new_id);
    SetFieldText(docdb, kDocFileNameField, input.name);
    // The version is written in its parsed form, so " 007 " is stored as "7".
    SetFieldText(docdb, kDocVersionField, QString::number(*ParseDocumentVersion(input.version)));
    SetFieldText(docdb, kDocDocIdField, input.doc_id);
    SetFieldText(docdb, kDocFilePathField, input.file_path);
    SetFieldFlag(docdb, kDocStatusField, input.active);
    SetFieldDate(docdb, kDocExpirationField, input.expiration);
    SetFieldText(docdb, kDocContactField, input.responsible);
    SetFieldText(docdb, kDocCreatedByField, input.created_by);
    SetFieldDate(docdb, kDocCreatedOnField, input.created_on);
    SetFieldText(docdb, kDocApprovedByField, input.approved_by);
    SetFieldDate(docdb, kDocApprovedOnField, input.approved_on);
    // ENTEREDBY and ENTEREDON are filled once; later edits change only the MODIFIED fields.
    if (FieldText(docdb, kDocEnteredByField).isEmpty()) {
      SetFieldText(docdb, kDocEnteredByField, context.user);
      SetFieldDate(docdb, kDocEnteredOnField, today);
    }
    SetFieldText(docdb, kDocModifiedByField, context.user);
    SetFieldDate(docdb, kDocModifiedOnField, today);
    SetFieldText(docdb, kDocCommentField, input.comment);
  });
  docdb.Refresh();
  // The audit text is read back from the table after Refresh, so it shows the stored values rather
  // than the typed input.
  return QStringLiteral("Document - ") + FieldText(docdb, kDocFileNameField) +
         QStringLiteral(" - ") + FieldText(docdb, kDocVersionField);
}

QString DeletedDocumentText(TDataSet& docdb) {
  return QStringLiteral("Document - ") + FieldText(docdb, kDocFileNameField) +
         QStringLiteral(" - ") + FieldText(docdb, kDocRecIdField) + QStringLiteral(" - ") +
         FieldText(docdb, kDocVersionField);
}

QString ActiveDocumentsFilter() { return QStringLiteral("STATUS='T'"); }

QString OneDocumentFilter(const QString& recid) {
  // The RECID goes through QuotedForFilter before it is wrapped in quotes.
  return QStringLiteral("RECID='") + QuotedForFilter(recid) + u'\'';
}

DocumentIcons DocumentIconsOf(const QString& file_path, bool active,
                              const std::optional<QDate>& expiration, const QDate& today,
                              bool file_exists) {
  DocumentIcons icons;
  // Without a file path, both flags stay false whatever `file_exists` says.
  if (file_path.isEmpty()) return icons;
  icons.file_present = file_exists;
  // A date equal to today already counts as expired; an inactive version or a missing date never
  // does.
  icons.expired = active && expiration && today >= *expiration;
  return icons;
}

}  // namespace qv
