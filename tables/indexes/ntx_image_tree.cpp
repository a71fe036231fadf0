/*
 * Builds an NTX tree wholly in memory, with one page image per file offset from 1024 on, by
 * top-down insertion with splits, and then writes the image out. The constructor sizes the image
 * once, from a bound such as MostPages gives, and makes an empty root leaf. AddItem converts each
 * stored key to text, finds the leaf and places the item, and InsertAlong and Place pass splits
 * upward. WriteOut writes every page but not the header. A split counter, and a per-page stamp of
 * it, let DescendAscending reuse the previous path while no page on it has changed shape.
 */
#include "tables/indexes/ntx_image_tree.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/large_pages.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"
#include "tables/indexes/key_sorters.h"

namespace ntx {

namespace {

// Makes the free slot offsets[count + 1] the slot at `pos`, the others
// moving up by one place (Page::OpenSlot, as one move).
void OpenSlot(Page& p, int pos) {
  const int c = p.count();
  uint8_t* offsets = p.bytes() + 2;
  uint8_t freed[2];
  // The free slot's offset is saved first, because the move below writes over offsets[c + 1].
  std::memcpy(freed, offsets + 2 * (c + 1), 2);
  std::memmove(offsets + 2 * (pos + 1), offsets + 2 * pos, size_t(2 * (c + 1 - pos)));
  std::memcpy(offsets + 2 * pos, freed, 2);
  p.set_count(c + 1);
}

// Pages of one write of the image.
constexpr uint32_t kWritePages = 1024;

}  // namespace

uint64_t ImageTree::MostPages(uint64_t records, const Geometry& g) {
  // Leaves hold at least half_page keys, inner pages at least half_page + 1
  // children: the levels above the leaves hold fewer pages than
  // leaves / half_page together, and each level may have one page more.
  const uint64_t half = std::max<uint64_t>(g.half_page, 1);
  // 1000 records with half_page 25 give 41 leaves and 1 page for the levels above, plus
  // Tree::kMaxDepth + 1 spare pages.
  const uint64_t leaves = records / half + 1;
  return leaves + leaves / half + Tree::kMaxDepth + 1;
}

ImageTree::ImageTree(const Geometry& g, KeyOrder& order, uint64_t most_pages,
                     const std::string& file_name)
    : g_(g), order_(order), plain_(order.Plain()), file_name_(file_name) {
  most_pages_ = std::max<uint64_t>(most_pages, 1);
  // Offsets are 32-bit: the pages after the header must end below 2^32, which also keeps the
  // buffer sizes below within uint32_t.
  if (most_pages_ * kPageSize > 0xFFFFFFFFull - kPageSize) {
    throw Exception("TXBNTXIndex: Index file \"" + file_name_ + "\" is full");
  }
  memory_ = xb::RegistryBuffer(this, uint32_t(most_pages_ * kPageSize));
  base_ = reinterpret_cast<uint8_t*>(memory_.data());
  xb::AskForLargePages(base_, most_pages_ * kPageSize);
  stamps_ = xb::RegistryBuffer(this, uint32_t(most_pages_ * sizeof(uint32_t)));
  root_ = AddNewPage();
}

uint32_t ImageTree::AddNewPage() {
  const uint32_t off = eof_;
  // The page index is (offset - 1024) / 1024; an offset below 1024 wraps to a huge index and is
  // refused as well.
  if ((uint64_t(off) - kPageSize) / kPageSize >= most_pages_) {
    throw Exception("TXBNTXIndex: Index file \"" + file_name_ + "\" grew past " +
                    std::to_string(most_pages_) + " pages");
  }
  eof_ += kPageSize;
  *Stamp(off) = 0;
  uint8_t* bytes = At(off);
  std::memset(bytes, 0, kPageSize);
  // Zeroed first, so the fresh leaf has count 0 and every child 0.
  Page(bytes, g_).InitFresh();
  return off;
}

void ImageTree::ToText(const uint8_t* stored, uint8_t* text) const { order_.ToText(stored, text); }

// The place of a new item: before the first item it does not sort after
// (equal keys: after those with a smaller record number). The probes are
// those of Tree's insertion.
int ImageTree::InsertPos(const Page& p, const uint8_t* text, uint32_t recno) const {
  const uint32_t over = uint32_t(order_.key_size);
  const bool desc = order_.desc;
  auto after = [&](int i) {
    int c;
    if (plain_) {
      c = TXBSorterAbstract::CompareTextKeys(text, p.key(i), over);
      if (desc) c = -c;
    } else {
      c = order_.TextVsItem(text, p.key(i), 0);
    }
    return c > 0 || (c == 0 && p.recno(i) < recno);
  };
  const int n = p.count();
  if (n == 0 || !after(0)) return 0;
  int lo = 0, hi = n;
  // after(lo) holds and after(hi) does not, with hi = count standing for the end. Inserting B/4
  // among A/1, B/2, B/5, C/3 probes mid 2 (hi = 2), then mid 1 (lo = 1), and answers 2.
  while (hi - lo >= 2) {
    const int mid = (lo + hi) / 2;
    if (after(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

// The first item not before the key (record numbers not counted).
int ImageTree::LowerBound(const Page& p, const uint8_t* text) const {
  const uint32_t over = uint32_t(order_.key_size);
  const bool desc = order_.desc;
  auto before = [&](int i) {
    int c;
    if (plain_) {
      c = TXBSorterAbstract::CompareTextKeys(text, p.key(i), over);
      if (desc) c = -c;
    } else {
      c = order_.TextVsItem(text, p.key(i), over);
    }
    return c > 0;
  };
  int lo = 0, hi = p.count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool ImageTree::HoldsKey(const uint8_t* text) {
  // The first item not before the key: in the leaf the search ends in, or
  // else the separator above where the search last went left of one.
  const uint8_t* candidate = nullptr;
  uint32_t off = root_;
  for (;;) {
    Page p(At(off), g_);
    const int i = LowerBound(p, text);
    const uint32_t child = p.child(i);
    // A deeper item that is not before the key replaces the separator found above it, so the
    // candidate ends as the first such item in key order; an empty tree leaves no candidate.
    if (i < p.count()) candidate = p.key(i);
    if (child == 0) break;
    off = child;
  }
  return candidate != nullptr && order_.TextVsItem(text, candidate) == 0;
}

void ImageTree::DescendFrom(const uint8_t* text, uint32_t recno, Path& path, int depth) const {
  uint32_t off = path.page[depth];
  for (; depth + 1 < height_; ++depth) {
    Page p(At(off), g_);
    const int pos = InsertPos(p, text, recno);
    path.page[depth] = off;
    path.pos[depth] = pos;
    off = p.child(pos);
  }
  path.page[depth] = off;
  path.depth = depth;
  path.splits = splits_;
  const uint8_t* leaf = At(off);
  // The leaf is about to be written, so its 1024 bytes are prefetched for writing in 64-byte
  // lines.
  for (uint32_t line = 0; line < kPageSize; line += 64) __builtin_prefetch(leaf + line, 1);
}

bool ImageTree::Current(const Path& path) const {
  if (path.splits == splits_) return true;
  // A new root changes the height. A split stamps the split page with the new counter, and
  // InsertAlong stamps each parent that takes a separator.
  if (path.depth + 1 != height_) return false;
  for (int d = 0; d <= path.depth; ++d)
    if (*Stamp(path.page[d]) > path.splits) return false;
  return true;
}

void ImageTree::DescendAscending(const uint8_t* text, uint32_t recno, Path& path) {
  int depth = 0;
  // Levels are kept from the top while the new item does not sort after the separator at the
  // cached position; at pos == count the child is the right-most one and has no bound. Ascending
  // input needs only this upper check. The first level where the item sorts after is searched
  // again from its cached page.
  if (plain_ && have_last_ && Current(last_)) {
    const uint32_t over = uint32_t(order_.key_size);
    for (; depth < last_.depth; ++depth) {
      Page p(At(last_.page[depth]), g_);
      const int pos = last_.pos[depth];
      if (pos < p.count()) {
        int c = TXBSorterAbstract::CompareTextKeys(text, p.key(pos), over);
        if (order_.desc) c = -c;
        if (c > 0 || (c == 0 && p.recno(pos) < recno)) break;
      }
      path.page[depth] = last_.page[depth];
      path.pos[depth] = pos;
    }
    path.page[depth] = last_.page[depth];
  } else {
    path.page[0] = root_;
  }
  DescendFrom(text, recno, path, depth);
  last_.depth = path.depth;
  last_.splits = path.splits;
  for (int d = 0; d <= path.depth; ++d) {
    last_.page[d] = path.page[d];
    last_.pos[d] = path.pos[d];
  }
  have_last_ = true;
}

void ImageTree::AddItem(uint32_t recno, const uint8_t* stored) {
  uint8_t text[kMaxKeySize + 1];
  ToText(stored, text);
  Path path;
  Descend(text, recno, path);
  InsertAlong(path, recno, stored, text);
}

void ImageTree::InsertAlong(const Path& path, uint32_t recno, const uint8_t* stored,
                            const uint8_t* text) {
  // The split a level reports and the split of its parent alternate between two records, so Place
  // never writes its result over the separator it is placing.
  Split ups[2];
  int which = 0;
  {
    const uint32_t off = path.page[path.depth];
    Page leaf(At(off), g_);
    Place(leaf, off, InsertPos(leaf, text, recno), 0, recno, stored, 0, ups[which]);
  }
  // Each parent that takes a separator is stamped with the current counter, so paths taken before
  // the split and passing through it stop being current.
  for (int depth = path.depth - 1; depth >= 0 && ups[which].happened; --depth) {
    const Split& below = ups[which];
    which ^= 1;
    *Stamp(path.page[depth]) = splits_;
    Page p(At(path.page[depth]), g_);
    Place(p, path.page[depth], path.pos[depth], below.left, below.recno, below.key.data(),
          below.right, ups[which]);
  }
  const Split& up = ups[which];
  if (!up.happened) return;
  // The split reached the root: a new root holds one separator, with the left page as its first
  // child and the right page in the right-most slot.
  const uint32_t root = AddNewPage();
  Page p(At(root), g_);
  p.set_count(1);
  p.SetItem(0, up.left, up.recno, up.key.data());
  p.set_child(1, up.right);
  p.ClearRightmostItem();
  root_ = root;
  if (++height_ > Tree::kMaxDepth) {
    throw Exception("TXBNTXIndex: Index file \"" + file_name_ + "\" is too deep");
  }
}

void ImageTree::Place(Page& p, uint32_t off, int pos, uint32_t child, uint32_t recno,
                      const uint8_t* key, uint32_t right, Split& up) {
  auto put = [&](Page& page, int at) {
    OpenSlot(page, at);
    page.SetItem(at, child, recno, key);
    // In an inner page the slot that moved to at + 1 held the child that split; it now points to
    // the right half, while the new separator keeps the left one.
    if (child != 0) page.set_child(at + 1, right);
  };
  if (p.count() < g_.max_item) {
    put(p, pos);
    up.happened = false;
    return;
  }
  // Split: the new page takes a copy of the full page, each keeps half.
  *Stamp(off) = ++splits_;
  // The new page starts as a byte copy of the full page, so both halves begin with the same items,
  // and DivideFullPage shares them out around pos.
  const uint32_t noff = AddNewPage();
  std::memcpy(At(noff), p.bytes(), kPageSize);
  Page n(At(noff), g_);
  up.left = off;
  up.right = noff;
  DivideFullPage(p, n, g_, pos, put, up);
}

void ImageTree::WriteOut(TProxyStream& out, TXBDBFCrypt* crypt) {
  const bool encrypt = crypt != nullptr && crypt->GetActive();
  std::vector<uint8_t> scratch;
  if (encrypt) scratch.resize(size_t(kWritePages) * kPageSize);
  for (uint32_t off = kPageSize; off < eof_;) {
    // An eof_ of 1024 + 1500 pages gives one write of 1024 pages at offset 1024 and then one of
    // 476 pages.
    const uint32_t pages = std::min<uint32_t>(kWritePages, (eof_ - off) / kPageSize);
    const size_t bytes = size_t(pages) * kPageSize;
    const uint8_t* data = At(off);
    // Encryption runs on a copy, page by page with each page's file offset as context, so the
    // in-memory image stays plain.
    if (encrypt) {
      std::memcpy(scratch.data(), data, bytes);
      for (uint32_t i = 0; i < pages; ++i)
        crypt->Encrypt(off + i * kPageSize, scratch.data() + size_t(i) * kPageSize,
                       int32_t(kPageSize));
      data = scratch.data();
    }
    xb::WritePositioned(out, off, data, int64_t(bytes));
    off += pages * kPageSize;
  }
}

}  // namespace ntx
