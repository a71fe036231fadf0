#include "app/prodactive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

namespace qv {

QString PartVersionKey(TDataSet& productdb) {
  return FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
         FieldText(productdb, product_fields::VERSION);
}

namespace {

// The keys seen, as bytes in one arena, found through an open-addressing
// table. Each slot keeps the low 32 bits of its key's hash beside the key's
// number, so that a probe passing a different key compares the two hashes
// and touches neither the key list nor the arena; growing the table needs
// no key hashed again.
class SeenKeys {
 public:
  explicit SeenKeys(size_t expected) {
    size_t n = 64;
    while (n < 2 * expected) n *= 2;
    slots_.assign(n, Slot{});
    starts_.push_back(0);
  }
  static uint32_t Hash(std::string_view key) {
    return uint32_t(std::hash<std::string_view>{}(key));
  }
  // Asks the processor for the slot where a key of this hash is looked for
  // first, so that the key's Add does not wait for it.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
  // Adds the key (its Hash given); false when it was there already.
  bool Add(std::string_view key, uint32_t hash) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (; slots_[i].number != 0; i = (i + 1) & mask)
      if (slots_[i].hash == hash && Key(slots_[i].number - 1) == key) return false;
    arena_.append(key);
    starts_.push_back(arena_.size());
    slots_[i] = Slot{hash, uint32_t(++count_)};
    return true;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t number = 0;  // key number + 1, 0 for a free slot
  };
  std::string_view Key(size_t k) const {
    return std::string_view(arena_).substr(starts_[k], starts_[k + 1] - starts_[k]);
  }
  void Grow() {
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

  std::string arena_;
  // Where key k starts in the arena; the last entry is the arena's end.
  std::vector<size_t> starts_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  QStringList keys;
  // Keys are compared as the table's bytes (the code page maps every byte to
  // its own character, so equal texts are equal bytes); only a key seen for
  // the first time becomes a text.
  // Each key is added one active record later, once its slot has been
  // fetched while the walk read on; the keys keep their order.
  SeenKeys seen(64);
  std::string key, pending;
  uint32_t pending_hash = 0;
  bool has_pending = false;
  auto add_pending = [&] {
    if (has_pending && seen.Add(pending, pending_hash)) keys << FromAnsi(pending);
  };
  TField* active = productdb.Fields()[product_fields::ACTIVE];
  TField* part = productdb.Fields()[product_fields::PARTNUMBER];
  TField* version = productdb.Fields()[product_fields::VERSION];
  WalkAllRecords(productdb, [&] {
    // A null flag reads as false.
    if (!active->AsBoolean()) return;
    key = part->AsString();
    key += '_';
    key += version->AsString();
    const uint32_t hash = SeenKeys::Hash(key);
    seen.Prefetch(hash);
    add_pending();
    pending.swap(key);
    pending_hash = hash;
    has_pending = true;
  });
  add_pending();
  return keys;
}

void WriteActiveProductList(const QString& path, const QStringList& keys) {
  WriteTextLines(path, keys);
}

}  // namespace qv
