#include "app/prodactive.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/sys/large_pages.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

QString PartVersionKey(TDataSet& productdb) {
  return FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
         FieldText(productdb, product_fields::VERSION);
}

namespace {

uint32_t KeyHash(std::string_view key) { return uint32_t(std::hash<std::string_view>{}(key)); }

// The keys of a walk in record order, their bytes one after the other.
struct KeyList {
  std::string bytes;
  std::vector<uint32_t> starts{0};
  size_t size() const { return starts.size() - 1; }
  std::string_view Key(size_t k) const {
    return std::string_view(bytes).substr(starts[k], starts[k + 1] - starts[k]);
  }
  void Add(std::string_view part, std::string_view version) {
    // Key positions are kept in 32 bits.
    if (bytes.size() + part.size() + version.size() + 1 > UINT32_MAX)
      throw std::length_error("part-version keys");
    bytes += part;
    bytes += '_';
    bytes += version;
    starts.push_back(uint32_t(bytes.size()));
  }
  void Add(std::string_view text) {
    if (bytes.size() + text.size() > UINT32_MAX) throw std::length_error("part-version keys");
    bytes += text;
    starts.push_back(uint32_t(bytes.size()));
  }
};

// Walks the whole table and lists the key of each record (with
// `only_active` of each whose ACTIVE is true; a null flag reads as false).
// From the columns the table holds in memory when it does, reading each
// distinct part number, version and flag once; else through the records.
void ListPartVersionKeys(TDataSet& productdb, bool only_active, KeyList& keys) {
  // Room for a key of every record: only what keys fill is touched.
  const size_t records = size_t(std::max(productdb.RecordCount(), 0));
  keys.starts.reserve(records + 1);
  keys.bytes.reserve(records * 24);
  TField* part = productdb.Fields()[product_fields::PARTNUMBER];
  TField* version = productdb.Fields()[product_fields::VERSION];
  TField* active = productdb.Fields()[product_fields::ACTIVE];
  auto* table = dynamic_cast<TXBSmartDBF*>(&productdb);
  if (table != nullptr) {
    KeyList parts;
    std::vector<std::string> versions;
    std::vector<uint8_t> flags;
    std::vector<TField*> fields{part, version};
    if (only_active) fields.push_back(active);
    const bool walked = table->WalkResidentDistinct(
        fields,
        [&](size_t field, uint32_t, std::string_view) {
          if (field == 0)
            parts.Add(part->AsString());
          else if (field == 1)
            versions.push_back(version->AsString());
          else
            flags.push_back(active->AsBoolean());
        },
        [&](uint32_t, const uint32_t* ids) {
          if (!only_active || flags[ids[2]]) keys.Add(parts.Key(ids[0]), versions[ids[1]]);
        });
    if (walked) return;
  }
  const auto visit = [&] {
    if (!only_active || active->AsBoolean()) keys.Add(part->AsString(), version->AsString());
  };
  if (table == nullptr || !table->WalkResident({part, version, active}, [&](uint32_t) { visit(); }))
    WalkAllRecords(productdb, visit);
}

// Whether each key is met for the first time (no earlier key has the same
// bytes). The keys' hashes are sorted, not looked up one by one in a hash
// table: for a large table such a table is far larger than the processor's
// caches and costs a miss a key, while a sort streams. Keys of one hash are
// compared in record order with the first ones of that hash.
std::vector<uint8_t> FirstOccurrences(const KeyList& keys) {
  const size_t n = keys.size();
  std::vector<uint8_t> first(n, 1);
  if (n < 2) return first;
  // Hash above, key number below; sorted on the hash by a stable radix
  // sort, so that keys of one hash stay in record order.
  std::vector<uint64_t> order(n), spare(n);
  for (size_t k = 0; k < n; ++k) order[k] = uint64_t(KeyHash(keys.Key(k))) << 32 | k;
  constexpr int kDigit = 11;
  std::vector<size_t> counts;
  for (int shift = 32; shift < 64; shift += kDigit) {
    const int bits = std::min(kDigit, 64 - shift);
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    counts.assign((size_t(1) << bits) + 1, 0);
    for (const uint64_t v : order) ++counts[((v >> shift) & mask) + 1];
    for (size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
    for (const uint64_t v : order) spare[counts[(v >> shift) & mask]++] = v;
    order.swap(spare);
  }
  std::vector<uint32_t> distinct;
  for (size_t a = 0; a < n;) {
    size_t b = a + 1;
    while (b < n && (order[b] >> 32) == (order[a] >> 32)) ++b;
    distinct.assign(1, uint32_t(order[a]));
    for (size_t j = a + 1; j < b; ++j) {
      const uint32_t k = uint32_t(order[j]);
      const std::string_view key = keys.Key(k);
      bool seen = false;
      for (const uint32_t e : distinct)
        if (keys.Key(e) == key) {
          seen = true;
          break;
        }
      if (seen)
        first[k] = 0;
      else
        distinct.push_back(k);
    }
    a = b;
  }
  return first;
}

}  // namespace

namespace {

constexpr uint32_t kNoKey = UINT32_MAX;

// Whether the texts all differ: hashed first, then put into a table with
// room for them all, the slot of a text a few ahead asked for early so that
// the misses of a table larger than the processor's caches overlap.
bool AllDifferent(const KeyList& texts) {
  const size_t n = texts.size();
  if (n < 2) return true;
  std::vector<uint32_t> hashes(n);
  for (size_t k = 0; k < n; ++k) hashes[k] = KeyHash(texts.Key(k));
  size_t room = 64;
  while (room < 2 * n) room *= 2;
  std::vector<uint64_t> table;  // hash above, text number + 1 below; 0 free
  table.reserve(room);
  xb::AskForLargePages(table.data(), 8 * uint64_t(room));
  table.assign(room, 0);
  const size_t mask = room - 1;
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(&table[hashes[k + kAhead] & mask]);
    const uint32_t hash = hashes[k];
    size_t i = hash & mask;
    for (; table[i] != 0; i = (i + 1) & mask)
      if (uint32_t(table[i] >> 32) == hash && texts.Key(uint32_t(table[i]) - 1) == texts.Key(k))
        return false;
    table[i] = uint64_t(hash) << 32 | (k + 1);
  }
  return true;
}

// The keys of the whole table (with `only_active` of the records whose
// ACTIVE is true) over the numbers that the walk by distinct values gives
// the part numbers and versions, with no key text a record: a key is met
// again when its part number's number is met again with a version's number
// met with it before. The keys met with a part number are a list through
// `next`, newest first. Equal numbers are equal bytes and so equal texts;
// that different numbers are different texts holds where each text is its
// stored bytes, and is checked otherwise (a text field's bytes after a NUL
// are not part of its text); and no version's text may hold a '_' (else
// "A_1" with "2" and "A" with "1_2" would be one key). False where the walk
// can't be made from memory, a part number has more versions than a short
// list holds, or a check fails: the caller then compares key texts.
struct KeysByNumbers {
  bool only_active = false;
  KeyList parts;
  std::vector<std::string> versions;
  // The keys met first, in record order: their part number and version.
  std::vector<uint32_t> part_of, version_of;
  // Each repeat, in record order: the part number and version.
  std::vector<std::pair<uint32_t, uint32_t>> repeats;

  bool Walk(TDataSet& productdb) {
    auto* table = dynamic_cast<TXBSmartDBF*>(&productdb);
    if (table == nullptr) return false;
    TField* part = productdb.Fields()[product_fields::PARTNUMBER];
    TField* version = productdb.Fields()[product_fields::VERSION];
    TField* active = productdb.Fields()[product_fields::ACTIVE];
    // Room for every record to bring a new key and part number: only what
    // they fill is touched, and nothing grows by copying.
    const size_t records = size_t(std::max(productdb.RecordCount(), 0));
    parts.bytes.reserve(records * size_t(std::max(part->DataSize(), 1)));
    parts.starts.reserve(records + 1);
    part_of.reserve(records);
    version_of.reserve(records);
    std::vector<uint32_t> first_key, next;
    first_key.reserve(records);
    next.reserve(records);
    std::vector<uint8_t> flags;  // a null flag reads as false
    std::vector<TField*> fields{part, version};
    if (only_active) fields.push_back(active);
    constexpr uint32_t kMostVersions = 64;
    bool too_many = false;
    // Whether every part number's text is its stored bytes.
    bool parts_as_stored = true;
    const bool walked = table->WalkResidentDistinct(
        fields,
        [&](size_t field, uint32_t, std::string_view stored) {
          if (field == 0) {
            parts.Add(part->AsString());
            parts_as_stored = parts_as_stored && parts.Key(parts.size() - 1) == stored;
            first_key.push_back(kNoKey);
          } else if (field == 1) {
            versions.push_back(version->AsString());
          } else {
            flags.push_back(active->AsBoolean());
          }
        },
        [&](uint32_t, const uint32_t* ids) {
          if (too_many || (only_active && !flags[ids[2]])) return;
          const uint32_t p = ids[0], v = ids[1];
          uint32_t steps = 0;
          for (uint32_t k = first_key[p]; k != kNoKey; k = next[k]) {
            if (version_of[k] == v) {
              repeats.emplace_back(p, v);
              return;
            }
            if (++steps == kMostVersions) {
              too_many = true;
              return;
            }
          }
          if (part_of.size() >= kNoKey) throw std::length_error("part-version keys");
          next.push_back(first_key[p]);
          first_key[p] = uint32_t(part_of.size());
          part_of.push_back(p);
          version_of.push_back(v);
        });
    if (!walked || too_many) return false;
    for (const std::string& v : versions)
      if (v.find('_') != std::string::npos) return false;
    KeyList version_texts;
    for (const std::string& v : versions) version_texts.Add(v);
    return AllDifferent(version_texts) && (parts_as_stored || AllDifferent(parts));
  }

  std::string Key(uint32_t p, uint32_t v) const {
    std::string key(parts.Key(p));
    key += '_';
    key += versions[v];
    return key;
  }
};

// The lines of the active-product list file, made a piece at a time from
// the keys: each part number's bytes become code units as they are put in
// the piece; each version's end of a line ('_', the version, CR LF) is made
// once.
class KeyLines final : public ByteSource {
 public:
  KeyLines(const std::string& parts, const std::vector<uint32_t>& part_starts,
           const std::vector<std::string>& versions, const std::vector<uint32_t>& part_of,
           const std::vector<uint32_t>& version_of)
      : parts_(parts), part_starts_(part_starts), part_of_(part_of), version_of_(version_of) {
    // Keys of whole texts have no version: CR LF alone ends their lines.
    if (versions.empty()) {
      AddEnd("\r\n");
    } else {
      for (const std::string& v : versions) AddEnd("_" + v + "\r\n");
    }
    size_ = 2;
    for (size_t k = 0; k < part_of_.size(); ++k)
      size_ += 2 * uint64_t(PartLength(k)) + EndOf(k).size();
  }
  uint64_t Size() const override { return size_; }
  void Rewind() override {
    started_ = false;
    next_ = 0;
  }
  std::string_view Next() override {
    if (piece_.empty()) piece_.resize(kPieceBytes);
    char* out = piece_.data();
    if (!started_) {
      std::memcpy(out, "\xFF\xFE", 2);
      out += 2;
      started_ = true;
    }
    for (; next_ < part_of_.size(); ++next_) {
      const uint32_t p = part_of_[next_];
      const std::string_view part(parts_.data() + part_starts_[p], PartLength(next_));
      const std::string_view end = EndOf(next_);
      const size_t line = 2 * part.size() + end.size();
      if (line > size_t(piece_.data() + piece_.size() - out)) {
        if (out != piece_.data()) break;
        // A line longer than a piece: a piece of its own.
        piece_.resize(line);
        out = piece_.data();
      }
      PutAnsiAsUtf16(part, out);
      out += 2 * part.size();
      std::memcpy(out, end.data(), end.size());
      out += end.size();
    }
    return std::string_view(piece_.data(), size_t(out - piece_.data()));
  }

 private:
  static constexpr size_t kPieceBytes = size_t(1) << 18;

  void AddEnd(const std::string& text) {
    const size_t at = ends_.size();
    ends_.resize(at + 2 * text.size());
    PutAnsiAsUtf16(text, ends_.data() + at);
    end_starts_.push_back(uint32_t(ends_.size()));
  }
  uint32_t PartLength(size_t k) const {
    return part_starts_[part_of_[k] + 1] - part_starts_[part_of_[k]];
  }
  std::string_view EndOf(size_t k) const {
    const size_t v = version_of_.empty() ? 0 : version_of_[k];
    return std::string_view(ends_).substr(end_starts_[v], end_starts_[v + 1] - end_starts_[v]);
  }

  const std::string& parts_;
  const std::vector<uint32_t>& part_starts_;
  const std::vector<uint32_t>& part_of_;
  const std::vector<uint32_t>& version_of_;
  std::string ends_;
  std::vector<uint32_t> end_starts_{0};
  uint64_t size_ = 0;
  std::string piece_;
  bool started_ = false;
  size_t next_ = 0;
};

}  // namespace

QStringList PartVersionKeyList::Texts() const {
  QStringList texts;
  texts.reserve(qsizetype(size()));
  for (size_t k = 0; k < size(); ++k) {
    const uint32_t p = part_of_[k];
    std::string key = parts_.substr(part_starts_[p], part_starts_[p + 1] - part_starts_[p]);
    if (!versions_.empty()) {
      key += '_';
      key += versions_[version_of_[k]];
    }
    texts << FromAnsi(key);
  }
  return texts;
}

void PartVersionKeyList::Clear() {
  parts_.clear();
  part_starts_.assign(1, 0);
  versions_.clear();
  part_of_.clear();
  version_of_.clear();
}

void PartVersionKeyList::OfTable(TDataSet& productdb, bool only_active, QStringList* repeats,
                                 PartVersionKeyList& keys) {
  // The walk fills the list's own arrays: a list made again over the same
  // table takes no new memory.
  keys.Clear();
  try {
    {
      KeysByNumbers by_numbers;
      by_numbers.only_active = only_active;
      by_numbers.parts.bytes.swap(keys.parts_);
      by_numbers.parts.starts.swap(keys.part_starts_);
      by_numbers.part_of.swap(keys.part_of_);
      by_numbers.version_of.swap(keys.version_of_);
      const bool walked = by_numbers.Walk(productdb);
      if (walked && repeats != nullptr)
        for (const auto& [p, v] : by_numbers.repeats) *repeats << FromAnsi(by_numbers.Key(p, v));
      by_numbers.parts.bytes.swap(keys.parts_);
      by_numbers.parts.starts.swap(keys.part_starts_);
      by_numbers.part_of.swap(keys.part_of_);
      by_numbers.version_of.swap(keys.version_of_);
      if (walked) {
        keys.versions_ = std::move(by_numbers.versions);
        return;
      }
      keys.Clear();
    }
    KeyList texts;
    texts.bytes.swap(keys.parts_);
    texts.starts.swap(keys.part_starts_);
    ListPartVersionKeys(productdb, only_active, texts);
    const std::vector<uint8_t> first = FirstOccurrences(texts);
    // The repeats as texts; the first keys stay, moved together in place.
    size_t kept = 0;
    for (size_t k = 0; k < texts.size(); ++k) {
      const uint32_t from = texts.starts[k], length = texts.starts[k + 1] - from;
      if (!first[k]) {
        if (repeats != nullptr) *repeats << FromAnsi(texts.Key(k));
        continue;
      }
      const uint32_t to = texts.starts[kept];
      if (to != from) std::memmove(texts.bytes.data() + to, texts.bytes.data() + from, length);
      texts.starts[++kept] = to + length;
    }
    texts.bytes.resize(texts.starts[kept]);
    texts.starts.resize(kept + 1);
    // Whole keys, each its own "part number", without versions.
    texts.bytes.swap(keys.parts_);
    texts.starts.swap(keys.part_starts_);
    keys.part_of_.resize(kept);
    for (size_t k = 0; k < kept; ++k) keys.part_of_[k] = uint32_t(k);
  } catch (...) {
    keys.Clear();
    throw;
  }
}

PartVersionKeyList ActivePartVersionKeyList(TDataSet& productdb) {
  PartVersionKeyList keys;
  ActivePartVersionKeyList(productdb, keys);
  return keys;
}

void ActivePartVersionKeyList(TDataSet& productdb, PartVersionKeyList& keys) {
  PartVersionKeyList::OfTable(productdb, true, nullptr, keys);
}

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  return ActivePartVersionKeyList(productdb).Texts();
}

QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen) {
  QStringList repeats;
  PartVersionKeyList::OfTable(productdb, false, &repeats, seen);
  // The list is kept for the whole run: without the room it grew into.
  seen.parts_.shrink_to_fit();
  seen.part_starts_.shrink_to_fit();
  // What the walk had in use goes back to the system (a large table's walk
  // leaves tens of MiB free otherwise).
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return repeats;
}

void WriteActiveProductList(const QString& path, const QStringList& keys) {
  WriteFileAtomicallyIfChanged(path, EncodeUtf16Lines(keys));
}

void WriteActiveProductList(const QString& path, const PartVersionKeyList& keys) {
  // Made a piece at a time as it is compared or written: no text object a
  // key, and never the whole file's bytes at once.
  KeyLines lines(keys.parts_, keys.part_starts_, keys.versions_, keys.part_of_, keys.version_of_);
  WriteFileAtomicallyIfChanged(path, lines);
}

}  // namespace qv
