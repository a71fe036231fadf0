// The NTX index file format: the header page and the B-tree pages.
//
// An NTX file is a sequence of 1024-byte pages; page 0 is the header, every
// other page a tree page or a free page. Integers are little-endian (read and
// written through platform/sys/byte_order.h). The header is never encrypted;
// tree and free pages are encrypted as one unit of 1024 bytes with the page's
// file offset as the cipher's context whenever the table's cipher is active.
//
// Header page (offset 0):
//
//   offset  width      field
//   0       u16        signature: 6 (Clipper 5.0x) or 7 (Clipper 5.2x/5.3x)
//   2       u16        version counter, raised after every update bracket
//   4       u32        file offset of the root page
//   8       u32        file offset of the first free page, 0 for none
//   12      u16        item size = key size + 8
//   14      u16        key size (1..330)
//   16      u16        key decimals
//   18      u16        max_item: items a page holds (even)
//   20      u16        half_page = max_item / 2
//   22      char[256]  key expression, NUL-terminated
//   278     u8         unique flag
//   279     u8         reserved (0)
//   280     u8         descending flag
//   281     u8         reserved (0)
//   282     char[256]  FOR expression, NUL-terminated (empty: none)
//   538     char[9]    order name, at most 8 characters, NUL-terminated
//
// Tree page:
//
//   offset            width                     field
//   0                 u16                       count of keys (0..max_item)
//   2                 u16 x (max_item + 1)      offsets of the item slots
//   2*max_item + 4    item x (max_item + 1)     item slots
//
// An item slot is u32 child page offset (0 in a leaf), u32 record number and
// the key bytes. offsets[0..count-1] point at the items in key order,
// offsets[count] at the slot whose child is the right-most child, the rest at
// free slots; changing a page permutes the offsets, item bytes stay put. A
// page is a leaf when the child of offsets[0] is 0. A free page has count 0
// and keeps the offset of the next free page in the child of offsets[0].
//
// Sizes: max_item = (1020 - item size) / (item size + 2), rounded down to an
// even number; 10-byte keys give item size 18, max_item 50, half_page 25.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/sys/byte_order.h"

namespace ntx {

constexpr uint32_t kPageSize = 1024;
constexpr int kMinKeySize = 1;
constexpr int kMaxKeySize = 330;
constexpr size_t kMaxExpressionLength = 255;  // characters, the NUL follows
constexpr size_t kMaxOrderNameLength = 1024 - 538 - 1;

// Header field offsets.
enum HeaderField : uint32_t {
  kSignature = 0,
  kVersion = 2,
  kRoot = 4,
  kFreeHead = 8,
  kItemSize = 12,
  kKeySize = 14,
  kKeyDecimals = 16,
  kMaxItem = 18,
  kHalfPage = 20,
  kKeyExpression = 22,
  kUnique = 278,
  kReserved1 = 279,
  kDescend = 280,
  kReserved2 = 281,
  kForExpression = 282,
  kOrderName = 538,
};
constexpr uint32_t kExpressionField = 256;
constexpr uint32_t kOrderNameShown = 8;
// The bytes a header re-read and the update bracket touch.
constexpr uint32_t kChangingHeaderBytes = 12;

// The sizes that follow from a key size.
struct Geometry {
  uint16_t key_size = 0;
  uint16_t item_size = 0;
  uint16_t max_item = 0;
  uint16_t half_page = 0;

  // 0 max_item for a key size outside 1..330.
  static Geometry ForKeySize(int key_size);
  // First byte of the item slots.
  uint32_t slot_base() const { return 2u * max_item + 4u; }
  bool valid() const { return max_item >= 2; }
};

// The 1024-byte header image.
class Header {
 public:
  uint8_t* bytes() { return b_; }
  const uint8_t* bytes() const { return b_; }
  void Clear() { std::memset(b_, 0, sizeof b_); }

  uint16_t signature() const { return xb::LoadLE16(b_ + kSignature); }
  void set_signature(uint16_t v) { xb::StoreLE16(b_ + kSignature, v); }
  uint16_t version() const { return xb::LoadLE16(b_ + kVersion); }
  void set_version(uint16_t v) { xb::StoreLE16(b_ + kVersion, v); }
  uint32_t root() const { return xb::LoadLE32(b_ + kRoot); }
  void set_root(uint32_t v) { xb::StoreLE32(b_ + kRoot, v); }
  uint32_t free_head() const { return xb::LoadLE32(b_ + kFreeHead); }
  void set_free_head(uint32_t v) { xb::StoreLE32(b_ + kFreeHead, v); }
  uint16_t item_size() const { return xb::LoadLE16(b_ + kItemSize); }
  uint16_t key_size() const { return xb::LoadLE16(b_ + kKeySize); }
  uint16_t key_decimals() const { return xb::LoadLE16(b_ + kKeyDecimals); }
  uint16_t max_item() const { return xb::LoadLE16(b_ + kMaxItem); }
  uint16_t half_page() const { return xb::LoadLE16(b_ + kHalfPage); }
  bool unique() const { return b_[kUnique] != 0; }
  void set_unique(bool v) { b_[kUnique] = v ? 1 : 0; }
  bool descend() const { return b_[kDescend] != 0; }
  void set_descend(bool v) { b_[kDescend] = v ? 1 : 0; }

  // Writes key size, decimals and the sizes that follow (item size, max_item,
  // half_page). The key size must be valid.
  void SetKeyLayout(int key_size, int decimals);
  Geometry geometry() const;

  // Expression texts (to the first NUL, at most 256 characters).
  std::string key_expression() const { return Text(kKeyExpression, kExpressionField); }
  std::string for_expression() const { return Text(kForExpression, kExpressionField); }
  // Texts longer than 255 characters are refused (false, nothing written).
  bool set_key_expression(const std::string& text) { return SetText(kKeyExpression, text); }
  bool set_for_expression(const std::string& text) { return SetText(kForExpression, text); }
  // The order name as readers take it: at most 8 characters up to a NUL.
  std::string order_name() const { return Text(kOrderName, kOrderNameShown); }
  // Writes `name` and a NUL at byte 538, cut at `limit` characters; a name
  // that would run past the header is cut so the NUL is the header's last byte.
  void set_order_name(const std::string& name, size_t limit);

  // The first fault of a header read from a file of `file_size` bytes, or
  // empty when it can be used: signature, key size, item size and page
  // geometry, root and free-page head on page boundaries inside the file.
  std::string Check(uint64_t file_size) const;
  // The same without the root and the free-page head, which writers change.
  std::string CheckLayout(uint64_t file_size) const;
  // Only the signature: 6 or 7.
  bool SignatureValid() const { return signature() == 6 || signature() == 7; }

 private:
  std::string Text(uint32_t at, uint32_t max) const;
  bool SetText(uint32_t at, const std::string& text);
  uint8_t b_[kPageSize] = {};
};

// A view of one tree page in memory (plain bytes).
class Page {
 public:
  Page(uint8_t* bytes, const Geometry& g) : p_(bytes), g_(&g) {}
  uint8_t* bytes() const { return p_; }

  int count() const { return xb::LoadLE16(p_); }
  void set_count(int v) { xb::StoreLE16(p_, uint16_t(v)); }
  uint16_t offset(int i) const { return xb::LoadLE16(p_ + 2 + 2 * i); }
  void set_offset(int i, uint16_t v) { xb::StoreLE16(p_ + 2 + 2 * i, v); }
  uint8_t* slot(int i) const { return p_ + offset(i); }
  uint32_t child(int i) const { return xb::LoadLE32(slot(i)); }
  void set_child(int i, uint32_t v) { xb::StoreLE32(slot(i), v); }
  uint32_t recno(int i) const { return xb::LoadLE32(slot(i) + 4); }
  void set_recno(int i, uint32_t v) { xb::StoreLE32(slot(i) + 4, v); }
  const uint8_t* key(int i) const { return slot(i) + 8; }
  uint8_t* key(int i) { return slot(i) + 8; }
  bool leaf() const { return child(0) == 0; }

  // count 0, offsets in slot order, first slot's child 0.
  void InitFresh();
  // Makes the free slot offsets[count+1] the slot at `pos`, moving the others
  // up by one; count + 1.
  void OpenSlot(int pos);
  // Moves the slot at `pos` behind the right-most slot; count - 1.
  void CloseSlot(int pos);
  // Rotates offsets[first..last] by `k` places towards the end (k > 0) or the
  // front (k < 0).
  void Rotate(int first, int last, int k);
  // Copies child, record number and key of slot `from` of `src` into slot `to`.
  void CopySlot(int to, const Page& src, int from);
  void SetItem(int i, uint32_t child, uint32_t recno, const uint8_t* key);
  // The right-most slot holds only a child: its record number and key are
  // cleared, as the bottom-up writer leaves them, so that no reader takes the
  // slot for an item.
  void ClearRightmostItem();

  // Empty when the page can be walked safely: count at most max_item and the
  // offsets a permutation of the slot positions.
  bool Check() const;

 private:
  uint8_t* p_;
  const Geometry* g_;
};

}  // namespace ntx
