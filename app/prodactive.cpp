#include "app/prodactive.h"

#include <algorithm>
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

PartVersionKeySet::PartVersionKeySet(size_t expected) {
  size_t n = 64;
  while (n < 2 * expected) n *= 2;
  slots_.assign(n, Slot{});
  starts_.push_back(0);
}

uint32_t PartVersionKeySet::Hash(std::string_view key) {
  return uint32_t(std::hash<std::string_view>{}(key));
}

bool PartVersionKeySet::Add(std::string_view key, uint32_t hash) {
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

void PartVersionKeySet::Grow() {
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

// Walks the whole table and offers the key of each record that `take`
// accepts to `seen`; `added` hears each key with whether it was new. Each
// key is added one record later, once its slot has been fetched while the
// walk read on; the keys keep their order.
template <class Take, class Added>
void WalkPartVersionKeys(TDataSet& productdb, PartVersionKeySet& seen, Take take, Added added) {
  std::string key, pending;
  uint32_t pending_hash = 0;
  bool has_pending = false;
  auto add_pending = [&] {
    if (has_pending) added(pending, seen.Add(pending, pending_hash));
  };
  TField* part = productdb.Fields()[product_fields::PARTNUMBER];
  TField* version = productdb.Fields()[product_fields::VERSION];
  WalkAllRecords(productdb, [&] {
    if (!take()) return;
    key = part->AsString();
    key += '_';
    key += version->AsString();
    const uint32_t hash = PartVersionKeySet::Hash(key);
    seen.Prefetch(hash);
    add_pending();
    pending.swap(key);
    pending_hash = hash;
    has_pending = true;
  });
  add_pending();
}

}  // namespace

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  QStringList keys;
  // Only a key seen for the first time becomes a text.
  PartVersionKeySet seen(64);
  TField* active = productdb.Fields()[product_fields::ACTIVE];
  // A null flag reads as false.
  WalkPartVersionKeys(
      productdb, seen, [&] { return active->AsBoolean(); },
      [&](std::string_view key, bool added) {
        if (added) keys << FromAnsi(key);
      });
  return keys;
}

QStringList RepeatedPartVersionKeys(TDataSet& productdb, PartVersionKeySet& seen) {
  seen = PartVersionKeySet(size_t(std::max(productdb.RecordCount(), 0)));
  QStringList repeats;
  WalkPartVersionKeys(
      productdb, seen, [] { return true; },
      [&](std::string_view key, bool added) {
        if (!added) repeats << FromAnsi(key);
      });
  return repeats;
}

void WriteActiveProductList(const QString& path, const QStringList& keys) {
  WriteTextLines(path, keys);
}

}  // namespace qv
