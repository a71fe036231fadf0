// The active-product list prodactive.dat in the program folder: the
// part-version keys (PARTNUMBER + "_" + VERSION) of the active part versions,
// read by the change dialog.
//
// File: the byte order mark FF FE, then one line per key in UTF-16
// little-endian, each followed by CR LF (0D 00 0A 00), the last one too; with
// no active part version the two bytes of the byte order mark alone. The file
// is replaced whole (through a temporary file in the same folder), unless it
// holds exactly those bytes already: then it stays and is flushed to the disk.
//
// The list covers the whole product table, whatever the product page's filter
// shows, in record order, each key once: the change dialog must offer every
// active part version, and a repeated key would carry a change into the same
// package twice.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TDataSet;

namespace qv {

inline constexpr const char* kActiveProductFileName = "prodactive.dat";

// PN_VER of the product table's current record: the part number and the
// version as the table returns their texts.
QString PartVersionKey(TDataSet& productdb);

// Part-version keys each once, in the order they were met, as the duplicate
// check and the active-product list keep them: a key is a part number and a
// version, each a number into the texts met (or, where the walk compared
// whole key texts, the key's text alone), so that a million keys cost no
// text each.
class PartVersionKeyList {
 public:
  PartVersionKeyList() = default;
  size_t size() const { return part_of_.size(); }
  // No key; the room stays for the next list.
  void Clear();
  // The keys as texts, in their order.
  QStringList Texts() const;

 private:
  friend QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen);
  friend void ActivePartVersionKeyList(TDataSet& productdb, PartVersionKeyList& keys);
  friend void WriteActiveProductList(const QString& path, const PartVersionKeyList& keys);
  // The keys of the whole table (with `only_active` those of the records
  // whose ACTIVE is true) each once, in record order, into `keys` (in its
  // room), and each key met again, once per repeat, as its text into
  // `repeats` when given; the table keeps its filter and record. On a
  // failure `keys` is left empty.
  static void OfTable(TDataSet& productdb, bool only_active, QStringList* repeats,
                      PartVersionKeyList& keys);

  // The part numbers' (or whole keys') bytes one after the other and where
  // each starts (the last entry is the end).
  std::string parts_;
  std::vector<uint32_t> part_starts_{0};
  // The versions' texts; none where parts_ holds whole keys.
  std::vector<std::string> versions_;
  std::vector<uint32_t> part_of_, version_of_;
};

// The keys of the active part versions of the whole table, each once, in
// record order; the table keeps its filter and record.
PartVersionKeyList ActivePartVersionKeyList(TDataSet& productdb);
QStringList ActivePartVersionKeys(TDataSet& productdb);
// The same into `keys`, in the room it has from the list before.
void ActivePartVersionKeyList(TDataSet& productdb, PartVersionKeyList& keys);

// The duplicate check's walk over the whole table: every key into `seen`
// (emptied first), and each key met again, once per repeat, in record order,
// as its text; the table keeps its filter and record.
QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen);

// Replaces the file with the keys (see above); raises EFCreateError on
// failure.
void WriteActiveProductList(const QString& path, const QStringList& keys);
void WriteActiveProductList(const QString& path, const PartVersionKeyList& keys);

}  // namespace qv
