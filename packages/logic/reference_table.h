// The document reference table vcdstore.dbf (database folder, no memo file):
// which package rows use which document version. Change management reads it
// to find the packages a new document version must reach.
//
// Fields, reached by position:
//   0 PRODUCT    C 100  PN_VER of the part version whose package holds the row
//   1 VCD_ID     C 20   the package row's VCD_ID
//   2 GROUPNAME  C 100  the package row's GroupName
//   3 ITEMNAME   C 100  the package row's ItemName
// The table component shows deleted records; they stay visible until the
// table is packed.
//
// Invariant kept by every save of a package: the table holds exactly one row
// per package row with a VCD_ID, in package order, for that PN_VER. Deleting
// a document version, a package row or a part version leaves their rows
// until the next save of that package.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>

#include "app/logic/table_layouts.h"
#include "packages/logic/package_file.h"
#include "platform/db/format_settings.h"

class TDataSet;
class TXBSmartDBF;

namespace qv {

// Positions of the fields of vcdstore.dbf.
inline constexpr int kRefProductField = FieldPos(kReferenceFields, "PRODUCT");
inline constexpr int kRefVcdIdField = FieldPos(kReferenceFields, "VCD_ID");
inline constexpr int kRefGroupNameField = FieldPos(kReferenceFields, "GROUPNAME");
inline constexpr int kRefItemNameField = FieldPos(kReferenceFields, "ITEMNAME");

// The width of the VCD_ID field. New document identifiers are short enough
// for every VCD_ID to fit; those of older documents can be longer, and the
// table then holds their first kRefVcdIdWidth characters.
inline constexpr int kRefVcdIdWidth = kReferenceFields[kRefVcdIdField].length;

// `vcd_id` as the table's VCD_ID field holds it.
QString StoredVcdId(const QString& vcd_id);

// Replaces the rows of the part version `key` (PN_VER) by the document
// rows of `rows`: the part version's rows are marked deleted, the table is
// packed (which removes every marked row) and one row per package row with
// a VCD_ID is appended. The table is left unfiltered, also after a failure;
// what was done before a failure stays done.
void ReplaceReferenceRows(TXBSmartDBF& vcdstore, const QString& key, const PackageRows& rows);

// The one-time build of the reference table from the package file of every
// part version of the product table `productdb` (its PARTNUMBER and VERSION
// fields), whatever its filter shows; its filter and current record are
// restored afterwards, also after a failure.
//
// Every package file is read before the table is touched, so a package that
// can't be read (raised to the caller) leaves the table as it was. The
// result is the one a save of every package in product-table order gives:
// the rows of part versions without a package file stay, then each part
// version's rows follow in the order of its last record. The table is
// packed once.
//
// Part-version keys that can't name a file (not one path component) are
// skipped. Answers the number of package files read.
int BuildReferenceTable(TDataSet& productdb, TXBSmartDBF& vcdstore, const QString& package_folder,
                        const FormatSettings& formats);

// The number of threads that read and decode package files beside the
// caller in BuildReferenceTable; below zero (the default) up to three, as the
// machine's cores allow, zero for none. For tests and measurements.
void SetPackageReadThreads(int threads);

// The most bytes one read of a package file asks for (0, the default: no
// limit), to stand in for file systems that answer a read in parts. For
// tests.
void SetPackageReadLimit(size_t bytes);

// True when the package file of some part version of `productdb` (the ones
// the build reads) holds a document row (a row with a VCD_ID): the rows the
// reference table must then hold. A package file that can't be read counts
// as holding none (the build reports it).
bool PackagesHoldDocumentRows(TDataSet& productdb, const QString& package_folder,
                              const FormatSettings& formats);

// True when the table holds no record at all, deleted ones included.
bool IsReferenceTableEmpty(TXBSmartDBF& vcdstore);

}  // namespace qv
