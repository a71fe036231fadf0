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

// Part-version keys as the table's bytes, each once, in the order they were
// added: the bytes of all keys in one arena, found through an open-addressing
// table. Keys are compared as bytes: the code page maps every byte to its own
// character, so equal texts are equal bytes. Each slot keeps the low 32 bits
// of its key's hash beside the key's number, so that a probe passing a
// different key compares the two hashes and touches neither the key list nor
// the arena; growing the table needs no key hashed again.
class PartVersionKeySet {
 public:
  explicit PartVersionKeySet(size_t expected = 64);
  static uint32_t Hash(std::string_view key);
  // Adds the key (its Hash given); false when it was there already.
  bool Add(std::string_view key, uint32_t hash);
  bool Add(std::string_view key) { return Add(key, Hash(key)); }
  size_t size() const { return count_; }
  std::string_view Key(size_t k) const {
    return std::string_view(arena_).substr(starts_[k], starts_[k + 1] - starts_[k]);
  }
  // The keys' bytes one after the other, and where each starts (the last
  // entry is the end).
  std::string_view Bytes() const { return arena_; }
  const std::vector<uint32_t>& Starts() const { return starts_; }
  // The keys as texts, in their order.
  QStringList Texts() const;
  // The set of these keys, known to be distinct, in this order (`starts`
  // as Key reads them, the last one the arena's end); its hash table is
  // made at the first Add.
  static PartVersionKeySet FromDistinct(std::string arena, std::vector<uint32_t> starts);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t number = 0;  // key number + 1, 0 for a free slot
  };
  void Grow();

  std::string arena_;
  // Where key k starts in the arena; the last entry is the arena's end.
  std::vector<uint32_t> starts_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Part-version keys each once, in the order they were met, as the duplicate
// check keeps them: a key is a part number and a version, each a number into
// the texts met (or, where the check compared whole key texts, the key's
// text alone), so that a million keys cost no text each.
class PartVersionKeyList {
 public:
  size_t size() const { return part_of_.size(); }
  // The keys as texts, in their order.
  QStringList Texts() const;

 private:
  friend QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen);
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
PartVersionKeySet ActivePartVersionKeySet(TDataSet& productdb);
QStringList ActivePartVersionKeys(TDataSet& productdb);

// The duplicate check's walk over the whole table: every key into `seen`
// (emptied first), and each key met again, once per repeat, in record order,
// as its text; the table keeps its filter and record.
QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen);

// Replaces the file with the keys (see above); raises EFCreateError on
// failure.
void WriteActiveProductList(const QString& path, const QStringList& keys);
void WriteActiveProductList(const QString& path, const PartVersionKeySet& keys);

}  // namespace qv
