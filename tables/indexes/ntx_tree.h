// The B-tree of one NTX file: key order, insertion with page splits, deletion
// (balanced, or without rebalancing), the free-page list, walks in key order,
// key searches and the structural check of a whole file.
//
// The tree reaches its pages only through the page cache; pages it changes
// are marked dirty, and changes of the header's root and free-page head stay
// in the header image until the index flushes its update bracket. Everything
// read from the file is checked before use: child offsets on page boundaries
// inside the file, page layouts, walk depth and the free list; a fault raises
// a corruption error that names the file and the page.
//
// Keys. A key is stored in the OEM code page when key translation is on, and
// every comparison is made on the table-text form of the stored key: one rule
// for insertion, deletion, search and verification.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"

class TProxyStream;

namespace ntx {

enum class DeleteStyle { kClipper, kApolloHalcyon };

// How keys sort: a user comparison, a collation weight table or plain bytes
// compared like strncmp on unsigned bytes; descending indexes reverse it.
class KeyOrder {
 public:
  int key_size = 0;
  bool desc = false;
  // The index's OnCompareKeys (CurrentKey, ItemKey, MaxLen) -> c.
  std::function<int(const char*, const char*, uint32_t)> on_compare;
  // Collation weights of OEM bytes; null: byte order.
  const uint8_t* weights = nullptr;
  // The table's text translation (ANSI <-> OEM) for `len` bytes; empty when
  // the table's OEM setting is off. Stored keys go through it when
  // `key_translate` is on; collated comparisons always do.
  std::function<void(const char* src, char* dst, int len, bool to_oem)> translate;
  bool key_translate = true;

  // Negative, zero or positive as k1 sorts before, with or after k2 over
  // `len` bytes (no descending reversal).
  int CompareKeys(const uint8_t* k1, const uint8_t* k2, uint32_t len) const;
  // The table-text form of a stored key and the stored form of a text key
  // (both key_size bytes).
  void ToText(const uint8_t* stored, uint8_t* text) const;
  void ToStored(const uint8_t* text, uint8_t* stored) const;
  bool Translating() const { return key_translate && translate != nullptr; }
  // Positive when `text` sorts after the stored key over `len` bytes (0: the
  // key size); descending indexes reversed.
  int TextVsItem(const uint8_t* text, const uint8_t* stored, uint32_t len = 0) const;
  bool Plain() const { return !on_compare && weights == nullptr && !Translating(); }
};

using KeyBuffer = std::array<uint8_t, kMaxKeySize + 1>;

// A key text padded with NUL bytes to the key size (longer texts are cut).
KeyBuffer PadKey(const std::string& key, int key_size);

// What a split page hands up to its parent: whether it split, the two pages'
// offsets, and the item that separates them.
struct PageSplit {
  bool happened = false;
  uint32_t recno = 0;
  uint32_t left = 0, right = 0;
  KeyBuffer key{};
};

// Divides the full page `p` with `n`, a byte copy of it just made: each keeps
// half of the items, `put(page, at)` places the new item at `pos` of the whole,
// and the item that separates the two halves (the last of the left page, or the
// first of the right one when that holds more) is taken out into `up`. Every
// insertion splits through here, so the tree and a build of its file image
// split alike. The caller sets up.left and up.right.
template <class Put>
void DivideFullPage(Page& p, Page& n, const Geometry& g, int pos, Put&& put, PageSplit& up) {
  const int half = g.half_page;
  p.set_count(half);
  for (int i = half; i <= g.max_item; ++i) {
    const uint16_t a = n.offset(i - half), b = n.offset(i);
    n.set_offset(i - half, b);
    n.set_offset(i, a);
  }
  n.set_count(half);
  if (pos < half)
    put(p, pos);
  else
    put(n, pos - half);
  up.happened = true;
  if (p.count() >= n.count()) {
    const int last = p.count() - 1;
    up.recno = p.recno(last);
    std::memcpy(up.key.data(), p.key(last), g.key_size);
    p.set_count(last);
  } else {
    up.recno = n.recno(0);
    std::memcpy(up.key.data(), n.key(0), g.key_size);
    n.CloseSlot(0);
  }
  // The slots that became right-most keep only their child.
  p.ClearRightmostItem();
  n.ClearRightmostItem();
}

// Searches through inner page directories compare eight numbers at once
// with AVX-512 where the processor has it, else four with AVX2, else one by
// one. Test seam: the widest taken from now on (0 one by one, 1 AVX2, 2
// AVX-512); returns the one the processor allows.
int LimitDirectoryVectors(int widest);

class Tree {
 public:
  static constexpr int kMaxDepth = 64;
  struct Frame {
    uint32_t off;
    int pos;
  };
  // The frames of a walk from the root, held in place: a search allocates
  // nothing. Walks check their depth before they go down a level (at most
  // kMaxDepth levels above the item reached), so a path never holds more
  // than kMaxDepth + 1 frames; one that would is refused.
  class Path {
   public:
    static constexpr size_t kCapacity = size_t(kMaxDepth) + 1;
    Path() = default;
    Path(std::initializer_list<Frame> frames) {
      for (const Frame& f : frames) push_back(f);
    }
    Path(const Path& other) : size_(other.size_) {
      std::copy(other.frames_, other.frames_ + size_, frames_);
    }
    Path& operator=(const Path& other) {
      size_ = other.size_;
      std::copy(other.frames_, other.frames_ + size_, frames_);
      return *this;
    }
    void push_back(const Frame& f) {
      if (size_ == kCapacity) Overflow();
      frames_[size_++] = f;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Frame& back() { return frames_[size_ - 1]; }
    const Frame& back() const { return frames_[size_ - 1]; }
    const Frame& operator[](size_t i) const { return frames_[i]; }
    const Frame* begin() const { return frames_; }
    const Frame* end() const { return frames_ + size_; }

   private:
    [[noreturn]] static void Overflow();
    size_t size_ = 0;
    Frame frames_[kCapacity];
  };

  Tree(Header& header, TXBNTXBuffers& cache, KeyOrder& order);

  // The file and its size so far; set before use.
  TProxyStream* stream = nullptr;
  std::string file_name;
  uint32_t eof = 0;  // where the next appended page goes
  Geometry g;
  DeleteStyle delete_style = DeleteStyle::kClipper;

  // --- pages ------------------------------------------------------------------
  // The page at `off`, checked: on a page boundary inside the file, its layout
  // sound. `read` false: a page being created (not read, not checked).
  PagePin Pin(uint32_t off, bool read = true);
  // The checked page at `off` for reading only: from the cache without
  // pinning it when it is at hand, else read as Pin reads it. Valid until
  // the next page is asked for. Inner pages are kept by a limited cache.
  const uint8_t* Read(uint32_t off);
  [[noreturn]] void Corrupt(uint32_t off, const std::string& what) const;
  uint32_t AddNewPage();
  void AddFreePage(uint32_t off);
  // Walks the free list: every page on it must be free and no page may come
  // twice. Raises the corruption error.
  void CheckFreeList();

  // --- taking a change back ---------------------------------------------------
  // From BeginChange on, the first look at each page keeps a copy of it as
  // it was, with the header's root and free-page head and the end of the
  // file; TakeBackChange puts all of it back, so that a change that failed
  // half way (a damaged page met, a read that failed) leaves the tree as it
  // was before, also pages a recycled cache block already wrote. EndChange
  // keeps what was done. A change in progress goes on over several calls
  // (a key's old item deleted, its new one added) until one of the two.
  void BeginChange();
  void EndChange() { change_.open = false; }
  // True when every page is back as the file holds it (nothing of the
  // change is left to write).
  bool TakeBackChange();
  // After TakeBackChange: a page the change looked at could not be had
  // again (a block had to be written to make room and could not be) after
  // the cache had written pages during the change, so the file may keep
  // part of the change.
  bool ChangeLeftInFile() const { return change_left_; }

  // --- maintenance ------------------------------------------------------------
  // Inserts an item whose key is already in stored form.
  void AddItem(uint32_t recno, const uint8_t* stored_key);
  // Removes the item with this text key and record number; false when there
  // is none.
  bool DeleteItem(const uint8_t* text_key, uint32_t recno);
  // The greatest item (stored key bytes); false for an empty tree.
  bool LastItem(KeyBuffer& stored, uint32_t& recno);

  // --- walks ------------------------------------------------------------------
  // The item a path ends on.
  void ItemAt(const Path& path, KeyBuffer* stored, uint32_t* recno);
  // First / last item of the whole tree.
  bool WalkFirst(Path& path);
  bool WalkLast(Path& path);
  // The item after / before the one the path ends on.
  bool StepForward(Path& path);
  bool StepBackward(Path& path);
  // Finds the item with this text key and record number; false when the
  // tree holds none. Of several such items (a damaged tree holds an item
  // twice) kFirst takes the first and kLast the last in key order, so that a
  // step backwards or forwards from it leaves them all behind.
  enum class Which { kFirst, kLast };
  bool Locate(Path& path, const uint8_t* text_key, uint32_t recno, Which which = Which::kFirst);
  // The first item not before `text_key` over `len` bytes (with recno > 0,
  // equal keys with smaller record numbers count as before). `upper`: the
  // first item after the key instead.
  bool SeekPath(Path& path, const uint8_t* text_key, uint32_t len, uint32_t recno, bool upper);
  // The item with this record number among the items equal to `text_key`
  // over `len` bytes (0: every item), wherever it stands among them: equal
  // keys may hold their record numbers in any order, as other writers leave
  // them. Walks the run from its first item.
  bool SeekItemInRun(Path& path, const uint8_t* text_key, uint32_t len, uint32_t recno);
  // Compare an item with a text key like the searches do: positive when the
  // key sorts after the item.
  int TextVsItem(const uint8_t* text, const uint8_t* stored, uint32_t len = 0) const {
    return order_.TextVsItem(text, stored, len);
  }

  // --- checking ---------------------------------------------------------------
  struct VerifyHooks {
    // The table-text key of record `recno`, evaluated from the table.
    std::function<std::string(uint32_t recno)> evaluate;
    // The table's record count; checked for indexes holding every record.
    std::function<uint32_t()> record_count;
    bool count_records = true;
    uint64_t file_size = 0;
  };
  // Raises the first fault found, with the messages of VerifyIndex.
  void Verify(const VerifyHooks& hooks);

 private:
  using Split = PageSplit;
  int InsertPos(const Page& p, const uint8_t* text, uint32_t recno) const;
  // Insertion that holds only the pages it changes (keys compared without
  // a user's comparison, which may run while a page is in use).
  void InsertFromLeaf(const uint8_t* stored, const uint8_t* text, uint32_t recno, Split& up);
  // `full_above`: how many full pages lead down to this one without a page
  // between them that has room (0 when its parent has room).
  void InsertInto(uint32_t off, const uint8_t* stored, const uint8_t* text, uint32_t recno,
                  int depth, int full_above, Split& up);
  void CheckNewPages(int count);
  void Place(PagePin& pin, Page& p, int pos, uint32_t child, uint32_t recno, const uint8_t* key,
             uint32_t right, Split& up);
  int LowerBound(const Page& p, const uint8_t* text, uint32_t len, uint32_t recno,
                 bool upper) const;
  bool DeleteFrom(uint32_t off, const uint8_t* text, uint32_t recno, int depth);
  uint32_t PredecessorPage(const Page& p, int i, int depth, std::vector<Frame>* trail);
  void ReplaceByPredecessor(Page& p, int i, int depth);
  void Rebalance(Page& parent, int pos);
  void Merge(Page& P, int sep, Page& left, uint32_t left_off, Page& right, uint32_t right_off);
  void TakePredecessor(Page& p, int i, int depth);
  void DropIfEmpty(Page& parent, int pos);
  bool LocateInOrder(Path& path, Path& found, uint32_t off, const uint8_t* text, uint32_t recno,
                     bool last, int depth);
  bool Walk(Path& path, uint32_t off, int state, bool forward);
  bool WalkForward(Path& path, uint32_t off, int state);
  bool WalkBackward(Path& path, uint32_t off, int state);
  void CheckDepth(size_t depth, uint32_t off) const {
    if (depth > size_t(kMaxDepth)) TooDeep(off);
  }
  [[noreturn]] void TooDeep(uint32_t off) const;
  // Read's quick case inline: a checked page of an unlimited cache's image.
  const uint8_t* ReadQuick(uint32_t off);
  // The directory of the inner page at `off` (n items), made from the page
  // where the cache gives room for it.
  void MakeDirectory(uint32_t off, const uint8_t* page, int n);
  // SeekPath for a key of 8 to 16 bytes without NUL over plain byte order.
  template <bool kSwap, bool kUpper>
  bool SeekPlain(Path& path, const uint8_t* text, uint32_t over);
  // Searches that may enter several subtrees count the pages they visit: a
  // sound tree is never entered at one page twice, so more visits than the
  // file has pages mean pages shared between subtrees.
  void StartVisits() { visits_ = 0; }
  void Visit(uint32_t off);
  void FreePage(Page& p, uint32_t off);
  // `reached` marks the pages met so far (by page number): a page of the
  // tree is met once.
  void VerifyPage(uint32_t off, int depth, const VerifyHooks& hooks, bool& have_prev,
                  KeyBuffer& prev, uint64_t& items, uint64_t& pages, std::vector<bool>& reached);

  // Pages as they were when a change first looked at them.
  struct Before {
    uint32_t off;
    bool dirty;  // the cache held changes of it not yet written
    bool fresh;  // added at the end of the file by the change
    std::array<uint8_t, kPageSize> bytes;
  };
  struct Change {
    bool open = false;
    std::vector<Before> pages;
    uint8_t header[kChangingHeaderBytes] = {};
    uint32_t eof = 0;
    uint64_t writes = 0;  // the cache's writes when the change began
  };
  void NoteBefore(uint32_t off, const TXBNTXNode* node, const uint8_t* bytes, bool fresh);

  Change change_;
  bool change_left_ = false;
  uint64_t visits_ = 0;
  Header& header_;
  TXBNTXBuffers& cache_;
  KeyOrder& order_;
};

}  // namespace ntx
