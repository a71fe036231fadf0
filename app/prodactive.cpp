#include "app/prodactive.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/record_access.h"
#include "app/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/ui/ansi_text.h"
#include "platform/ui/text_file.h"

namespace qv {

QString PartVersionKey(TDataSet& productdb) {
  return FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
         FieldText(productdb, product_fields::VERSION);
}

namespace {

// The keys seen, as bytes in one arena, found through an open-addressing
// table of their positions.
class SeenKeys {
 public:
  explicit SeenKeys(size_t expected) {
    size_t n = 64;
    while (n < 2 * expected) n *= 2;
    slots_.assign(n, 0);
  }
  // Adds the key; false when it was there already.
  bool Add(std::string_view key) {
    if (2 * (keys_.size() + 1) > slots_.size()) Grow();
    size_t i = Hash(key) & (slots_.size() - 1);
    for (; slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
      if (Key(slots_[i] - 1) == key) return false;
    keys_.push_back({arena_.size(), key.size()});
    arena_.append(key);
    slots_[i] = uint32_t(keys_.size());
    return true;
  }

 private:
  static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::string_view Key(size_t k) const {
    return std::string_view(arena_).substr(keys_[k].first, keys_[k].second);
  }
  void Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (uint32_t s : old)
      if (s != 0) {
        size_t i = Hash(Key(s - 1)) & (slots_.size() - 1);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
      }
  }

  std::string arena_;
  std::vector<std::pair<size_t, size_t>> keys_;
  std::vector<uint32_t> slots_;  // key number + 1, 0 for a free slot
};

}  // namespace

QStringList ActivePartVersionKeys(TDataSet& productdb) {
  QStringList keys;
  // Keys are compared as the table's bytes (the code page maps every byte to
  // its own character, so equal texts are equal bytes); only a key seen for
  // the first time becomes a text.
  SeenKeys seen(64);
  std::string key;
  TField* active = productdb.Fields()[product_fields::ACTIVE];
  TField* part = productdb.Fields()[product_fields::PARTNUMBER];
  TField* version = productdb.Fields()[product_fields::VERSION];
  WalkAllRecords(productdb, [&] {
    if (active->IsNull() || !active->AsBoolean()) return;
    key = part->AsString();
    key += '_';
    key += version->AsString();
    if (seen.Add(key)) keys << FromAnsi(key);
  });
  return keys;
}

void WriteActiveProductList(const QString& path, const QStringList& keys) {
  WriteTextLines(path, keys);
}

}  // namespace qv
