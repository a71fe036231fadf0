// The new tree of an in-tree build (CreateIndex, Reindex), held whole in
// memory as the image of the file it becomes: page n of the file is page n
// of one array, so a page is reached by its offset alone, with no cache
// between. Keys go in one at a time exactly as ntx::Tree inserts them into a
// fresh file (the same search for the place, the same splits, the same new
// pages at the end of the file), so the file written out is the one the page
// cache would have written, byte for byte.
//
// Sorted batches are inserted with a look-ahead: the leaf of a key a few
// places further on is found through the inner pages, which stay in the
// processor's caches, and asked for early, so that its memory is at hand when
// that key comes; the path found is used for the insertion itself as long as
// no page split in between.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/format/mem_mgr.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"

class TProxyStream;
class TXBDBFCrypt;

namespace ntx {

class ImageTree {
 public:
  // The pages of a tree of `records` keys at most (every page but the root
  // at least half full): the size of the image to ask for.
  static uint64_t MostPages(uint64_t records, const Geometry& g);

  // An empty tree of one root page at offset 1024, with room reserved for
  // `most_pages` pages.
  ImageTree(const Geometry& g, KeyOrder& order, uint64_t most_pages, const std::string& file_name);
  ImageTree(const ImageTree&) = delete;
  ImageTree& operator=(const ImageTree&) = delete;

  uint32_t root() const { return root_; }
  uint32_t eof() const { return eof_; }

  // Inserts an item whose key is in stored form, as Tree::AddItem does.
  void AddItem(uint32_t recno, const uint8_t* stored);
  // True when an item's key equals the text key (as a search for the first
  // key not before it, then compared, finds it).
  bool HoldsKey(const uint8_t* text);

  // Inserts `count` items in ascending (key, record number) order, each as
  // AddItem would: text_of(i) gives the item's key in table text and
  // recno_of(i) its record number; skip(i), asked just before the item's
  // turn, drops it (a Unique build's key already in the tree).
  template <class TextOf, class RecNoOf, class Skip>
  void AddSorted(uint32_t count, TextOf text_of, RecNoOf recno_of, Skip skip);

  // Writes pages 1024 .. eof to `out`, encrypted with the page offset as
  // context when the cipher is active, in long writes.
  void WriteOut(TProxyStream& out, TXBDBFCrypt* crypt);

 private:
  using Split = PageSplit;
  // The pages and places an insertion descends through, the leaf last.
  struct Path {
    uint32_t page[Tree::kMaxDepth + 1];
    int pos[Tree::kMaxDepth + 1];
    int depth = 0;        // index of the leaf in page[]
    uint32_t splits = 0;  // splits_ when it was found
  };

  uint8_t* At(uint32_t off) const { return base_ + (size_t(off) - kPageSize); }
  uint32_t AddNewPage();
  int InsertPos(const Page& p, const uint8_t* text, uint32_t recno) const;
  int LowerBound(const Page& p, const uint8_t* text) const;
  // The pages and places down to the item's leaf, found through the inner
  // pages; the leaf's memory is asked for, not read.
  void Descend(const uint8_t* text, uint32_t recno, Path& path) const {
    path.page[0] = root_;
    DescendFrom(text, recno, path, 0);
  }
  // The same below level `depth`, path.page[depth] given.
  void DescendFrom(const uint8_t* text, uint32_t recno, Path& path, int depth) const;
  // Keys in ascending order: the path of the last key is followed down as
  // long as the new key goes the same way (it sorts after no item where the
  // last one turned), one comparison a level instead of a search; byte
  // order only, where that holds.
  void DescendAscending(const uint8_t* text, uint32_t recno, Path& path);
  // No page on the path split, and none took a separator, since it was found.
  bool Current(const Path& path) const;
  void InsertAlong(const Path& path, uint32_t recno, const uint8_t* stored, const uint8_t* text);
  void Place(Page& p, uint32_t off, int pos, uint32_t child, uint32_t recno, const uint8_t* key,
             uint32_t right, Split& up);
  void ToText(const uint8_t* stored, uint8_t* text) const;

  Geometry g_;
  KeyOrder& order_;
  bool plain_;
  std::string file_name_;
  xb::RegistryBuffer memory_;
  uint8_t* base_ = nullptr;
  uint64_t most_pages_ = 0;
  uint32_t eof_ = kPageSize;
  uint32_t root_ = 0;
  int height_ = 1;  // levels; every leaf lies at depth height_ - 1
  // Splits so far, and for every page the count when a split last changed
  // it (split it, or put a separator in it).
  uint32_t splits_ = 0;
  xb::RegistryBuffer stamps_;
  uint32_t* Stamp(uint32_t off) const {
    return reinterpret_cast<uint32_t*>(stamps_.data()) + (off / kPageSize - 1);
  }
  Path last_;  // of DescendAscending
  bool have_last_ = false;
};

template <class TextOf, class RecNoOf, class Skip>
void ImageTree::AddSorted(uint32_t count, TextOf text_of, RecNoOf recno_of, Skip skip) {
  constexpr uint32_t kAhead = 8;
  Path paths[kAhead];
  KeyBuffer stored_buffer{}, text_buffer{};
  const uint8_t* stored = nullptr;
  const uint8_t* text = nullptr;
  const bool same = !order_.Translating();
  auto forms = [&](uint32_t i) {
    if (same) {
      stored = text = text_of(i);
      return;
    }
    order_.ToStored(text_of(i), stored_buffer.data());
    ToText(stored_buffer.data(), text_buffer.data());
    stored = stored_buffer.data();
    text = text_buffer.data();
  };
  auto find = [&](uint32_t i) {
    forms(i);
    DescendAscending(text, recno_of(i), paths[i % kAhead]);
  };
  have_last_ = false;  // a batch starts again from its lowest key
  for (uint32_t i = 0; i < count && i < kAhead; ++i) find(i);
  for (uint32_t i = 0; i < count; ++i) {
    Path& path = paths[i % kAhead];
    if (!skip(i)) {
      forms(i);
      if (!Current(path)) Descend(text, recno_of(i), path);
      InsertAlong(path, recno_of(i), stored, text);
    }
    if (i + kAhead < count) find(i + kAhead);
  }
}

}  // namespace ntx
