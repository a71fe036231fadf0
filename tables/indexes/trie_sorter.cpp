/*
 * Keeps sort keys in a trie of fixed-size cells, one trie per hash bucket, and visits buckets in
 * the order a BucketTree gives them. Cells come from TXBMemSourceList, which hands out numbered
 * cells from chunks that stay in place, with number 0 meaning no cell. Plain cells hold one key
 * byte with child and sibling links, packed cells hold up to five bytes of a branchless path, and
 * leaf cells hold a record number in a ring of equal keys. AddNewItem threads each key down from
 * roots_, creating or splitting cells, and copies each bucket's first item for bucket comparison.
 * FirstSortItem must precede NextSortItem; together they rebuild the current key in current_ from
 * path_ and answer true once no item is left.
 */
#include "tables/indexes/trie_sorter.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "tables/indexes/sorter_trees.h"

namespace {

// Cell layout as the code reads it: byte 0 is 0 for plain, kLeaf for a leaf, else a packed cell's
// byte count in bits 0-2 and start offset in bits 3-5; bytes 1-4 hold the child link or a leaf's
// record number, bytes 5-8 the sibling or next-leaf link, byte 9 a plain cell's key byte; packed
// bytes start at byte 5.
constexpr uint8_t kLeaf = 0x80;
constexpr uint32_t kCell = TXBMemSourceItem::kCellSize;
// Chunks larger than this are not asked for at once; later chunks follow.
constexpr uint64_t kMaxChunkSize = 64u << 20;
constexpr uint32_t kMinimumChunkSize = 4096;

uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool IsLeaf(const uint8_t* c) { return c[0] == kLeaf; }
bool IsPlain(const uint8_t* c) { return c[0] == 0; }
uint32_t PackedCount(const uint8_t* c) { return c[0] & 7; }
uint32_t PackedIndex(const uint8_t* c) { return (c[0] >> 3) & 7; }
uint8_t* Child(uint8_t* c) { return c + 1; }  // link field of plain and packed cells
uint8_t* Next(uint8_t* c) { return c + 5; }   // sibling or next-leaf field

}  // namespace

// ---------------------------------------------------------------------------
// Cell allocator

TXBMemSourceItem::TXBMemSourceItem(uint32_t size) {
  if (size < kCellSize) throw Exception("TXBMemSourceItem.Create: No room!");
  buffer_ = xb::RegistryBuffer(this, size);
  std::memset(buffer_.data(), 0, size);
  capacity_ = size / kCellSize;
}

uint8_t* TXBMemSourceItem::NewCell() {
  if (used_ >= capacity_) return nullptr;
  return Data() + uint64_t(used_++) * kCellSize;
}

TXBMemSourceList::TXBMemSourceList(uint32_t initial_size, uint32_t minimum_size)
    : initial_size_(initial_size), minimum_size_(std::max(minimum_size, kMinimumChunkSize)) {
  chunk_size_ = std::max(initial_size_, minimum_size_);
  AddChunk(chunk_size_);
}

TXBMemSourceList::~TXBMemSourceList() {
  destroying_ = true;
  Clear();
}

// Numbers first..last belong to the new chunk. slots_ maps each block of 2^kSlotBits numbers to
// the chunk in which that block begins, so only blocks no earlier chunk reached point here, and
// first_ keeps each chunk's first number. Numbers must fit the 32-bit link fields.
void TXBMemSourceList::AddChunk(uint32_t size) {
  auto chunk = std::make_unique<TXBMemSourceItem>(size);
  uint64_t first = next_ref_;
  uint64_t last = first + chunk->Capacity() - 1;
  if (last > 0xFFFFFFFFull) throw Exception("TXBMemSourceList.NewCell: Too many cells!");
  for (uint64_t s = first >> kSlotBits; s <= (last >> kSlotBits); ++s) {
    if (s >= slots_.size()) slots_.push_back(uint32_t(chunks_.size()));
  }
  first_.push_back(uint32_t(first));
  chunks_.push_back(std::move(chunk));
}

uint32_t TXBMemSourceList::NewCell() {
  TXBMemSourceItem& chunk = *chunks_.back();
  if (chunk.Used() >= chunk.Capacity()) {
    // Each later chunk is a quarter smaller, down to minimum_size_. Example: 100000 bytes, then
    // 75000, then 56250.
    chunk_size_ = std::max(chunk_size_ - chunk_size_ / 4, minimum_size_);
    AddChunk(chunk_size_);
  }
  chunks_.back()->NewCell();
  return uint32_t(next_ref_++);
}

void TXBMemSourceList::Clear() {
  chunks_.clear();
  first_.clear();
  slots_.clear();
  next_ref_ = 1;
  // Cell 0 stands for "none": the first slot starts at number 0.
  if (!destroying_) {
    chunk_size_ = std::max(initial_size_, minimum_size_);
    AddChunk(chunk_size_);
  }
}

TXBSortItem::TXBSortItem(uint16_t key_size) : buffer_(this, uint32_t(key_size) + 8) {
  std::memset(buffer_.data(), 0, buffer_.size());
}

void TXBSortItem::Assign(const uint8_t* item) { std::memcpy(buffer_.data(), item, buffer_.size()); }

// ---------------------------------------------------------------------------
// TXBTrieTreeSorter

const xb::sorter::SorterClass TXBTrieTreeSorter::Class = {
    "TXBTrieTreeSorter", false,
    [](const xb::sorter::SorterSettings& s) -> std::unique_ptr<TXBSorterAbstract> {
      return std::make_unique<TXBTrieTreeSorter>(s);
    }};

TXBTrieTreeSorter::TXBTrieTreeSorter(const xb::sorter::SorterSettings& settings)
    : TXBInnerSorter(settings) {
  // Starting chunk: half of key size plus four bytes per expected item, at most kMaxChunkSize,
  // rounded down to whole cells. Example: key size 12 and capacity 1000 give 8000 bytes before
  // rounding.
  uint64_t initial = (uint64_t(key_size_) + 4) * capacity_ / 2;
  initial = std::min(initial, kMaxChunkSize);
  initial -= initial % kCell;
  cells_ = std::make_unique<TXBMemSourceList>(uint32_t(initial), kMinimumChunkSize);
  roots_.assign(table_size_, 0);
  first_.resize(table_size_);
  buckets_ = std::make_unique<xb::sorter::BucketTree>(this, table_size_, keep_bucket_tree_);
  path_.assign(size_t(key_size_) + 2, 0);
  current_ = xb::RegistryBuffer(this, item_size_);
  Reset();
}

TXBTrieTreeSorter::~TXBTrieTreeSorter() = default;

void TXBTrieTreeSorter::Reset() {
  std::fill(roots_.begin(), roots_.end(), 0);
  for (auto& item : first_) item.reset();
  buckets_->Reset();
  std::memset(current_.data(), 0, current_.size());
  depth_ = key_length_ = leaf_ = tail_ = 0;
  bucket_ = 0xFFFFFFFF;
}

uint32_t TXBTrieTreeSorter::GetSortArray(uint32_t) {
  throw Exception("TXBTrieTreeSorter.GetSortArray: Not implemented!");
}
void TXBTrieTreeSorter::SetSortArray(uint32_t, uint32_t) {
  throw Exception("TXBTrieTreeSorter.SetSortArray: Not implemented!");
}
void TXBTrieTreeSorter::GetSortItem(uint32_t, uint8_t*) {
  throw Exception("TXBTrieTreeSorter.GetSortItem: Not implemented!");
}
void TXBTrieTreeSorter::SetSortItem(uint32_t, const uint8_t*) {
  throw Exception("TXBTrieTreeSorter.SetSortItem: Not implemented!");
}

// Buckets are ordered by the first item stored in each; the third result of CompareItems is not
// used here.
int TXBTrieTreeSorter::CompareBuckets(uint32_t a, uint32_t b) {
  int kr;
  return CompareItems(first_[a]->Item(), first_[b]->Item(), kr);
}

bool TXBTrieTreeSorter::AddItem(const uint8_t* item) {
  if (!AddNewItem(item)) return false;
  ++count_;
  if (count_ > capacity_) capacity_ = count_;
  return true;
}

bool TXBTrieTreeSorter::AddNewItem(const uint8_t* item) {
  const uint32_t b = Hash(item);
  const uint8_t* key = item + 8;
  const bool had_root = roots_[b] != 0;
  TXBMemSourceList& cells = *cells_;
  // `link` is the field that holds the current chain's first cell: the bucket
  // root, a cell's first-child field or a cell's next-sibling field. Chunks
  // never move, so these addresses stay valid while cells are added.
  uint8_t* link = reinterpret_cast<uint8_t*>(&roots_[b]);
  uint32_t cur = Load(link);
  uint32_t p = 0;
  auto new_plain = [&](uint8_t byte, uint32_t next) {
    uint32_t ref = cells.NewCell();
    uint8_t* c = cells.Cell(ref);
    c[9] = byte;
    Store(Next(c), next);
    return ref;
  };
  while (p < key_size_) {
    if (cur == 0) {
      // The key has left the trie: the rest becomes a tail of new cells.
      uint32_t rest = key_size_ - p;
      uint32_t ref = cells.NewCell();
      uint8_t* c = cells.Cell(ref);
      // Example: nine bytes left make a packed cell of five, then one of four; a single byte left
      // makes a plain cell. Start offset is 0, so the bytes begin at byte 5.
      if (rest >= 2) {
        uint32_t n = std::min<uint32_t>(5, rest);
        c[0] = uint8_t(n);
        std::memcpy(c + 5, key + p, n);
        p += n;
      } else {
        c[9] = key[p];
        p += 1;
      }
      Store(link, ref);
      link = Child(c);
      continue;
    }
    uint8_t* c = cells.Cell(cur);
    if (!IsPlain(c)) {
      // A packed cell: pass it whole when the key holds all its bytes,
      // otherwise split off its first byte as a plain cell.
      uint32_t n = PackedCount(c), index = PackedIndex(c);
      const uint8_t* held = c + 5 + index;
      bool all = p + n <= key_size_;
      for (uint32_t k = 0; all && k < n; ++k) all = CompareBytes(key[p + k], held[k]) == 0;
      if (all) {
        link = Child(c);
        cur = Load(link);
        p += n;
        continue;
      }
      // The first packed byte moves into a new plain cell, which takes the packed cell's place in
      // its chain and has it as child.
      uint32_t ref = new_plain(held[0], 0);
      uint8_t* plain = cells.Cell(ref);
      Store(Child(plain), cur);
      // With one byte left the packed cell becomes plain: sibling link cleared and its byte moved
      // to byte 9, read first because held may point into the cleared bytes. Otherwise the count
      // drops by one and the start offset moves one byte on.
      if (n - 1 == 1) {
        uint8_t last = held[1];
        c[0] = 0;
        std::memset(c + 5, 0, 4);
        c[9] = last;
      } else {
        c[0] = uint8_t((n - 1) | ((index + 1) << 3));
      }
      Store(link, ref);
      cur = ref;
      c = plain;
    }
    // Sibling chains stay in ascending CompareBytes order: a smaller byte becomes the chain's new
    // head, an equal one descends, a larger one walks the siblings to its place.
    int r = CompareBytes(key[p], c[9]);
    if (r < 0) {
      uint32_t ref = new_plain(key[p], cur);
      Store(link, ref);
      link = Child(cells.Cell(ref));
      cur = 0;
    } else if (r == 0) {
      link = Child(c);
      cur = Load(link);
    } else {
      uint8_t* prev = c;
      for (;;) {
        uint32_t s = Load(Next(prev));
        if (s == 0) {
          uint32_t ref = new_plain(key[p], 0);
          Store(Next(prev), ref);
          link = Child(cells.Cell(ref));
          cur = 0;
          break;
        }
        uint8_t* sc = cells.Cell(s);
        int rs = CompareBytes(key[p], sc[9]);
        if (rs == 0) {
          link = Child(sc);
          cur = Load(link);
          break;
        }
        if (rs < 0) {
          uint32_t ref = new_plain(key[p], s);
          Store(Next(prev), ref);
          link = Child(cells.Cell(ref));
          cur = 0;
          break;
        }
        prev = sc;
      }
    }
    p += 1;
  }
  uint32_t leaf_ref;
  // cur of 0 means the key is new; otherwise cur is the leaf already stored for exactly this key.
  if (cur == 0) {
    leaf_ref = cells.NewCell();
    uint8_t* leaf = cells.Cell(leaf_ref);
    leaf[0] = kLeaf;
    Store(leaf + 1, RecNoOf(item));
    Store(Next(leaf), leaf_ref);  // a ring of one
  } else {
    if (unique_) return false;
    // `cur` is the key's newest leaf; the new leaf follows it in the ring.
    uint8_t* tail = cells.Cell(cur);
    leaf_ref = cells.NewCell();
    uint8_t* leaf = cells.Cell(leaf_ref);
    leaf[0] = kLeaf;
    Store(leaf + 1, RecNoOf(item));
    Store(Next(leaf), Load(Next(tail)));
    Store(Next(tail), leaf_ref);
  }
  Store(link, leaf_ref);
  // Only a bucket's first item is copied; that copy is what CompareBuckets reads.
  if (!had_root) {
    if (first_[b]) {
      throw Exception("TXBTrieTreeSorter.AddNewItem: Illegal use HashSortItem array!");
    }
    first_[b] = std::make_unique<TXBSortItem>(key_size_);
    first_[b]->Assign(item);
    if (buckets_->Built()) {
      buckets_->Insert(b, [this](uint32_t x, uint32_t y) { return CompareBuckets(x, y); });
    }
  }
  return true;
}

void TXBTrieTreeSorter::Sort() {
  if (!buckets_->Built()) {
    buckets_->Build([this](uint32_t b) { return roots_[b] != 0; },
                    [this](uint32_t x, uint32_t y) { return CompareBuckets(x, y); });
  }
}

void TXBTrieTreeSorter::Clear() {
  count_ = 0;
  cells_->Clear();
  Reset();
}

void TXBTrieTreeSorter::AppendKeyBytes(const uint8_t* c) {
  uint8_t* key = reinterpret_cast<uint8_t*>(current_.data()) + 8;
  if (IsPlain(c)) {
    key[key_length_++] = c[9];
  } else {
    uint32_t n = PackedCount(c);
    std::memcpy(key + key_length_, c + 5 + PackedIndex(c), n);
    key_length_ += n;
  }
}

void TXBTrieTreeSorter::SetRecNo(uint32_t leaf) {
  leaf_ = leaf;
  std::memcpy(current_.data() + 4, cells_->Cell(leaf) + 1, 4);
}

void TXBTrieTreeSorter::Descend(uint32_t ref) {
  uint8_t* c = cells_->Cell(ref);
  // Every non-leaf cell goes on path_ with its key bytes, always through the first child, which
  // reaches the smallest key below ref.
  while (!IsLeaf(c)) {
    path_[depth_++] = ref;
    AppendKeyBytes(c);
    ref = Load(Child(c));
    c = cells_->Cell(ref);
  }
  tail_ = ref;
  SetRecNo(Load(Next(c)));  // the oldest leaf of the ring
}

bool TXBTrieTreeSorter::FirstSortItem() {
  leaf_ = tail_ = 0;
  // True means no item: nothing counted or no bucket in the tree.
  if (count_ == 0 || buckets_->Empty()) return true;
  bucket_ = buckets_->First();
  depth_ = key_length_ = 0;
  Descend(roots_[bucket_]);
  return false;
}

bool TXBTrieTreeSorter::NextSortItem() {
  if (leaf_ == 0) return true;
  if (leaf_ != tail_) {
    SetRecNo(Load(Next(cells_->Cell(leaf_))));
    return false;
  }
  // Backtracks: each cell on path_ gives back its bytes, and a plain cell with a sibling moves
  // sideways to the next larger byte. Packed cells have no sibling because their bytes fill the
  // sibling field.
  while (depth_ > 0) {
    uint8_t* c = cells_->Cell(path_[depth_ - 1]);
    key_length_ -= IsPlain(c) ? 1 : PackedCount(c);
    uint32_t sibling = IsPlain(c) ? Load(Next(c)) : 0;
    if (sibling != 0) {
      uint8_t* s = cells_->Cell(sibling);
      path_[depth_ - 1] = sibling;
      AppendKeyBytes(s);
      Descend(Load(Child(s)));
      return false;
    }
    --depth_;
  }
  // This bucket's trie is exhausted and depth_ is 0, so the next bucket starts from an empty path.
  uint32_t b = buckets_->Next(bucket_);
  if (b == xb::sorter::kNone) {
    leaf_ = tail_ = 0;
    return true;
  }
  bucket_ = b;
  key_length_ = 0;
  Descend(roots_[b]);
  return false;
}

const uint8_t* TXBTrieTreeSorter::CurrentSortItem() {
  return leaf_ ? reinterpret_cast<const uint8_t*>(current_.data()) : nullptr;
}
