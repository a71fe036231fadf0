#include "tables/indexes/key_sorters.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/large_pages.h"
#include "tables/indexes/sorter_trees.h"

using xb::AskForLargePages;
using xb::sorter::BucketTree;
using xb::sorter::Links;

namespace {

// Every per-item array must fit in one registry buffer, and item numbers stay
// below the "no item" value of the trees.
constexpr uint64_t kMaxBufferBytes = 0xFFFFFFFFull;
constexpr uint64_t kMaxItems = 0x7FFFFFFEull;

// Threads of a prefix sort of `count` items: the caller's alone below a
// quarter of a million items (a thread costs more than it saves there),
// else up to two helpers beside it.
unsigned SortThreads(uint32_t count) {
  if (count < (1u << 18)) return 1;
  return std::min(3u, std::max(1u, std::thread::hardware_concurrency()));
}

// Runs `work(t)` for t = 0 .. threads - 1, t = 0 on the caller's thread and
// the others on helpers (on the caller too when no thread can be had);
// returns when all are done. `work` must not throw.
template <class Work>
void RunOnThreads(unsigned threads, const Work& work) {
  std::vector<std::thread> helpers;
  unsigned t = 1;
  try {
    for (; t < threads; ++t) helpers.emplace_back([&work, t] { work(t); });
  } catch (const std::system_error&) {
  }
  for (unsigned rest = t; rest < threads; ++rest) work(rest);
  work(0);
  for (std::thread& h : helpers) h.join();
}

template <class T>
std::unique_ptr<TXBSorterAbstract> MakeSorter(const xb::sorter::SorterSettings& settings) {
  return std::make_unique<T>(settings);
}

}  // namespace

// ---------------------------------------------------------------------------
// TXBSorterAbstract

TXBSorterAbstract::TXBSorterAbstract(const xb::sorter::SorterSettings& settings)
    : settings_(settings),
      capacity_(settings.Capacity),
      key_size_(settings.KeySize),
      item_size_(uint32_t(settings.KeySize) + 8),
      unique_(settings.Unique),
      max_bits_(settings.MaxBitsInHashCode),
      keep_bucket_tree_(settings.KeepBucketTree),
      text_keys_(settings.TextKeys),
      compare_(settings.OnCompare),
      compare_bytes_(settings.OnCompareBytes),
      tie_break_(settings.OnTieBreak),
      hash_(settings.OnHash) {
  if (max_bits_ > kMaxBitsInHashCode) {
    throw Exception("TXBSorterAbstract.Create: MaxBitsInHashCode must not be greater than 32!");
  }
  if (hash_) {
    default_hash_ = false;
    hash_bits_ = settings.HashTableSizeBits;
    if (hash_bits_ > max_bits_) {
      throw Exception(
          "TXBSorterAbstract.Create: MaxBitsInHashCode must be greater then number of bits "
          "used for HashTableSize!");
    }
    if (hash_bits_ > kMaxHashTableSizeBits) {
      throw Exception("TXBSorterAbstract.Create: HashTableSizeBits must not be greater than " +
                      std::to_string(kMaxHashTableSizeBits) + "!");
    }
    table_size_ = uint64_t{1} << hash_bits_;
    shift_ = max_bits_ - hash_bits_;
    mask_ = max_bits_ ? (uint64_t{1} << max_bits_) - 1 : 0;
    negative_mask_ = max_bits_ ? (uint64_t{1} << (max_bits_ - 1)) - 1 : 0;
  } else {
    default_hash_ = true;
    hash_bits_ = 8;
    table_size_ = 256;
  }
  if (capacity_ > kMaxItems) {
    throw Exception("TXBSorterAbstract.Create: Capacity of " + std::to_string(capacity_) +
                    " items is too large!");
  }
}

TXBSorterAbstract::~TXBSorterAbstract() = default;

xb::RegistryBuffer TXBSorterAbstract::AllocArray(uint64_t count, uint32_t element_size,
                                                 const char* what) const {
  if (count == 0) return {};
  uint64_t bytes = count * element_size;
  if (count > kMaxItems || bytes > kMaxBufferBytes) {
    throw Exception(std::string("TXBSorterAbstract.AllocMemory: ") + what + " of " +
                    std::to_string(count) + " items of " + std::to_string(element_size) +
                    " bytes is too large!");
  }
  xb::RegistryBuffer buffer(this, uint32_t(bytes));
  AskForLargePages(buffer.data(), bytes);
  return buffer;
}

void TXBSorterAbstract::ResizeArray(xb::RegistryBuffer& array, uint32_t element_size,
                                    uint32_t new_count, uint32_t keep, const char* what) const {
  xb::RegistryBuffer fresh = AllocArray(new_count, element_size, what);
  if (keep && array.data()) std::memcpy(fresh.data(), array.data(), uint64_t(keep) * element_size);
  array = std::move(fresh);
}

void TXBSorterAbstract::AllocMemory() {
  if (capacity_ == 0) return;
  order_ = AllocArray(capacity_, 4, "Sort order array");
  store_ = AllocArray(capacity_, item_size_, "Item store");
}

void TXBSorterAbstract::FreeMemory() {
  order_.reset();
  store_.reset();
}

void TXBSorterAbstract::GrowCapacity(uint64_t needed) {
  uint64_t limit = std::min(kMaxItems, kMaxBufferBytes / item_size_);
  if (needed > limit) {
    throw Exception("TXBSorterAbstract.AddItem: More than " + std::to_string(limit) + " items of " +
                    std::to_string(item_size_) + " bytes do not fit in a sorter!");
  }
  uint64_t fresh = std::max<uint64_t>({needed, uint64_t(capacity_) * 2, 16});
  fresh = std::min(fresh, limit);
  ResizeArrays(uint32_t(fresh));
  capacity_ = uint32_t(fresh);
}

void TXBSorterAbstract::ResizeArrays(uint32_t new_capacity) {
  ResizeArray(order_, 4, new_capacity, count_, "Sort order array");
  ResizeArray(store_, item_size_, new_capacity, count_, "Item store");
}

uint32_t TXBSorterAbstract::GetSortArray(uint32_t i) {
  if (i >= capacity_) throw Exception("TXBSorterAbstract.GetSortArray: Index out of range!");
  return Order()[i];
}

void TXBSorterAbstract::SetSortArray(uint32_t i, uint32_t n) {
  if (i >= capacity_) throw Exception("TXBSorterAbstract.SetSortArray: Index out of range!");
  Order()[i] = n;
}

void TXBSorterAbstract::GetSortItem(uint32_t i, uint8_t* buffer) {
  if (i >= capacity_) throw Exception("TXBSorterAbstract.GetSortItem: Index out of range!");
  std::memcpy(buffer, ItemAt(i), item_size_);
}

void TXBSorterAbstract::SetSortItem(uint32_t i, const uint8_t* item) {
  if (i >= capacity_) throw Exception("TXBSorterAbstract.SetSortItem: Index out of range!");
  std::memcpy(ItemAt(i), item, item_size_);
}

uint8_t* TXBSorterAbstract::GetPSortItem(uint32_t i) { return i < capacity_ ? ItemAt(i) : nullptr; }

bool TXBSorterAbstract::AddNewItem(const uint8_t* item) {
  if (count_ >= capacity_) GrowCapacity(uint64_t(count_) + 1);
  CopyBytes(ItemAt(count_), item, item_size_);
  Order()[count_] = count_;
  ++count_;
  return true;
}

void TXBSorterAbstract::DefaultHash(const uint8_t* item, int32_t& code) {
  code = key_size_ ? item[8] : 0;
}

uint32_t TXBSorterAbstract::Hash(const uint8_t* item) {
  int32_t code = 0;
  if (default_hash_) {
    DefaultHash(item, code);
    return uint32_t(code) & 0xFF;
  }
  hash_(this, item, code);
  if (code < 0) {
    uint64_t magnitude = uint64_t(-int64_t(code));
    if (magnitude > negative_mask_) {
      throw Exception("TXBSorterAbstract.Hash: Hash value (" + std::to_string(magnitude) +
                      ") must be less than " + std::to_string(negative_mask_));
    }
  } else if (uint64_t(code) > mask_) {
    throw Exception("TXBSorterAbstract.Hash: Hash value (" + std::to_string(code) +
                    ") must be less than " + std::to_string(mask_));
  }
  return uint32_t((uint64_t(uint32_t(code)) & mask_) >> shift_);
}

bool TXBSorterAbstract::AddItem(const uint8_t* item) { return AddNewItem(item); }

void TXBSorterAbstract::Clear() { count_ = 0; }

// ---------------------------------------------------------------------------
// TXBQuickSorter

const xb::sorter::SorterClass TXBQuickSorter::Class = {"TXBQuickSorter", false,
                                                       &MakeSorter<TXBQuickSorter>};

TXBQuickSorter::TXBQuickSorter(const xb::sorter::SorterSettings& settings)
    : TXBInnerSorter(settings) {
  if (unique_) {
    throw Exception("TXBQuickSorter.Create: TXBQuickSorter not support Unique feature!");
  }
  AllocMemory();
}

void TXBQuickSorter::Sort() {
  if (count_ == 0) return;
  if (!compare_ && !tie_break_) {
    SortByPrefix();
  } else {
    QuickSort(0, int64_t(count_) - 1);
  }
}

// Byte and text keys without a compare method: the item numbers are sorted
// together with the first eight key bytes, so most comparisons touch no
// item. The order is the same total order (key, then record number).
void TXBQuickSorter::SortByPrefix() {
  struct Entry {
    uint64_t prefix;
    uint32_t item;
    uint32_t recno;
  };
  const uint32_t head = std::min<uint32_t>(8, key_size_);
  auto prefix_of = [this, head](const uint8_t* item) {
    uint64_t prefix = 0;
    if (head == 8) {
      prefix = xb::LoadBE(item + 8, 8);
      if (text_keys_) {
        // A text ends at its first NUL: what follows does not count. Exact
        // mask of the zero bytes (no borrow between bytes).
        const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        uint64_t zero = ~(((prefix & low7) + low7) | prefix | low7);
        if (zero != 0) {
          int first = std::countl_zero(zero) / 8;  // bytes before the first NUL
          prefix = first == 0 ? 0 : prefix & ~(~uint64_t(0) >> (8 * first));
        }
      }
    } else {
      uint8_t bytes[8] = {};
      std::memcpy(bytes, item + 8, head);
      if (text_keys_) {
        void* nul = std::memchr(bytes, 0, head);
        if (nul) std::memset(nul, 0, size_t(bytes + 8 - static_cast<uint8_t*>(nul)));
      }
      for (uint8_t b : bytes) prefix = prefix << 8 | b;
    }
    return prefix;
  };
  const bool text = text_keys_;
  const uint32_t key_size = key_size_;
  auto less = [this, text, key_size, head](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (key_size > head) {
      const uint8_t* ka = ItemAt(a.item) + 8;
      const uint8_t* kb = ItemAt(b.item) + 8;
      // Equal prefixes of a text that ended within them are equal keys.
      bool ended = text && std::memchr(ka, 0, head) != nullptr;
      if (!ended) {
        int c = text ? CompareTextKeys(ka + head, kb + head, key_size - head)
                     : std::memcmp(ka + head, kb + head, key_size - head);
        if (c != 0) return c < 0;
      }
    }
    return a.recno < b.recno;
  };
  // Distributed by the prefix's first byte, or its first two bytes when
  // there are many items (a text that ended there has zeros in their place),
  // then each part sorted on its own: the parts are small and fit in the
  // nearest cache. The entries are made in their part's place. A large sort
  // runs on helper threads beside the caller: each distributes a stretch of
  // the items into its own places within every part, and the parts are then
  // sorted by whichever thread takes them. Every part holds the same entries
  // and is sorted by the same total order, so the order is that of one
  // thread.
  xb::RegistryBuffer buffer = AllocArray(count_, sizeof(Entry), "Sort prefix array");
  Entry* entries = reinterpret_cast<Entry*>(buffer.data());
  const int shift = count_ >= (1u << 16) ? 48 : 56;
  const uint32_t parts = 1u << (64 - shift);
  const unsigned threads = SortThreads(count_);
  xb::RegistryBuffer starts = AllocArray(uint64_t(parts) + 1, 4, "Sort part array");
  xb::RegistryBuffer nexts = AllocArray(uint64_t(parts) * threads, 4, "Sort part array");
  uint32_t* start = reinterpret_cast<uint32_t*>(starts.data());
  std::memset(start, 0, (size_t(parts) + 1) * 4);
  auto next_of = [&](unsigned t) {
    return reinterpret_cast<uint32_t*>(nexts.data()) + size_t(t) * parts;
  };
  auto stretch = [&](unsigned t) {
    return std::pair<uint32_t, uint32_t>(uint32_t(uint64_t(count_) * t / threads),
                                         uint32_t(uint64_t(count_) * (t + 1) / threads));
  };
  // Each thread's items counted per part.
  RunOnThreads(threads, [&](unsigned t) {
    uint32_t* count = next_of(t);
    std::memset(count, 0, size_t(parts) * 4);
    const auto [from, to] = stretch(t);
    for (uint32_t i = from; i < to; ++i) ++count[prefix_of(ItemAt(i)) >> shift];
  });
  // Part b starts after the parts before it; within it each thread's
  // places follow those of the threads before.
  uint32_t at = 0;
  for (uint32_t b = 0; b < parts; ++b) {
    start[b] = at;
    for (unsigned t = 0; t < threads; ++t) {
      const uint32_t n = next_of(t)[b];
      next_of(t)[b] = at;
      at += n;
    }
  }
  start[parts] = at;
  std::atomic<uint32_t> next_part{0};
  constexpr uint32_t kPartsATurn = 256;
  RunOnThreads(threads, [&](unsigned t) {
    uint32_t* next = next_of(t);
    const auto [from, to] = stretch(t);
    for (uint32_t i = from; i < to; ++i) {
      const uint8_t* item = ItemAt(i);
      const uint64_t prefix = prefix_of(item);
      entries[next[prefix >> shift]++] = {prefix, i, RecNoOf(item)};
    }
  });
  RunOnThreads(threads, [&](unsigned) {
    for (;;) {
      const uint32_t first = next_part.fetch_add(kPartsATurn);
      if (first >= parts) return;
      for (uint32_t b = first; b < std::min(parts, first + kPartsATurn); ++b) {
        if (start[b + 1] - start[b] > 1)
          std::sort(entries + start[b], entries + start[b + 1], less);
      }
    }
  });
  uint32_t* order = Order();
  for (uint32_t i = 0; i < count_; ++i) order[i] = entries[i].item;
}

// Hoare partition around the middle item; items never move, only the order
// array is permuted. The smaller side is sorted by recursion and the larger
// one by the loop, so the recursion depth stays below log2(Count).
void TXBQuickSorter::QuickSort(int64_t l, int64_t r) {
  uint32_t* order = Order();
  int kr;
  while (l < r) {
    int64_t i = l, j = r;
    const uint8_t* pivot = ItemAt(order[(l + r) / 2]);
    do {
      while (CompareItems(ItemAt(order[i]), pivot, kr) < 0) ++i;
      while (CompareItems(ItemAt(order[j]), pivot, kr) > 0) --j;
      if (i <= j) {
        std::swap(order[i], order[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - l < r - i) {
      if (l < j) QuickSort(l, j);
      l = i;
    } else {
      if (i < r) QuickSort(i, r);
      r = j;
    }
  }
}

bool TXBQuickSorter::FirstSortItem() {
  cursor_ = 0;
  return count_ == 0;
}

bool TXBQuickSorter::NextSortItem() {
  if (cursor_ < count_) ++cursor_;
  // The items come in key order from all over the store: ask for one a few
  // steps ahead.
  if (cursor_ + 8 < count_) __builtin_prefetch(ItemAt(Order()[cursor_ + 8]));
  return cursor_ >= count_;
}

const uint8_t* TXBQuickSorter::CurrentSortItem() {
  return cursor_ < count_ ? ItemAt(Order()[cursor_]) : nullptr;
}

// ---------------------------------------------------------------------------
// Binary-tree family

TXBBinaryTreeSorterAbstract::~TXBBinaryTreeSorterAbstract() = default;

const xb::sorter::SorterClass TXBBinaryTreeSorter::Class = {"TXBBinaryTreeSorter", false,
                                                            &MakeSorter<TXBBinaryTreeSorter>};
const xb::sorter::SorterClass TXBRedBlackTreeSorter::Class = {"TXBRedBlackTreeSorter", false,
                                                              &MakeSorter<TXBRedBlackTreeSorter>};
const xb::sorter::SorterClass TXBAVLTreeSorter::Class = {"TXBAVLTreeSorter", false,
                                                         &MakeSorter<TXBAVLTreeSorter>};

TXBBinaryTreeSorter::TXBBinaryTreeSorter(const xb::sorter::SorterSettings& settings)
    : TXBBinaryTreeSorterAbstract(settings) {
  AllocMemory();
  AllocTreeMemory();
  InitTree();
}

TXBBinaryTreeSorter::~TXBBinaryTreeSorter() = default;

Links TXBBinaryTreeSorter::ItemLinks(uint32_t b) const {
  return {Left(), Right(), Parent(), &Roots()[b]};
}

void TXBBinaryTreeSorter::AllocTreeMemory() {
  left_ = AllocArray(capacity_, 4, "Tree links");
  right_ = AllocArray(capacity_, 4, "Tree links");
  parent_ = AllocArray(capacity_, 4, "Tree links");
  roots_ = AllocArray(table_size_, 4, "Bucket roots");
  buckets_ = std::make_unique<BucketTree>(this, table_size_, keep_bucket_tree_);
}

void TXBBinaryTreeSorter::FreeTreeMemory() {
  left_.reset();
  right_.reset();
  parent_.reset();
  roots_.reset();
  buckets_.reset();
}

void TXBBinaryTreeSorter::InitTree() {
  std::memset(roots_.data(), 0xFF, roots_.size());
  if (left_) {
    std::memset(left_.data(), 0xFF, left_.size());
    std::memset(right_.data(), 0xFF, right_.size());
    std::memset(parent_.data(), 0xFF, parent_.size());
  }
  for (uint32_t i = 0; i < capacity_; ++i) InitNode(i);
  buckets_->Reset();
  cur_bucket_ = cur_item_ = kNone;
}

void TXBBinaryTreeSorter::ResizeArrays(uint32_t new_capacity) {
  TXBSorterAbstract::ResizeArrays(new_capacity);
  ResizeArray(left_, 4, new_capacity, count_, "Tree links");
  ResizeArray(right_, 4, new_capacity, count_, "Tree links");
  ResizeArray(parent_, 4, new_capacity, count_, "Tree links");
}

void TXBBinaryTreeSorter::Clear() {
  TXBSorterAbstract::Clear();
  InitTree();
}

bool TXBBinaryTreeSorter::AddItem(const uint8_t* item) {
  TXBSorterAbstract::AddItem(item);
  if (AddItemInTree(count_ - 1)) return true;
  --count_;  // a refused duplicate gives its slot back
  return false;
}

bool TXBBinaryTreeSorter::AddItemInTree(uint32_t i) {
  uint32_t b = BucketOf(i);
  uint32_t* left = Left();
  uint32_t* right = Right();
  uint32_t& root = Roots()[b];
  bool new_bucket = root == kNone;
  const uint8_t* item = ItemAt(i);
  uint32_t parent = kNone, x = root;
  bool go_right = false;
  int key_result;
  while (x != kNone) {
    // Both children's items are asked for while this one is compared: the
    // next step needs one of them, and a big tree's items are far apart.
    const uint32_t l = left[x], r = right[x];
    if (l != kNone) __builtin_prefetch(ItemAt(l));
    if (r != kNone) __builtin_prefetch(ItemAt(r));
    int c = CompareItems(item, ItemAt(x), key_result);
    if (key_result == 0 && unique_) return false;
    parent = x;
    go_right = c >= 0;
    x = go_right ? r : l;
  }
  left[i] = right[i] = kNone;
  Parent()[i] = parent;
  if (parent == kNone) {
    root = i;
  } else if (go_right) {
    right[parent] = i;
  } else {
    left[parent] = i;
  }
  InitNode(i);
  AfterInsert(b, i);
  if (new_bucket && buckets_->Built()) {
    buckets_->Insert(b, [this](uint32_t a, uint32_t c) {
      int kr;
      return CompareItems(ItemAt(Roots()[a]), ItemAt(Roots()[c]), kr);
    });
  }
  return true;
}

void TXBBinaryTreeSorter::UnlinkItem(uint32_t b, uint32_t i) {
  xb::sorter::PlainDelete(ItemLinks(b), i);
}

void TXBBinaryTreeSorter::DeleteItemFromTree(uint32_t i) {
  if (i >= count_) return;
  uint32_t b = BucketOf(i);
  // Only an item that is linked into its bucket's tree can go.
  uint32_t x = i;
  while (Parent()[x] != kNone) x = Parent()[x];
  if (x != Roots()[b]) return;
  if (cur_item_ == i) cur_item_ = kNone;
  UnlinkItem(b, i);
  if (Roots()[b] == kNone && buckets_->Built()) buckets_->Remove(b);
}

void TXBBinaryTreeSorter::Sort() {
  if (!buckets_->Built()) {
    buckets_->Build([this](uint32_t b) { return Roots()[b] != kNone; },
                    [this](uint32_t a, uint32_t c) {
                      int kr;
                      return CompareItems(ItemAt(Roots()[a]), ItemAt(Roots()[c]), kr);
                    });
  }
  uint32_t n = 0;
  uint32_t* order = Order();
  for (uint32_t b = buckets_->First(); b != kNone; b = buckets_->Next(b)) {
    Links t = ItemLinks(b);
    for (uint32_t x = xb::sorter::Leftmost(t, Roots()[b]); x != kNone;
         x = xb::sorter::Successor(t, x)) {
      order[n++] = x;
    }
  }
  count_ = n;
}

bool TXBBinaryTreeSorter::FirstSortItem() {
  cur_bucket_ = cur_item_ = kNone;
  if (buckets_->Empty()) return true;
  cur_bucket_ = buckets_->First();
  cur_item_ = xb::sorter::Leftmost(ItemLinks(cur_bucket_), Roots()[cur_bucket_]);
  if (cur_item_ == kNone) {
    throw Exception(
        "TXBBinaryTreeSorter.FirstSortItem: There is a root in hash table, but there aren't "
        "items in binary tree!");
  }
  return false;
}

bool TXBBinaryTreeSorter::NextSortItem() {
  if (cur_item_ == kNone) return true;
  uint32_t next = xb::sorter::Successor(ItemLinks(cur_bucket_), cur_item_);
  if (next != kNone) {
    cur_item_ = next;
    return false;
  }
  uint32_t b = buckets_->Next(cur_bucket_);
  if (b == kNone) {
    cur_item_ = kNone;
    return true;
  }
  cur_bucket_ = b;
  cur_item_ = xb::sorter::Leftmost(ItemLinks(b), Roots()[b]);
  if (cur_item_ == kNone) {
    throw Exception(
        "TXBBinaryTreeSorter.NextSortItem: There is a root in hash table, but there aren't "
        "items in binary tree!");
  }
  return false;
}

const uint8_t* TXBBinaryTreeSorter::CurrentSortItem() {
  return cur_item_ == kNone ? nullptr : ItemAt(cur_item_);
}

bool TXBBinaryTreeSorter::GetLastSortItem(uint32_t& i) {
  if (buckets_->Empty()) return true;
  uint32_t b = buckets_->Last();
  i = xb::sorter::Rightmost(ItemLinks(b), Roots()[b]);
  if (i == kNone) {
    throw Exception(
        "TXBBinaryTreeSorter.GetLastSortItem: There is a root in hash table, but there aren't "
        "items in binary tree!");
  }
  return false;
}

TXBRedBlackTreeSorter::TXBRedBlackTreeSorter(const xb::sorter::SorterSettings& settings)
    : TXBBinaryTreeSorter(settings) {
  class_name_ = "TXBRedBlackTreeSorter";
  colour_ = AllocArray(capacity_, 1, "Tree colours");
  if (colour_) std::memset(colour_.data(), 0, colour_.size());
}

void TXBRedBlackTreeSorter::ResizeArrays(uint32_t new_capacity) {
  TXBBinaryTreeSorter::ResizeArrays(new_capacity);
  ResizeArray(colour_, 1, new_capacity, count_, "Tree colours");
}

void TXBRedBlackTreeSorter::AfterInsert(uint32_t b, uint32_t i) {
  xb::sorter::RedBlackInsertFixup(ItemLinks(b), Colour(), i);
}

void TXBRedBlackTreeSorter::UnlinkItem(uint32_t b, uint32_t i) {
  xb::sorter::RedBlackDelete(ItemLinks(b), Colour(), i);
}

TXBAVLTreeSorter::TXBAVLTreeSorter(const xb::sorter::SorterSettings& settings)
    : TXBBinaryTreeSorter(settings) {
  class_name_ = "TXBAVLTreeSorter";
  balance_ = AllocArray(capacity_, 1, "Tree balances");
  if (balance_) std::memset(balance_.data(), 0, balance_.size());
}

void TXBAVLTreeSorter::ResizeArrays(uint32_t new_capacity) {
  TXBBinaryTreeSorter::ResizeArrays(new_capacity);
  ResizeArray(balance_, 1, new_capacity, count_, "Tree balances");
}

void TXBAVLTreeSorter::AfterInsert(uint32_t b, uint32_t i) {
  xb::sorter::AvlInsertFixup(ItemLinks(b), Balance(), i, "TXBAVLTreeSorter");
}

void TXBAVLTreeSorter::UnlinkItem(uint32_t b, uint32_t i) {
  xb::sorter::AvlDelete(ItemLinks(b), Balance(), i, "TXBAVLTreeSorter");
}
