/*
 * Builds an NTX index file bottom-up from items taken in the order they come, and reads back sort
 * blocks and finished trees. TXBNTXCompactIndex keeps one page per tree level: AddAt fills the
 * leaf, and a full page is appended to the file (batched, encrypted in a copy) while the item that
 * did not fit goes up a level as separator. Close appends each level's partial page bottom-up,
 * records the last one (the root) in the header and rebalances the right edge. Calls run
 * CreateEmptyIndex, AddAt, then Close or Abandon. Both iterators walk a file and delete it on
 * Close.
 */
#include "tables/indexes/ntx_compact.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_util.h"

using namespace ntx_build;

namespace ntx_build {

// Reads four little-endian 16-bit layout fields of the header; Check decides whether they agree
// with each other.
PageGeometry PageGeometry::FromHeader(const uint8_t* header) {
  PageGeometry g;
  g.item_size = xb::LoadLE16(header + 12);
  g.key_size = xb::LoadLE16(header + 14);
  g.max_item = xb::LoadLE16(header + 18);
  g.half_page = xb::LoadLE16(header + 20);
  return g;
}

std::string PageGeometry::Check() const {
  if (key_size < 1 || key_size > 330) return "key size " + std::to_string(key_size);
  if (item_size != key_size + 8) return "item size " + std::to_string(item_size);
  // max_item must be exactly (1020 - item_size) / (item_size + 2), made even so half_page is
  // exactly half. Example: key 10 gives item 18, fit 1002 / 20 = 50, half_page 25.
  uint32_t fit = (1020u - item_size) / (item_size + 2u);
  fit &= ~1u;
  if (max_item < 2 || max_item != fit) return "max_item " + std::to_string(max_item);
  if (half_page != max_item / 2) return "half_page " + std::to_string(half_page);
  return {};
}

// Items a sort block holds, each costing key_size + 6 bytes after key_size + 8 bytes are set
// aside, rounded down to even; 0 when not even one fits. Example: 4096 bytes, key 10: (4096 - 14 -
// 4) / 16 = 254.
uint32_t SortBlockItems(uint32_t block_size, uint16_t key_size) {
  uint64_t slot = uint64_t(key_size) + 4;
  if (block_size < slot + 4 + key_size + 6) return 0;
  uint64_t m = (uint64_t(block_size) - slot - 4) / (uint64_t(key_size) + 6);
  m &= ~uint64_t(1);
  return m > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(m);
}

}  // namespace ntx_build

namespace {

bool CryptActive(TXBDBFCrypt* crypt) { return crypt != nullptr && crypt->GetActive(); }

uint16_t SlotOffset(const uint8_t* page, int i) { return xb::LoadLE16(page + 2 + 2 * i); }
uint8_t* Slot(uint8_t* page, int i) { return page + SlotOffset(page, i); }

// The right-most slot of a page holds only a child: its record number and
// key are cleared so that no reader takes it for an item.
void SetRightmost(uint8_t* page, int count, uint32_t child, uint32_t item_size) {
  // The slot at index count is one past the last item; FreshPage lays out max_item + 1 slots, so
  // it exists even on a full page.
  uint8_t* slot = Slot(page, count);
  xb::StoreLE32(slot, child);
  std::memset(slot + 4, 0, item_size - 4);
}

// A negative count is a failed call and reports the system error; a short non-negative count means
// the file ended early.
std::string IoError(int64_t moved) {
  return moved < 0 ? xb::LastErrorText() : std::string("unexpected end of file");
}

}  // namespace

// ---------------------------------------------------------------------------
// TXBNTXCompactIndex

TXBNTXCompactIndex::TXBNTXCompactIndex(uint32_t pages_per_batch) : batch_pages_(pages_per_batch) {
  if (pages_per_batch > 510) {
    throw Exception("TXBNTXCompactIndex.Create: PagesPerBuffer " + std::to_string(pages_per_batch) +
                    " is larger than 510!");
  }
  // Below two pages no batch buffer is made, and AppendPage writes each page at once from
  // crypt_buffer_.
  if (batch_pages_ >= 2) batch_ = xb::RegistryBuffer(this, batch_pages_ * kPageSize);
}

TXBNTXCompactIndex::~TXBNTXCompactIndex() { Abandon(); }

// Only a file this index opened itself is closed; an outer stream is left to its owner. Nothing
// more is written.
void TXBNTXCompactIndex::Abandon() {
  if (open_ && !outer_) own_.Close();
  open_ = false;
}

void TXBNTXCompactIndex::CreateEmptyIndex(const uint8_t* header) {
  std::memcpy(header_, header, kPageSize);
  // The root offset (header + 4) starts at kPageSize, just past the header; Close sets it to the
  // real root.
  xb::StoreLE16(header_ + 2, 0);
  xb::StoreLE32(header_ + 4, kPageSize);
  xb::StoreLE32(header_ + 8, 0);
  g_ = PageGeometry::FromHeader(header_);
  std::string fault = g_.Check();
  if (!fault.empty()) {
    throw Exception("TXBNTXCompactIndex.CreateEmptyIndex: Illegal page layout (" + fault + ")");
  }
  if (outer_) {
    if (outer_->CreateProxyStream() < 0) {
      throw Exception("TXBNTXCompactIndex.CreateEmptyIndex: Index create error");
    }
  } else {
    // An empty file name asks for a temporary file in tmp_folder_; failing to name one is reported
    // as a create error.
    const bool temporary = file_name_.empty();
    try {
      if (temporary) file_name_ = GetTmpFileName(tmp_folder_);
    } catch (const Exception&) {
      throw Exception("TXBNTXCompactIndex.CreateEmptyIndex: Index create error");
    }
    own_.SetFileName(file_name_);
    // A temporary file has just been made, empty, for this writer alone: it
    // is opened as it is. Cutting it again would make the file system write
    // it to the disk when it is closed (as it does for a file rewritten in
    // place), though it is read once and deleted.
    if (temporary) own_.AccessMode().SetAccessMode(0x12);
    if ((temporary ? own_.Open() : own_.CreateProxyStream()) < 0) {
      throw Exception("TXBNTXCompactIndex.CreateEmptyIndex: Index create error");
    }
  }
  open_ = true;
  // The header goes out unencrypted; Close writes it again once the root is known.
  WriteAt(0, header_, kPageSize, false);
  // Each build starts over: earlier level pages are dropped, level 0 gets an empty leaf, the file
  // ends just past the header and no batch is pending.
  for (auto& p : pages_) p.reset();
  FreshPage(0);
  level_ = -1;
  highest_ = 0;
  eof_ = kPageSize;
  batch_count_ = 0;
}

// Buffers are allocated on a level's first use and reused. Every slot offset, the right-most slot
// at index max_item included, is laid out here once; later only the count is reset, so the offsets
// stay for the next page.
void TXBNTXCompactIndex::FreshPage(int level) {
  if (!pages_[size_t(level)]) pages_[size_t(level)] = std::make_unique<uint8_t[]>(kPageSize);
  uint8_t* p = Page(level);
  std::memset(p, 0, kPageSize);
  for (int i = 0; i <= g_.max_item; ++i) {
    xb::StoreLE16(p + 2 + 2 * i, uint16_t(g_.slot_base() + uint32_t(i) * g_.item_size));
  }
}

// Example with max_item 50 at level 0: items 1 to 50 fill the leaf; item 51 finds it full, so the
// leaf is appended with right-most child 0 and item 51 goes to level 1 with the leaf's offset as
// child; item 52 starts the emptied leaf.
void TXBNTXCompactIndex::AddAt(int level, uint32_t child, uint32_t recno, const uint8_t* key) {
  for (;;) {
    if (level > highest_) {
      if (level >= kMaxLevels) throw Exception("TXBNTXCompactIndex.AddItem: Too many levels!");
      FreshPage(level);
      highest_ = level;
    }
    uint8_t* page = Page(level);
    int count = xb::LoadLE16(page);
    if (count < g_.max_item) {
      uint8_t* slot = Slot(page, count);
      xb::StoreLE32(slot, level == 0 ? 0 : child);
      xb::StoreLE32(slot + 4, recno);
      CopyKey(slot + 8, key);
      xb::StoreLE16(page, uint16_t(count + 1));
      return;
    }
    // The page is full: the item's child becomes its right-most child, the
    // page goes out, and the item goes up as the separator.
    SetRightmost(page, count, level == 0 ? 0 : child, g_.item_size);
    // The full page's offset becomes the child of the item carried up; resetting the count lets
    // the same buffer take the next items.
    child = AppendPage(page);
    xb::StoreLE16(page, 0);
    ++level;
  }
}

uint32_t TXBNTXCompactIndex::AppendPage(const uint8_t* page) {
  uint32_t offset = eof_;
  // Pages go to consecutive offsets from eof_, so a batch is one contiguous range from
  // batch_start_; the check comes before eof_ grows so the 32-bit offset never wraps.
  if (eof_ > 0xFFFFFFFFu - kPageSize) throw Exception("TXBNTXCompactIndex: Index file too large!");
  eof_ += kPageSize;
  uint8_t* out = crypt_buffer_;
  if (batch_) {
    if (batch_count_ == 0) batch_start_ = offset;
    out = reinterpret_cast<uint8_t*>(batch_.data()) + size_t(batch_count_) * kPageSize;
  }
  // Encryption works on the copy, so the level's buffer stays plain.
  std::memcpy(out, page, kPageSize);
  if (CryptActive(crypt_)) crypt_->Encrypt(offset, out, kPageSize);
  if (batch_) {
    if (++batch_count_ == batch_pages_) FlushBatch();
  } else {
    WriteAt(offset, out, kPageSize, false);
  }
  return offset;
}

void TXBNTXCompactIndex::FlushBatch() {
  if (batch_count_ == 0) return;
  // Batched pages are already encrypted, so they go out with encrypt false.
  WriteAt(batch_start_, reinterpret_cast<uint8_t*>(batch_.data()), batch_count_ * kPageSize, false);
  batch_count_ = 0;
}

void TXBNTXCompactIndex::WriteAt(uint32_t offset, const uint8_t* bytes, uint32_t size,
                                 bool encrypt) {
  const uint8_t* out = bytes;
  // With encrypt, only kPageSize bytes are copied to crypt_buffer_, so bytes must then be one
  // plain page. Any short write throws.
  if (encrypt && CryptActive(crypt_)) {
    std::memcpy(crypt_buffer_, bytes, kPageSize);
    crypt_->Encrypt(offset, crypt_buffer_, kPageSize);
    out = crypt_buffer_;
  }
  const int64_t moved = Out().WriteAt(offset, out, size);
  if (moved != int64_t(size)) {
    throw EWriteError("TXBNTXCompactIndex: Can not write the index at offset " +
                      std::to_string(offset) + ": " + IoError(moved));
  }
}

void TXBNTXCompactIndex::ReadPage(uint32_t offset, uint8_t* page) {
  const int64_t moved = Out().ReadAt(offset, page, kPageSize);
  if (moved != kPageSize) {
    throw EReadError("TXBNTXCompactIndex: Can not read the index at offset " +
                     std::to_string(offset) + ": " + IoError(moved));
  }
  if (CryptActive(crypt_)) crypt_->Decrypt(offset, page, kPageSize);
  // A count above max_item means the page read back is not what was written.
  if (xb::LoadLE16(page) > g_.max_item) {
    throw EReadError("TXBNTXCompactIndex: The page at offset " + std::to_string(offset) +
                     " reads back damaged");
  }
}

void TXBNTXCompactIndex::Close() {
  if (!open_) return;
  FlushBatch();
  uint32_t below = 0;
  // below is 0 for the leaf, then the offset just appended, so each edge page's right-most child
  // is the edge page under it and the last page appended, at highest_, is the root.
  for (int l = 0; l <= highest_; ++l) {
    uint8_t* page = Page(l);
    SetRightmost(page, xb::LoadLE16(page), below, g_.item_size);
    below = AppendPage(page);
  }
  // RepairRightEdge reads pages back through Out(), so every appended page must be in the file
  // first.
  FlushBatch();
  xb::StoreLE32(header_ + 4, below);
  xb::StoreLE32(header_ + 8, 0);
  WriteAt(0, header_, kPageSize, false);
  RepairRightEdge();
  // The file is flushed to the disk by whoever puts it in place (an index
  // build's file replacement); intermediate files of a merge are read once
  // and deleted.
  if (!outer_) own_.Close();
  open_ = false;
}

// Edge pages appended by Close may hold fewer than half_page items, while every other page at
// their level was written full. Walking down the right edge, an underfilled right child takes
// items from its left sibling through the parent's separator. Example with half 25, left 50, right
// 3: left keeps items 0..24, item 25 goes up, the old separator and items 26..49 join the right
// page, which ends with 28.
void TXBNTXCompactIndex::RepairRightEdge() {
  // A single page is both root and leaf; there is nothing to balance.
  if (highest_ == 0) return;
  const int half = g_.half_page;
  uint8_t parent[kPageSize], right[kPageSize], left[kPageSize];
  uint32_t parent_offset = Root();
  ReadPage(parent_offset, parent);
  for (int level = highest_; level >= 1; --level) {
    int pc = xb::LoadLE16(parent);
    uint32_t right_offset = xb::LoadLE32(Slot(parent, pc));
    ReadPage(right_offset, right);
    int rc = xb::LoadLE16(right);
    // A right page with no left sibling in its parent (pc 0) stays as it is.
    if (rc < half && pc > 0) {
      uint32_t left_offset = xb::LoadLE32(Slot(parent, pc - 1));
      ReadPage(left_offset, left);
      int lc = xb::LoadLE16(left);
      // max_item is even, so 2 * half is max_item: the left sibling must be a page AddAt wrote
      // full.
      if (lc < 2 * half) {
        throw EReadError("TXBNTXCompactIndex: The page at offset " + std::to_string(left_offset) +
                         " is not full");
      }
      // Free slots move to the front of the right page's offsets.
      uint16_t offsets[kPageSize / 2];
      const int n = g_.max_item + 1;
      // Rotating by half moves slot i to position i + half. With rc below half, used slots 0..rc
      // land at half..rc + half, positions 0..half - 1 get slots that held nothing, and the
      // right-most child ends at the new count.
      for (int i = 0; i < n; ++i) offsets[(i + half) % n] = SlotOffset(right, i);
      for (int i = 0; i < n; ++i) xb::StoreLE16(right + 2 + 2 * i, offsets[i]);
      xb::StoreLE16(right, uint16_t(rc + half));
      // The separator comes down with the left page's right-most child.
      uint8_t* sep = Slot(right, half - 1);
      xb::StoreLE32(sep, xb::LoadLE32(Slot(left, lc)));
      // The separator takes the left page's right-most child and the parent separator's record
      // number and key, keeping key order: moved left items, separator, old right items.
      std::memcpy(sep + 4, Slot(parent, pc - 1) + 4, 4u + g_.key_size);
      // Left items lc - half + 1 .. lc - 1, half - 1 of them, fill right slots 0 .. half - 2 in
      // order.
      for (int j = 0; j < half - 1; ++j) {
        std::memcpy(Slot(right, j), Slot(left, lc - half + 1 + j), g_.item_size);
      }
      // Left item lc - half goes up: its record number and key become the parent's separator, and
      // its child becomes the left page's right-most child.
      xb::StoreLE16(left, uint16_t(lc - half));
      std::memcpy(Slot(parent, pc - 1) + 4, Slot(left, lc - half) + 4, 4u + g_.key_size);
      SetRightmost(left, lc - half, xb::LoadLE32(Slot(left, lc - half)), g_.item_size);
      // Pages read back were decrypted, so all three are encrypted on the way out.
      WriteAt(left_offset, left, kPageSize, true);
      WriteAt(right_offset, right, kPageSize, true);
      WriteAt(parent_offset, parent, kPageSize, true);
    }
    // The changed right page becomes the parent for the next level, keeping the walk on the right
    // edge.
    std::memcpy(parent, right, kPageSize);
    parent_offset = right_offset;
  }
}

// ---------------------------------------------------------------------------
// TXBNTXBlockIterator

TXBNTXBlockIterator::TXBNTXBlockIterator(const std::string& file_name, uint32_t block_size,
                                         uint16_t key_size)
    : block_size_(block_size), key_size_(key_size) {
  file_name_ = file_name;
}

TXBNTXBlockIterator::~TXBNTXBlockIterator() { Close(); }

void TXBNTXBlockIterator::Open() {
  block_ = xb::RegistryBuffer(this, block_size_);
  int fd = xb::OpenFile(file_name_, xb::kOpenRead | xb::kShareExclusive);
  if (fd < 0) throw Exception("TXBNTXBlockIterator.Open: Open Error \"" + file_name_ + "\"");
  // The whole sort block is read at once; a shorter file is an error.
  int64_t moved = xb::ReadFile(fd, block_.data(), block_size_);
  xb::CloseFile(fd);
  if (moved != int64_t(block_size_)) {
    throw EReadError("TXBNTXBlockIterator.Open: Can not read \"" + file_name_ +
                     "\": " + IoError(moved));
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(block_.data());
  uint32_t m = SortBlockItems(block_size_, key_size_);
  if (m == 0) throw EReadError("TXBNTXBlockIterator.Open: \"" + file_name_ + "\" is damaged");
  count_ = xb::LoadLE16(b);
  // Each offset must lie past the offset table (2 * m + 4) with its record number and key inside
  // the block, checked before any item is used.
  bool sound = count_ <= m;
  for (uint32_t i = 0; sound && i < count_; ++i) {
    uint32_t off = xb::LoadLE16(b + 2 + 2 * i);
    sound = off >= 2 * m + 4 && uint64_t(off) + key_size_ + 4 <= block_size_;
  }
  if (!sound) throw EReadError("TXBNTXBlockIterator.Open: \"" + file_name_ + "\" is damaged");
  position_ = 0;
  // An empty block is at its end from the start.
  eof_ = count_ == 0;
  if (!eof_) SetCurrent();
}

void TXBNTXBlockIterator::SetCurrent() {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(block_.data());
  // A sort block slot holds a record number then the key, with no child.
  const uint8_t* slot = b + xb::LoadLE16(b + 2 + 2 * position_);
  recno_ = xb::LoadLE32(slot);
  key_ = slot + 4;
}

void TXBNTXBlockIterator::Next() {
  if (eof_) return;
  if (++position_ >= count_) {
    eof_ = true;
    return;
  }
  SetCurrent();
}

void TXBNTXBlockIterator::Close() {
  block_.reset();
  key_ = nullptr;
  eof_ = true;
  // The file is deleted once read; clearing file_name_ makes the destructor's second Close remove
  // nothing.
  if (!file_name_.empty()) std::remove(file_name_.c_str());
  file_name_.clear();
}

// ---------------------------------------------------------------------------
// TXBNTXIterator

TXBNTXIterator::TXBNTXIterator(const std::string& file_name) { file_name_ = file_name; }

TXBNTXIterator::~TXBNTXIterator() { Close(); }

void TXBNTXIterator::Damaged(const std::string& what) {
  throw EReadError("TXBNTXIterator: \"" + file_name_ + "\" is damaged: " + what);
}

namespace {
constexpr uint32_t kWindowBytes = 64 * kPageSize;
}  // namespace

void TXBNTXIterator::Open() {
  // stack_ holds one page per level with positions_ the item reached in each; window_ holds 64
  // consecutive pages, so neighbouring pages cost one read.
  stack_ = xb::RegistryBuffer(this, kMaxIteratorLevels * kPageSize);
  window_ = xb::RegistryBuffer(this, kWindowBytes);
  window_start_ = window_length_ = 0;
  fd_ = xb::OpenFile(file_name_, xb::kOpenRead | xb::kShareExclusive);
  if (fd_ < 0) throw Exception("TXBNTXIterator.Open: Open Error \"" + file_name_ + "\"");
  int64_t size = xb::FileSize(fd_);
  file_size_ = size < 0 ? 0 : uint64_t(size);
  if (xb::SeekFile(fd_, 0, 0) != 0 || xb::ReadFile(fd_, header_, kPageSize) != kPageSize) {
    Damaged("no header");
  }
  g_ = PageGeometry::FromHeader(header_);
  std::string fault = g_.Check();
  if (!fault.empty()) Damaged(fault);
  eof_ = false;
  items_ = 0;
  // A sound tree yields no more items than its pages can hold, so passing this bound means a cycle
  // in the child links.
  max_items_ = (file_size_ / kPageSize) * g_.max_item;
  LoadPage(0, xb::LoadLE32(header_ + 4));
  DescendLeftmost(0);
}

void TXBNTXIterator::LoadPage(int level, uint32_t offset) {
  if (level >= kMaxIteratorLevels) Damaged("the tree is deeper than 30 levels");
  // Offsets must be page-aligned, past the header and inside the file, and every slot offset up to
  // the right-most must lie inside the page, before anything is used.
  if (offset < kPageSize || offset % kPageSize != 0 || uint64_t(offset) + kPageSize > file_size_) {
    Damaged("page offset " + std::to_string(offset));
  }
  uint8_t* p = Level(level);
  const uint8_t* read = WindowPage(offset);
  if (read == nullptr) Damaged("page at " + std::to_string(offset) + " unreadable");
  std::memcpy(p, read, kPageSize);
  int count = xb::LoadLE16(p);
  if (count > g_.max_item) Damaged("page at " + std::to_string(offset));
  for (int i = 0; i <= count; ++i) {
    uint32_t off = SlotOffset(p, i);
    if (off < g_.slot_base() || off + g_.item_size > kPageSize) {
      Damaged("page at " + std::to_string(offset));
    }
  }
  positions_[level] = 0;
}

const uint8_t* TXBNTXIterator::WindowPage(uint32_t offset) {
  const uint8_t* window = reinterpret_cast<const uint8_t*>(window_.data());
  // Refilled from the page asked for when that page is not wholly inside. Example: a window at
  // 8192 holding 65536 bytes serves pages up to 72704; one at 73728 refills it from there.
  if (offset < window_start_ || offset + uint64_t(kPageSize) > window_start_ + window_length_) {
    const int64_t got = xb::ReadFileAt(fd_, offset, window_.data(), kWindowBytes);
    window_start_ = offset;
    window_length_ = got < 0 ? 0 : uint64_t(got);
    if (window_length_ < kPageSize) return nullptr;
  }
  return window + (offset - window_start_);
}

// A child of 0 in slot 0 marks a leaf. A page out of items climbs to its parent, whose position
// still names the item whose child was just finished; running past the root's items is the end.
void TXBNTXIterator::DescendLeftmost(int level) {
  level_ = level;
  for (;;) {
    uint8_t* p = Level(level_);
    uint32_t child = xb::LoadLE32(Slot(p, 0));
    if (child == 0) break;
    LoadPage(level_ + 1, child);
    ++level_;
  }
  // Climb past pages whose items are all behind us.
  while (positions_[level_] >= xb::LoadLE16(Level(level_))) {
    if (level_ == 0) {
      eof_ = true;
      key_ = nullptr;
      return;
    }
    --level_;
  }
  SetCurrent();
}

void TXBNTXIterator::SetCurrent() {
  if (++items_ > max_items_) Damaged("a page is reached twice");
  // Tree page slots hold child, record number, then key.
  const uint8_t* slot = Slot(Level(level_), positions_[level_]);
  recno_ = xb::LoadLE32(slot + 4);
  key_ = slot + 8;
}

void TXBNTXIterator::Next() {
  if (eof_) return;
  uint8_t* p = Level(level_);
  int next = ++positions_[level_];
  // In a leaf every child is 0, so slot 0 tells leaf from inner page. In an inner page the next
  // slot's child (the right-most when next equals the count) holds the keys before the next item
  // and is walked first.
  uint32_t child = xb::LoadLE32(Slot(p, 0)) == 0 ? 0 : xb::LoadLE32(Slot(p, next));
  if (child != 0) {
    LoadPage(level_ + 1, child);
    DescendLeftmost(level_ + 1);
  } else {
    DescendLeftmost(level_);
  }
}

void TXBNTXIterator::Close() {
  // Closes the descriptor and deletes the file, as TXBNTXBlockIterator does.
  if (fd_ >= 0) xb::CloseFile(fd_);
  fd_ = -1;
  stack_.reset();
  window_.reset();
  window_start_ = window_length_ = 0;
  key_ = nullptr;
  eof_ = true;
  if (!file_name_.empty()) std::remove(file_name_.c_str());
  file_name_.clear();
}
