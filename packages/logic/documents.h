// The version-controlled documents: documents.dbf (database folder, with its
// memo file). A document is the set of records that share one RECID; each
// record is one version of it with its own file, number and status. A
// version is named elsewhere by its VCD_ID, RECID + "_" + VERSION: package
// rows carry it and change management carries a new version into the
// packages that use an old one.
//
// Fields, reached by position:
//   0 FLAGF C10 (grid column of the file-present icon)  1 FLAGE C10 (expiry icon)
//   2 RECID C20   3 FILENAME C150 (document name)   4 VERSION N3
//   5 DOCID C50 (the document's own number)
//   6 FILEPATH C254: "\" + the file's path relative to the document folder
//   7 STATUS C50: the version is active, written as a logical ("T"/"F") and
//     read as one (true when the first character is T, t, Y or y)
//   8 EXPIRATION D   9 CONTACT C100 (responsible)   10 CREATEDBY C100
//   11 CREATEDON D   12 APPROVEDBY C100   13 APPROVEDON D
//   14 ENTEREDBY C100, 15 ENTEREDON D: who first stored the record, and when
//   16 MODIFIEDBY C100, 17 MODIFIEDON D: who stored it last, and when
//   18 COMMENT M
// Dates are stored without time; a blank date means none. Nothing here
// deletes or renames a version's file: the file belongs to the user.
//
// The document page and its dialog show and edit these records; the rules
// that decide what is stored live here, without widgets.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

#include "app/logic/table_layouts.h"

class TDataSet;

namespace qv {

// Positions of the fields of documents.dbf.
inline constexpr int kDocFlagFField = FieldPos(kDocumentFields, "FLAGF");
inline constexpr int kDocFlagEField = FieldPos(kDocumentFields, "FLAGE");
inline constexpr int kDocRecIdField = FieldPos(kDocumentFields, "RECID");
inline constexpr int kDocFileNameField = FieldPos(kDocumentFields, "FILENAME");
inline constexpr int kDocVersionField = FieldPos(kDocumentFields, "VERSION");
inline constexpr int kDocDocIdField = FieldPos(kDocumentFields, "DOCID");
inline constexpr int kDocFilePathField = FieldPos(kDocumentFields, "FILEPATH");
inline constexpr int kDocStatusField = FieldPos(kDocumentFields, "STATUS");
inline constexpr int kDocExpirationField = FieldPos(kDocumentFields, "EXPIRATION");
inline constexpr int kDocContactField = FieldPos(kDocumentFields, "CONTACT");
inline constexpr int kDocCreatedByField = FieldPos(kDocumentFields, "CREATEDBY");
inline constexpr int kDocCreatedOnField = FieldPos(kDocumentFields, "CREATEDON");
inline constexpr int kDocApprovedByField = FieldPos(kDocumentFields, "APPROVEDBY");
inline constexpr int kDocApprovedOnField = FieldPos(kDocumentFields, "APPROVEDON");
inline constexpr int kDocEnteredByField = FieldPos(kDocumentFields, "ENTEREDBY");
inline constexpr int kDocEnteredOnField = FieldPos(kDocumentFields, "ENTEREDON");
inline constexpr int kDocModifiedByField = FieldPos(kDocumentFields, "MODIFIEDBY");
inline constexpr int kDocModifiedOnField = FieldPos(kDocumentFields, "MODIFIEDON");
inline constexpr int kDocCommentField = FieldPos(kDocumentFields, "COMMENT");

inline constexpr int kDocumentIdLength = kDocumentFields[kDocRecIdField].length;
inline constexpr int kMaxDocumentVersion = 999;
// A new document's RECID, with its uniqueness suffix, takes at most this
// many characters, so that every VCD_ID of it (RECID + "_" + up to three
// digits) fits the 20 characters of the reference table's VCD_ID field.
inline constexpr int kNewDocumentIdLength = 16;

// VCD_ID of a version: RECID + "_" + VERSION.
QString VcdIdOf(const QString& recid, const QString& version);

// The identifier of a new document: "vcd_" + the record number of the
// product table's current record (-1 when it has none) + the hour, minute
// and second of `now`, each without leading zeros (record 12 at 09:05:30
// gives "vcd_129530").
QString NewDocumentId(int product_recno, const QTime& now);
// `id` cut to kNewDocumentIdLength characters, or, when another record of
// documents.dbf already carries it, the first of id + "_2", id + "_3", ...
// that none carries, the id shortened so that the whole stays within
// kNewDocumentIdLength. All records count, whatever the table's filter
// shows; its filter and record are kept.
QString UniqueDocumentId(TDataSet& docdb, const QString& id);

// True when another version of the document `recid` than the record
// `own_recno` (0: none, a version being added) already has the number
// `version`: a document's version numbers are unique. All records count,
// whatever the table's filter shows.
bool RepeatsDocumentVersion(TDataSet& docdb, const QString& recid, int version, int own_recno);

// A VERSION text: a whole number from 0 to 999 (blanks around allowed).
std::optional<int> ParseDocumentVersion(const QString& text);

// What the document dialog holds. A date is empty when its tick is cleared.
struct DocumentInput {
  QString name;       // FILENAME, "Document Name"
  QString version;    // VERSION as typed
  QString file_path;  // FILEPATH, "\" + path in the document folder
  QString doc_id;     // DOCID, "Document ID"
  std::optional<QDate> expiration;
  std::optional<QDate> created_on;
  std::optional<QDate> approved_on;
  QString responsible;  // CONTACT
  QString created_by;
  QString approved_by;
  QString comment;
  bool active = true;

  bool operator==(const DocumentInput&) const = default;
};

// The current record's values.
DocumentInput ReadDocument(TDataSet& docdb);

// Why OK refuses the input; the number is the message of the message table.
enum class DocumentProblem {
  None = 0,
  MissingData = 16,    // name, version or file path empty, or a version out of range
  FileNotFound = 31,   // the file path names no file in the document folder
  OutsideFolder = 32,  // the file path leaves the document folder
};
DocumentProblem CheckDocument(const DocumentInput& input, const QString& document_folder);
// The field a MissingData refusal is about: FILENAME, VERSION or FILEPATH
// (its position), -1 when none is missing.
int MissingDocumentField(const DocumentInput& input);

// How OK stores: edit the current record, or append one (a new document, or
// a new version of the document `new_version_id`).
struct DocumentStoreMode {
  bool edit = false;
  QString new_version_id;
};
// Who stores and when; the product table's current record number serves
// the identifier of a new document.
struct DocumentStoreContext {
  QDateTime now;
  QString user;
  int product_recno = -1;
};

// Stores the input (already checked) as OK does: RECID from the mode (a new
// document gets a new identifier made unique), the fields in their order,
// ENTEREDBY/ENTEREDON only while empty, MODIFIEDBY/MODIFIEDON always; posts.
// A failure cancels the pending append or edit and is passed on. Answers the
// audit text "Document - " + FILENAME + " - " + VERSION of the stored record.
QString StoreDocument(TDataSet& docdb, const DocumentInput& input, const DocumentStoreMode& mode,
                      const DocumentStoreContext& context);

// The audit text of a delete: "Document - " + FILENAME + " - " + RECID +
// " - " + VERSION of the current record.
QString DeletedDocumentText(TDataSet& docdb);

// Filters of the document page: the active versions (STATUS='T', a text
// comparison with what the logical setter stores for true), and the
// versions of one document.
QString ActiveDocumentsFilter();
QString OneDocumentFilter(const QString& recid);

// The two icons of a document row. `file_exists` is asked only for a row
// with a FILEPATH; the expiry icon shows for an active version whose
// expiration date is today or past.
struct DocumentIcons {
  bool file_present = false;
  bool expired = false;
};
DocumentIcons DocumentIconsOf(const QString& file_path, bool active,
                              const std::optional<QDate>& expiration, const QDate& today,
                              bool file_exists);

}  // namespace qv
