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

PartVersionKeySet::PartVersionKeySet(size_t expected) {
  size_t n = 64;
  while (n < 2 * expected) n *= 2;
  slots_.assign(n, Slot{});
  starts_.reserve(expected + 1);
  starts_.push_back(0);
}

uint32_t PartVersionKeySet::Hash(std::string_view key) {
  return uint32_t(std::hash<std::string_view>{}(key));
}

bool PartVersionKeySet::Add(std::string_view key, uint32_t hash) {
  if (2 * (count_ + 1) > slots_.size()) Grow();
  // Key positions are kept in 32 bits.
  if (arena_.size() + key.size() > UINT32_MAX) throw std::length_error("part-version keys");
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i].number != 0; i = (i + 1) & mask)
    if (slots_[i].hash == hash && Key(slots_[i].number - 1) == key) return false;
  arena_.append(key);
  starts_.push_back(arena_.size());
  slots_[i] = Slot{hash, uint32_t(++count_)};
  return true;
}

void PartVersionKeySet::Grow() {
  if (slots_.empty()) {
    // A set made from distinct keys: its table, from the keys.
    size_t n = 64;
    while (n < 2 * (count_ + 1)) n *= 2;
    slots_.assign(n, Slot{});
    const size_t mask = n - 1;
    for (size_t k = 0; k < count_; ++k) {
      const uint32_t hash = Hash(Key(k));
      size_t i = hash & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = Slot{hash, uint32_t(k + 1)};
    }
    return;
  }
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old)
    if (s.number != 0) {
      size_t i = s.hash & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
}

QStringList PartVersionKeySet::Texts() const {
  QStringList texts;
  texts.reserve(qsizetype(count_));
  for (size_t k = 0; k < count_; ++k) texts << FromAnsi(Key(k));
  return texts;
}

namespace {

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
        [&](size_t field, uint32_t) {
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
  for (size_t k = 0; k < n; ++k)
    order[k] = uint64_t(PartVersionKeySet::Hash(keys.Key(k))) << 32 | k;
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

PartVersionKeySet PartVersionKeySet::FromDistinct(std::string arena, std::vector<uint32_t> starts) {
  PartVersionKeySet set(0);
  set.slots_.clear();
  set.slots_.shrink_to_fit();
  set.count_ = starts.empty() ? 0 : starts.size() - 1;
  set.arena_ = std::move(arena);
  set.starts_ = std::move(starts);
  if (set.starts_.empty()) set.starts_.push_back(0);
  return set;
}

PartVersionKeySet ActivePartVersionKeySet(TDataSet& productdb) {
  KeyList keys;
  ListPartVersionKeys(productdb, true, keys);
  const std::vector<uint8_t> first = FirstOccurrences(keys);
  // The first keys stay, moved together in place.
  size_t kept = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (!first[k]) continue;
    const uint32_t from = keys.starts[k], length = keys.starts[k + 1] - from,
                   to = keys.starts[kept];
    if (to != from) std::memmove(keys.bytes.data() + to, keys.bytes.data() + from, length);
    keys.starts[++kept] = to + length;
  }
  keys.bytes.resize(keys.starts[kept]);
  keys.starts.resize(kept + 1);
  return PartVersionKeySet::FromDistinct(std::move(keys.bytes), std::move(keys.starts));
}

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  return ActivePartVersionKeySet(productdb).Texts();
}

namespace {

constexpr uint32_t kNoKey = UINT32_MAX;

// Whether the texts all differ: hashed first, then put into a table with
// room for them all, the slot of a text a few ahead asked for early so that
// the misses of a table larger than the processor's caches overlap.
bool AllDifferent(const KeyList& texts) {
  const size_t n = texts.size();
  if (n < 2) return true;
  std::vector<uint32_t> hashes(n);
  for (size_t k = 0; k < n; ++k) hashes[k] = PartVersionKeySet::Hash(texts.Key(k));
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

// The duplicate check over the numbers that the walk by distinct values gives
// the part numbers and versions, with no key text a record: a key is met
// again when its part number's number is met again with a version's number
// met with it before. The keys met with a part number are a list through
// `next`, newest first. Equal numbers are equal bytes and so equal texts;
// that different numbers are different texts is checked afterwards (a text
// field's bytes after a NUL are not part of its text), and so is that no
// version's text holds a '_' (else "A_1" with "2" and "A" with "1_2" would
// be one key). False where the walk can't be made from memory, a part
// number has more versions than a short list holds, or a check fails: the
// caller then compares key texts.
struct KeysByNumbers {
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
    const size_t records = size_t(std::max(productdb.RecordCount(), 0));
    part_of.reserve(records);
    version_of.reserve(records);
    std::vector<uint32_t> first_key, next;
    next.reserve(records);
    constexpr uint32_t kMostVersions = 64;
    bool too_many = false;
    const bool walked = table->WalkResidentDistinct(
        {part, version},
        [&](size_t field, uint32_t) {
          if (field == 0) {
            parts.Add(part->AsString());
            first_key.push_back(kNoKey);
          } else {
            versions.push_back(version->AsString());
          }
        },
        [&](uint32_t, const uint32_t* ids) {
          if (too_many) return;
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
    return AllDifferent(version_texts) && AllDifferent(parts);
  }

  std::string Key(uint32_t p, uint32_t v) const {
    std::string key(parts.Key(p));
    key += '_';
    key += versions[v];
    return key;
  }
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

QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeyList& seen) {
  seen = PartVersionKeyList();
  QStringList repeats;
  {
    KeysByNumbers by_numbers;
    if (by_numbers.Walk(productdb)) {
      for (const auto& [p, v] : by_numbers.repeats) repeats << FromAnsi(by_numbers.Key(p, v));
      seen.parts_ = std::move(by_numbers.parts.bytes);
      seen.part_starts_ = std::move(by_numbers.parts.starts);
      seen.versions_ = std::move(by_numbers.versions);
      seen.part_of_ = std::move(by_numbers.part_of);
      seen.version_of_ = std::move(by_numbers.version_of);
      seen.parts_.shrink_to_fit();
      seen.part_starts_.shrink_to_fit();
    } else {
      KeyList keys;
      ListPartVersionKeys(productdb, false, keys);
      const std::vector<uint8_t> first = FirstOccurrences(keys);
      // The repeats as texts; the first keys stay, moved together in place.
      size_t kept = 0;
      for (size_t k = 0; k < keys.size(); ++k) {
        const uint32_t from = keys.starts[k], length = keys.starts[k + 1] - from;
        if (!first[k]) {
          repeats << FromAnsi(keys.Key(k));
          continue;
        }
        const uint32_t to = keys.starts[kept];
        std::memmove(keys.bytes.data() + to, keys.bytes.data() + from, length);
        keys.starts[++kept] = to + length;
      }
      keys.bytes.resize(keys.starts[kept]);
      keys.bytes.shrink_to_fit();
      keys.starts.resize(kept + 1);
      keys.starts.shrink_to_fit();
      seen.parts_ = std::move(keys.bytes);
      seen.part_starts_ = std::move(keys.starts);
      seen.part_of_.resize(kept);
      for (size_t k = 0; k < kept; ++k) seen.part_of_[k] = uint32_t(k);
    }
  }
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

void WriteActiveProductList(const QString& path, const PartVersionKeySet& keys) {
  // Straight from the keys' bytes: no text object a key.
  WriteFileAtomicallyIfChanged(path, EncodeAnsiLinesAsUtf16(keys.Bytes(), keys.Starts()));
}

}  // namespace qv
