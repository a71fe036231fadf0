// The active-product list prodactive.dat in the program folder: the
// part-version keys (PARTNUMBER + "_" + VERSION) of the active part versions,
// read by the change dialog.
//
// File: the byte order mark FF FE, then one line per key in UTF-16
// little-endian, each followed by CR LF (0D 00 0A 00), the last one too; with
// no active part version the two bytes of the byte order mark alone. The file
// is replaced whole (through a temporary file in the same folder).
//
// The list covers the whole product table, whatever the product page's filter
// shows, in record order, each key once: the change dialog must offer every
// active part version, and a repeated key would carry a change into the same
// package twice.
#pragma once

#include <QString>
#include <QStringList>

class TDataSet;

namespace qv {

inline constexpr const char* kActiveProductFileName = "prodactive.dat";

// PN_VER of the product table's current record: the part number and the
// version as the table returns their texts.
QString PartVersionKey(TDataSet& productdb);

// The keys of the active part versions of the whole table, each once, in
// record order; the table keeps its filter and record.
QStringList ActivePartVersionKeys(TDataSet& productdb);

// Replaces the file with the keys; raises EFCreateError on failure.
void WriteActiveProductList(const QString& path, const QStringList& keys);

}  // namespace qv
