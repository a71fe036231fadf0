/*
 * Derives NTX page sizes from a key size, reads, checks and writes the fields of the 1024-byte
 * header image, and edits tree pages only by permuting their offset table. CheckLayout accepts a
 * header only when its stored sizes match what ForKeySize derives, and Check adds the root and
 * free-page head. Page::Check proves that the offsets are a permutation of the slot positions
 * before a page is walked.
 */
#include "tables/indexes/ntx_file.h"

#include <algorithm>

namespace ntx {

// Key size 1 gives item size 9 and (1020 - 9) / 11 = 91, rounded down to 90, half_page 45; key
// size 330 gives item size 338 and 682 / 340 = 2, half_page 1.
Geometry Geometry::ForKeySize(int key_size) {
  Geometry g;
  if (key_size < kMinKeySize || key_size > kMaxKeySize) return g;
  g.key_size = uint16_t(key_size);
  g.item_size = uint16_t(key_size + 8);
  int max_item = (1020 - g.item_size) / (g.item_size + 2);
  max_item &= ~1;
  g.max_item = uint16_t(max_item);
  g.half_page = uint16_t(max_item / 2);
  return g;
}

void Header::SetKeyLayout(int key_size, int decimals) {
  Geometry g = Geometry::ForKeySize(key_size);
  xb::StoreLE16(b_ + kItemSize, g.item_size);
  xb::StoreLE16(b_ + kKeySize, g.key_size);
  xb::StoreLE16(b_ + kKeyDecimals, uint16_t(decimals));
  xb::StoreLE16(b_ + kMaxItem, g.max_item);
  xb::StoreLE16(b_ + kHalfPage, g.half_page);
}

Geometry Header::geometry() const {
  Geometry g;
  g.key_size = key_size();
  g.item_size = item_size();
  g.max_item = max_item();
  g.half_page = half_page();
  return g;
}

std::string Header::CheckLayout(uint64_t file_size) const {
  if (!SignatureValid()) return "signature";
  Geometry want = Geometry::ForKeySize(key_size());
  if (!want.valid()) return "key size";
  // Other writers round max_item the same way; the page layout rests on it.
  if (item_size() != want.item_size) return "item size";
  if (max_item() != want.max_item || half_page() != want.half_page) return "page geometry";
  // A header page and at least one tree page.
  if (file_size < 2 * kPageSize) return "file size";
  return {};
}

std::string Header::Check(uint64_t file_size) const {
  if (std::string fault = CheckLayout(file_size); !fault.empty()) return fault;
  uint32_t r = root();
  // The root must be a whole page inside the file, and never the header page at 0.
  if (r < kPageSize || r % kPageSize != 0 || uint64_t(r) + kPageSize > file_size) return "root";
  uint32_t f = free_head();
  if (f != 0 && (f < kPageSize || f % kPageSize != 0 || uint64_t(f) + kPageSize > file_size))
    return "free-page head";
  return {};
}

std::string Header::Text(uint32_t at, uint32_t max) const {
  const char* s = reinterpret_cast<const char*>(b_ + at);
  size_t n = 0;
  while (n < max && at + n < kPageSize && s[n] != 0) ++n;
  return std::string(s, n);
}

bool Header::SetText(uint32_t at, const std::string& text) {
  if (text.size() > kMaxExpressionLength) return false;
  // The whole 256-byte field is cleared first, so a text of at most 255 characters keeps a NUL
  // after it and no bytes of an older, longer text remain.
  std::memset(b_ + at, 0, kExpressionField);
  std::memcpy(b_ + at, text.data(), text.size());
  return true;
}

void Header::set_order_name(const std::string& name, size_t limit) {
  size_t n = std::min({name.size(), limit, size_t(kMaxOrderNameLength)});
  std::memcpy(b_ + kOrderName, name.data(), n);
  // The longest cut, 485 characters, puts this NUL at byte 1023.
  b_[kOrderName + n] = 0;
}

void Page::InitFresh() {
  set_count(0);
  for (int i = 0; i <= g_->max_item; ++i)
    set_offset(i, uint16_t(g_->slot_base() + uint32_t(i) * g_->item_size));
  set_child(0, 0);
}

void Page::Rotate(int first, int last, int k) {
  uint16_t tmp[128];
  int n = last - first + 1;
  if (n <= 1) return;
  for (int i = 0; i < n; ++i) tmp[i] = offset(first + i);
  // k is brought into 0..n-1 so that negative rotations work: n 5 and k -1 give shift 4, which
  // moves offsets[first] to offsets[last].
  int shift = ((k % n) + n) % n;
  for (int i = 0; i < n; ++i) set_offset(first + (i + shift) % n, tmp[i]);
}

void Page::OpenSlot(int pos) {
  int c = count();
  // The range ends at the free slot offsets[c + 1], which a rotation by one brings to pos, while
  // offsets[pos..c] move up one place, the right-most child's slot included.
  Rotate(pos, c + 1, 1);
  set_count(c + 1);
}

void Page::CloseSlot(int pos) {
  int c = count();
  // The slot at pos goes to position c, just past the new count, and the right-most child's slot
  // moves from c to c - 1, where the smaller count expects it.
  Rotate(pos, c, -1);
  set_count(c - 1);
}

void Page::CopySlot(int to, const Page& src, int from) {
  std::memcpy(slot(to), src.slot(from), g_->item_size);
}

void Page::SetItem(int i, uint32_t child, uint32_t recno, const uint8_t* key) {
  uint8_t* s = slot(i);
  xb::StoreLE32(s, child);
  xb::StoreLE32(s + 4, recno);
  std::memcpy(s + 8, key, g_->key_size);
}

void Page::ClearRightmostItem() { std::memset(slot(count()) + 4, 0, size_t(g_->item_size) - 4); }

bool Page::Check() const {
  const int max_item = g_->max_item;
  if (count() > max_item) return false;
  const uint32_t base = g_->slot_base();
  const uint32_t size = g_->item_size;
  // Every page read is checked: the slot an offset names comes by a
  // multiplication in place of a division (with a distance under 2^10 and
  // an item size under 2^9 the rounded-up reciprocal gives the exact
  // quotient).
  const uint64_t reciprocal = ((uint64_t(1) << 32) + size - 1) / size;
  uint64_t seen[2] = {0, 0};  // slots 0..63 and 64..127
  for (int i = 0; i <= max_item; ++i) {
    const uint32_t o = offset(i);
    if (o < base || o + size > kPageSize) return false;
    const uint32_t d = o - base;
    // With item size 18 and max_item 50, the base is 104; offset 140 gives d 36, reciprocal
    // 238609295, and 36 x 238609295 >> 32 = 2, which 2 x 18 = 36 confirms.
    const uint32_t s = uint32_t((d * reciprocal) >> 32);
    if (s * size != d || s > uint32_t(max_item)) return false;
    const uint64_t bit = uint64_t(1) << (s & 63);
    // A second offset naming the same slot fails here; max_item + 1 distinct slots, none above
    // max_item, make the offsets a permutation.
    if ((seen[s >> 6] & bit) != 0) return false;
    seen[s >> 6] |= bit;
  }
  return true;
}

}  // namespace ntx
