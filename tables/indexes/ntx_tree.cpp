#include "tables/indexes/ntx_tree.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "platform/sys/exceptions.h"
#include "tables/format/proxy_stream.h"

namespace ntx {

// --- key order -------------------------------------------------------------------------

namespace {

inline __attribute__((always_inline)) int ByteCompare(const uint8_t* a, const uint8_t* b,
                                                      uint32_t len) {
  // Eight bytes at a time while they are equal and none is NUL; the bytes
  // from the first difference or NUL on decide as below.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y || ((x - kOnes) & ~x & kHighs) != 0) break;
  }
  for (; i < len; ++i) {
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    if (a[i] == 0) return 0;
  }
  return 0;
}

uint32_t KeyLength(const uint8_t* k, uint32_t len) {
  const void* nul = std::memchr(k, 0, len);
  return nul ? uint32_t(static_cast<const uint8_t*>(nul) - k) : len;
}

}  // namespace

int KeyOrder::CompareKeys(const uint8_t* k1, const uint8_t* k2, uint32_t len) const {
  if (on_compare)
    return on_compare(reinterpret_cast<const char*>(k1), reinterpret_cast<const char*>(k2), len);
  if (weights == nullptr) return ByteCompare(k1, k2, len);
  // Collated: both keys in OEM up to their NUL, compared by weight; a key
  // that ends early gives a NUL byte at its end.
  uint8_t a[kMaxKeySize + 1] = {}, b[kMaxKeySize + 1] = {};
  len = std::min<uint32_t>(len, kMaxKeySize);
  uint32_t la = KeyLength(k1, len), lb = KeyLength(k2, len);
  std::memcpy(a, k1, la);
  std::memcpy(b, k2, lb);
  if (translate) {
    translate(reinterpret_cast<const char*>(a), reinterpret_cast<char*>(a), int(la), true);
    translate(reinterpret_cast<const char*>(b), reinterpret_cast<char*>(b), int(lb), true);
  }
  for (uint32_t i = 0; i < len; ++i) {
    int d = int(weights[a[i]]) - int(weights[b[i]]);
    if (d != 0) return d;
    if (i >= la || i >= lb) return 0;
  }
  return 0;
}

void KeyOrder::ToText(const uint8_t* stored, uint8_t* text) const {
  std::memcpy(text, stored, size_t(key_size));
  if (Translating())
    translate(reinterpret_cast<const char*>(text), reinterpret_cast<char*>(text),
              int(KeyLength(text, uint32_t(key_size))), false);
}

void KeyOrder::ToStored(const uint8_t* text, uint8_t* stored) const {
  std::memcpy(stored, text, size_t(key_size));
  if (Translating())
    translate(reinterpret_cast<const char*>(stored), reinterpret_cast<char*>(stored),
              int(KeyLength(stored, uint32_t(key_size))), true);
}

int KeyOrder::TextVsItem(const uint8_t* text, const uint8_t* stored, uint32_t len) const {
  if (len == 0 || len > uint32_t(key_size)) len = uint32_t(key_size);
  int c;
  if (Translating()) {
    uint8_t t[kMaxKeySize + 1];
    ToText(stored, t);
    c = CompareKeys(text, t, len);
  } else {
    c = CompareKeys(text, stored, len);
  }
  return desc ? -c : c;
}

KeyBuffer PadKey(const std::string& key, int key_size) {
  KeyBuffer k{};
  std::memcpy(k.data(), key.data(), std::min<size_t>(key.size(), size_t(key_size)));
  return k;
}

// --- pages -----------------------------------------------------------------------------

Tree::Tree(Header& header, TXBNTXBuffers& cache, KeyOrder& order)
    : header_(header), cache_(cache), order_(order) {}

void Tree::Corrupt(uint32_t off, const std::string& what) const {
  throw Exception("TXBNTXIndex: Index file \"" + file_name + "\" is damaged at page " +
                  std::to_string(off) + " (" + what + ")");
}

void Tree::Path::Overflow() {
  throw Exception("TXBNTXIndex: a tree path of more than " + std::to_string(kCapacity) + " levels");
}

void Tree::TooDeep(uint32_t off) const {
  Corrupt(off, "tree deeper than " + std::to_string(kMaxDepth));
}

void Tree::Visit(uint32_t off) {
  if (++visits_ > uint64_t(eof / kPageSize) + 1) Corrupt(off, "page reached twice");
}

PagePin Tree::Pin(uint32_t off, bool read) {
  if (off < kPageSize || off % kPageSize != 0) Corrupt(off, "page offset");
  if (uint64_t(off) + kPageSize > eof) {
    // Another writer may have grown the file since it was opened.
    int64_t size = stream->GetSize();
    if (size > 0 && uint64_t(size) > eof)
      eof = uint32_t(std::min<int64_t>(size, UINT32_MAX) / kPageSize * kPageSize);
    if (uint64_t(off) + kPageSize > eof) Corrupt(off, "page past the end of the file");
  }
  uint8_t* bytes = nullptr;
  TXBNTXNode* node = cache_.GetNTXBuffer(*stream, off, read, &bytes);
  PagePin pin(&cache_, node, bytes);
  if (!read) {
    cache_.SetChecked(node);
  } else if (!node->checked) {
    if (!Page(bytes, g).Check()) Corrupt(off, "page layout");
    cache_.SetChecked(node);
  }
  if (change_.open) NoteBefore(off, node, bytes, !read);
  return pin;
}

// --- taking a change back --------------------------------------------------------------

void Tree::BeginChange() {
  if (change_.open) return;
  change_.open = true;
  change_.pages.clear();
  std::memcpy(change_.header, header_.bytes(), kChangingHeaderBytes);
  change_.eof = eof;
  change_.writes = cache_.writes();
}

void Tree::NoteBefore(uint32_t off, const TXBNTXNode* node, const uint8_t* bytes, bool fresh) {
  for (const Before& b : change_.pages)
    if (b.off == off) return;
  Before& b = change_.pages.emplace_back();
  b.off = off;
  b.dirty = node->dirty;
  b.fresh = fresh;
  if (!fresh) std::memcpy(b.bytes.data(), bytes, kPageSize);
}

bool Tree::TakeBackChange() {
  change_left_ = false;
  if (!change_.open) return true;
  change_.open = false;
  bool clean = true;
  for (const Before& b : change_.pages) {
    try {
      if (b.fresh) {
        // Past the end of the file as it was: never written now, and made
        // afresh when the file grows there again.
        Pin(b.off, false).node()->dirty = false;
        continue;
      }
      PagePin pin = Pin(b.off);
      std::memcpy(pin.page(), b.bytes.data(), kPageSize);
      // Pages a recycled block wrote since the change began go back to the
      // file too. The pages put back before may have recycled blocks as
      // well (a small cache), writing a changed page still to come: the
      // writes are counted again for each page, after its own pin.
      const bool written = cache_.writes() != change_.writes;
      pin.node()->dirty = b.dirty || written;
      clean = clean && !pin.node()->dirty;
    } catch (const Exception&) {
      // A page that cannot be had again was not changed in the cache, but
      // the cache may have written it, changed, to make room before.
      if (!b.fresh && cache_.writes() != change_.writes) change_left_ = true;
    }
  }
  std::memcpy(header_.bytes(), change_.header, kChangingHeaderBytes);
  eof = change_.eof;
  change_.pages.clear();
  return clean;
}

const uint8_t* Tree::Read(uint32_t off) {
  if (off >= kPageSize && off % kPageSize == 0 && uint64_t(off) + kPageSize <= eof)
    if (const uint8_t* bytes = cache_.Peek(off)) return bytes;
  PagePin pin = Pin(off);
  const uint8_t* bytes = pin.page();
  if (Page(pin.page(), g).count() > 0 && !Page(pin.page(), g).leaf()) cache_.Keep(off, bytes);
  // Unpinned here, the page stays where it is until the cache is used again.
  return bytes;
}

inline const uint8_t* Tree::ReadQuick(uint32_t off) {
  if (off >= kPageSize && off % kPageSize == 0 && uint64_t(off) + kPageSize <= eof)
    if (const uint8_t* bytes = cache_.PeekImage(off)) return bytes;
  return Read(off);
}

uint32_t Tree::AddNewPage() {
  uint32_t head = header_.free_head();
  if (head != 0) {
    PagePin pin = Pin(head);
    Page p(pin.page(), g);
    uint32_t next = p.child(0);
    if (p.count() != 0 || next == head) Corrupt(head, "free-page list");
    if (next != 0 && (next % kPageSize != 0 || next < kPageSize)) Corrupt(head, "free-page link");
    header_.set_free_head(next);
    p.set_child(0, 0);
    pin.MarkDirty();
    return head;
  }
  uint32_t off = eof;
  if (uint64_t(off) + kPageSize > UINT32_MAX)
    throw Exception("TXBNTXIndex: Index file \"" + file_name + "\" is full");
  eof += kPageSize;
  PagePin pin = Pin(off, false);
  Page(pin.page(), g).InitFresh();
  pin.MarkDirty();
  return off;
}

// The checks AddNewPage makes, for the next `count` pages it would take:
// sound pages of the free list, then room at the end of the file.
void Tree::CheckNewPages(int count) {
  uint32_t head = header_.free_head();
  for (; count > 0 && head != 0; --count) {
    PagePin pin = Pin(head);
    Page p(pin.page(), g);
    const uint32_t next = p.child(0);
    if (p.count() != 0 || next == head) Corrupt(head, "free-page list");
    if (next != 0 && (next % kPageSize != 0 || next < kPageSize)) Corrupt(head, "free-page link");
    head = next;
  }
  if (count > 0 && uint64_t(eof) + uint64_t(count) * kPageSize > UINT32_MAX)
    throw Exception("TXBNTXIndex: Index file \"" + file_name + "\" is full");
}

void Tree::FreePage(Page& p, uint32_t off) {
  p.set_count(0);
  p.set_child(0, header_.free_head());
  cache_.MarkDirty(off);
  header_.set_free_head(off);
}

void Tree::AddFreePage(uint32_t off) {
  PagePin pin = Pin(off);
  Page p(pin.page(), g);
  FreePage(p, off);
}

void Tree::CheckFreeList() {
  std::set<uint32_t> seen;
  for (uint32_t off = header_.free_head(); off != 0;) {
    if (!seen.insert(off).second) Corrupt(off, "free-page list loops");
    PagePin pin = Pin(off);
    Page p(pin.page(), g);
    if (p.count() != 0) Corrupt(off, "free page in use");
    off = p.child(0);
  }
}

// --- insertion -------------------------------------------------------------------------

// Position of a new item: the first stored item that sorts after it (equal
// keys: after the new item when its record number is equal or larger).
int Tree::InsertPos(const Page& p, const uint8_t* text, uint32_t recno) const {
  const bool plain = order_.Plain();
  const uint32_t over = uint32_t(order_.key_size);
  auto after = [&](int i) {  // the new item sorts after item i
    int c;
    if (plain) {
      c = ByteCompare(text, p.key(i), over);
      if (order_.desc) c = -c;
    } else {
      c = order_.TextVsItem(text, p.key(i), 0);
    }
    return c > 0 || (c == 0 && p.recno(i) < recno);
  };
  int n = p.count();
  if (n == 0 || !after(0)) return 0;
  int lo = 0, hi = n;
  while (hi - lo >= 2) {
    int mid = (lo + hi) / 2;
    if (after(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

void Tree::AddItem(uint32_t recno, const uint8_t* stored) {
  uint8_t text[kMaxKeySize + 1];
  order_.ToText(stored, text);
  Split up;
  if (order_.on_compare)
    InsertInto(header_.root(), stored, text, recno, 0, 0, up);
  else
    InsertFromLeaf(stored, text, recno, up);
  if (!up.happened) return;
  uint32_t root = AddNewPage();
  PagePin pin = Pin(root);
  Page p(pin.page(), g);
  p.set_count(1);
  p.SetItem(0, up.left, up.recno, up.key.data());
  p.set_child(1, up.right);
  p.ClearRightmostItem();
  pin.MarkDirty();
  header_.set_root(root);
}

void Tree::InsertFromLeaf(const uint8_t* stored, const uint8_t* text, uint32_t recno, Split& up) {
  // The way down: each page read, not held (a limited cache takes the pages
  // above the leaves from its kept copies while their blocks are out), its
  // slot for the new item noted.
  struct Step {
    uint32_t off;
    int pos;
  };
  Step steps[kMaxDepth + 1];
  int depth = 0, full = 0;
  uint32_t off = header_.root();
  for (;;) {
    CheckDepth(size_t(depth), off);
    const Page p(const_cast<uint8_t*>(Read(off)), g);
    const int pos = InsertPos(p, text, recno);
    const uint32_t child = p.child(pos);
    full = p.count() >= g.max_item ? full + 1 : 0;
    if (child == 0) break;
    steps[depth++] = {off, pos};
    off = child;
  }
  // The leaf changes: held now. Nothing has changed since it was read.
  {
    PagePin pin = Pin(off);
    Page p(pin.page(), g);
    const int pages = full + (full == depth + 1 ? 1 : 0);
    if (pages > 1) CheckNewPages(pages);
    Place(pin, p, InsertPos(p, text, recno), 0, recno, stored, 0, up);
  }
  // A split goes up: each page it reaches is held when it changes, its
  // slot as it was found on the way down (only pages taken from the free
  // list changed since).
  while (up.happened && depth > 0) {
    const Step& at = steps[--depth];
    PagePin pin = Pin(at.off);
    Page p(pin.page(), g);
    const Split below = up;
    up = Split{};
    Place(pin, p, at.pos, below.left, below.recno, below.key.data(), below.right, up);
  }
}

void Tree::InsertInto(uint32_t off, const uint8_t* stored, const uint8_t* text, uint32_t recno,
                      int depth, int full_above, Split& up) {
  CheckDepth(size_t(depth), off);
  PagePin pin = Pin(off);
  Page p(pin.page(), g);
  int pos = InsertPos(p, text, recno);
  uint32_t child = p.child(pos);
  const int full = p.count() >= g.max_item ? full_above + 1 : 0;
  if (child == 0) {
    // The leaf and the full pages right above it split, and a new root
    // comes when they reach the root: the pages they take are checked
    // before the first page changes, so that a damaged free list refuses
    // the insertion whole and not half way up the tree. (A single new page
    // is taken before anything changes anyway.)
    const int pages = full + (full == depth + 1 ? 1 : 0);
    if (pages > 1) CheckNewPages(pages);
    Place(pin, p, pos, 0, recno, stored, 0, up);
    return;
  }
  Split below;
  InsertInto(child, stored, text, recno, depth + 1, full, below);
  if (!below.happened) return;
  Place(pin, p, pos, below.left, below.recno, below.key.data(), below.right, up);
}

void Tree::Place(PagePin& pin, Page& p, int pos, uint32_t child, uint32_t recno, const uint8_t* key,
                 uint32_t right, Split& up) {
  auto put = [&](Page& page, int at) {
    page.OpenSlot(at);
    page.SetItem(at, child, recno, key);
    if (child != 0) page.set_child(at + 1, right);
  };
  pin.MarkDirty();
  if (p.count() < g.max_item) {
    put(p, pos);
    up.happened = false;
    return;
  }
  // Split: the new page takes a copy of the full page, each keeps half.
  uint32_t noff = AddNewPage();
  PagePin npin = Pin(noff);
  std::memcpy(npin.page(), p.bytes(), kPageSize);
  Page n(npin.page(), g);
  npin.MarkDirty();
  up.left = pin.offset();
  up.right = noff;
  DivideFullPage(p, n, g, pos, put, up);
}

// --- deletion --------------------------------------------------------------------------

int Tree::LowerBound(const Page& p, const uint8_t* text, uint32_t len, uint32_t recno,
                     bool upper) const {
  // First item not before the key (upper: first item after it). Plain keys
  // are compared here directly, the others through the key order.
  const bool plain = order_.Plain();
  const uint32_t over = len == 0 || len > uint32_t(order_.key_size) ? order_.key_size : len;
  const bool desc = order_.desc;
  if (plain && recno == 0 && over >= 8 && std::memchr(text, 0, over) == nullptr) {
    // A key without NUL bytes compares like memcmp (the stored key's NUL
    // differs from the key's byte there), so the first eight bytes of each
    // key decide as one big-endian number unless they are equal. The items
    // before the key are counted, every item's number read independently
    // of the others: a page's items then wait for memory side by side, not
    // one after the other as the steps of a halving search do, and no
    // branch depends on a comparison.
    const uint64_t head = __builtin_bswap64(xb::LoadLE64(text));
    const int n = p.count();
    int before = 0;
    bool tie = false;
    for (int i = 0; i < n; ++i) {
      const uint64_t k = __builtin_bswap64(xb::LoadLE64(p.key(i)));
      before += desc ? int(k > head) : int(k < head);
      tie |= k == head;
    }
    if (__builtin_expect(!tie, 1)) return before;
    // Items whose first eight bytes equal the key's: the rest decides.
    const uint32_t rest = over - 8;
    for (int i = 0; i < n; ++i) {
      const uint8_t* key = p.key(i);
      if (__builtin_bswap64(xb::LoadLE64(key)) != head) continue;
      int c = rest == 0 ? 0 : std::memcmp(text + 8, key + 8, rest);
      if (desc) c = -c;
      before += int(upper ? c >= 0 : c > 0);
    }
    return before;
  }
  auto before = [&](int i) {
    int c;
    if (plain) {
      c = ByteCompare(text, p.key(i), over);
      if (desc) c = -c;
    } else {
      c = order_.TextVsItem(text, p.key(i), len);
    }
    if (c == 0 && recno != 0) c = p.recno(i) < recno ? 1 : (p.recno(i) > recno ? -1 : 0);
    return upper ? c >= 0 : c > 0;
  };
  int lo = 0, hi = p.count();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool Tree::DeleteItem(const uint8_t* text, uint32_t recno) {
  uint32_t root = header_.root();
  StartVisits();
  if (!DeleteFrom(root, text, recno, 0)) return false;
  if (delete_style == DeleteStyle::kApolloHalcyon) return true;
  // A root left without keys hands its place to its only child.
  PagePin pin = Pin(root);
  Page p(pin.page(), g);
  if (p.count() == 0 && p.child(0) != 0) {
    header_.set_root(p.child(0));
    FreePage(p, root);
  }
  return true;
}

// Both deletion styles search alike: items before the key are skipped; for
// every other item its subtree is searched first, then the item itself; the
// right-most subtree last. They differ in what follows a removal below
// (rebalancing, or dropping an emptied page) and in how an inner item is
// replaced.
bool Tree::DeleteFrom(uint32_t off, const uint8_t* text, uint32_t recno, int depth) {
  CheckDepth(size_t(depth), off);
  Visit(off);
  PagePin pin = Pin(off);
  Page p(pin.page(), g);
  const bool balanced = delete_style == DeleteStyle::kClipper;
  auto after_child = [&](int pos) {
    if (balanced)
      Rebalance(p, pos);
    else
      DropIfEmpty(p, pos);
    pin.MarkDirty();
  };
  const int n = p.count();
  for (int i = LowerBound(p, text, 0, 0, false); i < n; ++i) {
    int c = order_.TextVsItem(text, p.key(i));
    uint32_t child = p.child(i);
    if (child != 0 && DeleteFrom(child, text, recno, depth + 1)) {
      after_child(i);
      return true;
    }
    if (c == 0 && p.recno(i) == recno) {
      pin.MarkDirty();
      if (child == 0)
        p.CloseSlot(i);
      else if (balanced)
        ReplaceByPredecessor(p, i, depth);
      else
        TakePredecessor(p, i, depth);
      return true;
    }
    if (c < 0) return false;  // past the key: it is not in the tree
  }
  uint32_t right = p.child(n);
  if (right != 0 && DeleteFrom(right, text, recno, depth + 1)) {
    after_child(n);
    return true;
  }
  return false;
}

// The page that holds the predecessor of inner item `i` of `p`: down from the
// item's child through the right-most slots to a page whose right-most slot
// has no child. `trail` receives the pages passed on the way.
uint32_t Tree::PredecessorPage(const Page& p, int i, int depth, std::vector<Frame>* trail) {
  uint32_t at = p.child(i);
  for (int d = depth + 1;; ++d) {
    CheckDepth(size_t(d), at);
    PagePin q = Pin(at);
    Page qp(q.page(), g);
    uint32_t next = qp.child(qp.count());
    if (next == 0) {
      if (qp.count() == 0) Corrupt(at, "empty page inside the tree");
      return at;
    }
    if (trail != nullptr) trail->push_back({at, qp.count()});
    at = next;
  }
}

// Balanced: the predecessor's key and record number replace the item's, the
// predecessor is deleted below, and the item's child is rebalanced.
void Tree::ReplaceByPredecessor(Page& p, int i, int depth) {
  const uint32_t child = p.child(i);
  KeyBuffer pred{};
  uint32_t pred_recno = 0;
  {
    const uint32_t at = PredecessorPage(p, i, depth, nullptr);
    PagePin q = Pin(at);
    Page qp(q.page(), g);
    std::memcpy(pred.data(), qp.key(qp.count() - 1), g.key_size);
    pred_recno = qp.recno(qp.count() - 1);
  }
  std::memcpy(p.key(i), pred.data(), g.key_size);
  p.set_recno(i, pred_recno);
  uint8_t pred_text[kMaxKeySize + 1];
  order_.ToText(pred.data(), pred_text);
  if (!DeleteFrom(child, pred_text, pred_recno, depth + 1)) Corrupt(child, "predecessor not found");
  Rebalance(p, i);
}

// Merges the page right of separator `sep` of `P` into the page left of it:
// the separator comes down into the left page's right-most slot, then all
// slots of the right page follow; the right page goes to the free list.
void Tree::Merge(Page& P, int sep, Page& left, uint32_t left_off, Page& right, uint32_t right_off) {
  const int lc = left.count();
  left.set_recno(lc, P.recno(sep));
  std::memcpy(left.key(lc), P.key(sep), g.key_size);
  left.set_count(lc + 1);
  P.set_child(sep + 1, left_off);
  P.CloseSlot(sep);
  const int rc = right.count();
  for (int j = 0; j <= rc; ++j) left.CopySlot(left.count() + j, right, j);
  left.set_count(left.count() + rc);
  left.ClearRightmostItem();
  FreePage(right, right_off);
}

// Brings the child at `pos` of `parent` back to half_page keys by merging
// with or borrowing from a sibling (the left one first).
void Tree::Rebalance(Page& P, int pos) {
  const int half = g.half_page;
  const uint32_t c_off = P.child(pos);
  PagePin cpin = Pin(c_off);
  Page C(cpin.page(), g);
  if (C.count() >= half) return;
  cpin.MarkDirty();
  if (pos > 0 && P.child(pos - 1) != 0) {
    const uint32_t l_off = P.child(pos - 1);
    PagePin lpin = Pin(l_off);
    Page L(lpin.page(), g);
    lpin.MarkDirty();
    const int lc = L.count();
    if (lc <= half) {
      Merge(P, pos - 1, L, l_off, C, c_off);
      return;
    }
    const int k = (lc - half + 1) / 2;
    const int nl = lc - k;
    const int cc = C.count();
    C.Rotate(0, cc + k, k);
    C.set_count(cc + k);
    C.set_child(k - 1, L.child(lc));
    C.set_recno(k - 1, P.recno(pos - 1));
    std::memcpy(C.key(k - 1), P.key(pos - 1), g.key_size);
    for (int j = 0; j <= k - 2; ++j) C.CopySlot(j, L, nl + 1 + j);
    P.set_recno(pos - 1, L.recno(nl));
    std::memcpy(P.key(pos - 1), L.key(nl), g.key_size);
    L.set_count(nl);
    L.ClearRightmostItem();
    return;
  }
  if (pos < P.count() && P.child(pos + 1) != 0) {
    const uint32_t r_off = P.child(pos + 1);
    PagePin rpin = Pin(r_off);
    Page R(rpin.page(), g);
    rpin.MarkDirty();
    const int rc = R.count();
    const int cc = C.count();
    if (rc <= half) {
      Merge(P, pos, C, c_off, R, r_off);
      return;
    }
    const int k = (rc - half + 1) / 2;
    C.set_recno(cc, P.recno(pos));
    std::memcpy(C.key(cc), P.key(pos), g.key_size);
    P.set_recno(pos, R.recno(k - 1));
    std::memcpy(P.key(pos), R.key(k - 1), g.key_size);
    for (int j = 0; j <= k - 2; ++j) C.CopySlot(cc + 1 + j, R, j);
    C.set_child(cc + k, R.child(k - 1));
    C.set_count(cc + k);
    C.ClearRightmostItem();
    R.Rotate(0, rc, -k);
    R.set_count(rc - k);
  }
}

// An emptied page below `parent` at `pos` leaves the tree.
void Tree::DropIfEmpty(Page& parent, int pos) {
  uint32_t c_off = parent.child(pos);
  if (c_off == 0) return;
  PagePin pin = Pin(c_off);
  Page c(pin.page(), g);
  if (c.count() != 0 || c.child(0) != 0) return;
  parent.set_child(pos, 0);
  FreePage(c, c_off);
}

// Without rebalancing: the greatest item below takes the item's place and
// leaves its page; pages emptied on the way leave the tree, lowest first.
void Tree::TakePredecessor(Page& p, int i, int depth) {
  std::vector<Frame> trail;
  const uint32_t at = PredecessorPage(p, i, depth, &trail);
  {
    PagePin q = Pin(at);
    Page qp(q.page(), g);
    const int last = qp.count() - 1;
    std::memcpy(p.key(i), qp.key(last), g.key_size);
    p.set_recno(i, qp.recno(last));
    qp.set_count(last);
    qp.ClearRightmostItem();
    q.MarkDirty();
  }
  for (size_t t = trail.size(); t-- > 0;) {
    PagePin q = Pin(trail[t].off);
    Page qp(q.page(), g);
    DropIfEmpty(qp, trail[t].pos);
    q.MarkDirty();
  }
  DropIfEmpty(p, i);
}

bool Tree::LastItem(KeyBuffer& stored, uint32_t& recno) {
  Path path;
  if (!WalkLast(path)) return false;
  ItemAt(path, &stored, &recno);
  return true;
}

// --- walks -----------------------------------------------------------------------------
//
// A walk keeps the path from the root: every frame but the last names the
// child slot taken, the last the item reached. Within a page the walk visits
// child 0, item 0, child 1, item 1, ..., child count; state 2j stands for
// child j and 2j + 1 for item j. Empty branches (child 0) are skipped.

void Tree::ItemAt(const Path& path, KeyBuffer* stored, uint32_t* recno) {
  const Frame& f = path.back();
  Page p(const_cast<uint8_t*>(ReadQuick(f.off)), g);
  if (f.pos >= p.count()) Corrupt(f.off, "item position");
  if (stored != nullptr) {
    *stored = KeyBuffer{};
    std::memcpy(stored->data(), p.key(f.pos), g.key_size);
  }
  if (recno != nullptr) *recno = p.recno(f.pos);
}

// Visits the states of page `off` from `state` on, upwards or downwards,
// going down into every child met and back up into the parents when a page
// is done; stops at the first item.
bool Tree::Walk(Path& path, uint32_t off, int state, bool forward) {
  const int step = forward ? 1 : -1;
  const int page_start = forward ? 0 : INT_MAX;
  for (;;) {
    CheckDepth(path.size(), off);
    Page p(const_cast<uint8_t*>(ReadQuick(off)), g);
    const int n = p.count();
    if (state > 2 * n && !forward) state = 2 * n;
    bool down = false;
    for (; forward ? state <= 2 * n : state >= 0; state += step) {
      int j = state / 2;
      if (state % 2 == 0) {
        uint32_t c = p.child(j);
        if (c != 0) {
          path.push_back({off, j});
          off = c;
          state = page_start;
          down = true;
          break;
        }
      } else {
        path.push_back({off, j});
        return true;
      }
    }
    if (down) continue;
    if (path.empty()) return false;
    Frame up = path.back();
    path.pop_back();
    off = up.off;
    state = 2 * up.pos + step;
  }
}

bool Tree::WalkForward(Path& path, uint32_t off, int state) { return Walk(path, off, state, true); }

bool Tree::WalkBackward(Path& path, uint32_t off, int state) {
  return Walk(path, off, state, false);
}

bool Tree::WalkFirst(Path& path) {
  path.clear();
  return WalkForward(path, header_.root(), 0);
}

bool Tree::WalkLast(Path& path) {
  path.clear();
  return WalkBackward(path, header_.root(), INT_MAX);
}

bool Tree::StepForward(Path& path) {
  Frame top = path.back();
  path.pop_back();
  return WalkForward(path, top.off, 2 * top.pos + 2);
}

bool Tree::StepBackward(Path& path) {
  Frame top = path.back();
  path.pop_back();
  return WalkBackward(path, top.off, 2 * top.pos);
}

// The items not before `text` in key order, through the run of keys equal
// to it: an item equal to (text, recno) is `found`, the first of them ends
// the search, or with `last` each one replaces the one before. False once
// the search is over.
bool Tree::LocateInOrder(Path& path, Path& found, uint32_t off, const uint8_t* text, uint32_t recno,
                         bool last, int depth) {
  CheckDepth(size_t(depth), off);
  Visit(off);
  PagePin pin = Pin(off);
  Page p(pin.page(), g);
  const int n = p.count();
  for (int i = LowerBound(p, text, 0, 0, false); i <= n; ++i) {
    if (uint32_t child = p.child(i); child != 0) {
      path.push_back({off, i});
      const bool on = LocateInOrder(path, found, child, text, recno, last, depth + 1);
      path.pop_back();
      if (!on) return false;
    }
    if (i == n) break;
    const int c = order_.TextVsItem(text, p.key(i));
    if (c < 0) return false;
    if (c == 0 && p.recno(i) == recno) {
      found = path;
      found.push_back({off, i});
      if (!last) return false;
    }
  }
  return true;
}

bool Tree::Locate(Path& path, const uint8_t* text, uint32_t recno, Which which) {
  path.clear();
  StartVisits();
  Path walk;
  LocateInOrder(walk, path, header_.root(), text, recno, which == Which::kLast, 0);
  return !path.empty();
}

namespace {

// A search key without NUL bytes over plain byte order compares like memcmp
// (a stored key's NUL differs from the key's byte there). Of 8 to 16 bytes,
// a key then compares as one 128-bit big-endian number made of its first
// eight bytes and its last eight (which overlap the first when shorter: they
// are compared only when the first eight are equal).
inline unsigned __int128 KeyNumber(const uint8_t* k, uint32_t over) {
  const uint64_t head = __builtin_bswap64(xb::LoadLE64(k));
  const uint64_t tail = __builtin_bswap64(xb::LoadLE64(k + over - 8));
  return (static_cast<unsigned __int128>(head) << 64) | tail;
}

// No NUL among the first `over` (8 to 16) bytes.
inline bool WithoutNul(const uint8_t* k, uint32_t over) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t a = xb::LoadLE64(k), b = xb::LoadLE64(k + over - 8);
  return ((((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs) == 0;
}

// The first item not before the probe `x` (kUpper: the first item after it)
// on a page of n items. The items are read through the page's offsets, so
// each look at an item waits for two loads; the search therefore narrows
// four ways at a time, its three looks of a round independent of each other,
// and takes each round's outcome without a branch. On a sound page the items
// are in order and this is their lower bound; on any page the answer lies in
// 0..n.
template <bool kSwap, bool kUpper>
inline int PlainBound(const uint8_t* page, int n, unsigned __int128 x, uint32_t over) {
  // before(i): item i sorts before the probe (kUpper: not after it); kSwap
  // turns the comparison round for the descending order and for kUpper.
  auto before = [&](int i) {
    const unsigned __int128 k = KeyNumber(page + xb::LoadLE16(page + 2 + 2 * i) + 8, over);
    return int((kSwap ? x < k : k < x) != kUpper);
  };
  // The answer lies in base..base + n.
  if (n == 0) return 0;
  int base = 0;
  while (n >= 4) {
    const int s = n >> 2;
    const int c = before(base + s - 1) + before(base + 2 * s - 1) + before(base + 3 * s - 1);
    base += c * s;
    // n - 3s when all three items were before, else s (without a branch).
    n = s + ((n - 4 * s) & -int(c == 3));
  }
  const int last = base + n - 1;
  return base + before(base) + (before(std::min(base + 1, last)) & int(n > 1)) +
         (before(std::min(base + 2, last)) & int(n > 2));
}

// The directory of an inner page (kept by the cache, see NewDirectory):
//   the first eight bytes of each item as one big-endian number, from 0,
//   zero after the last item up to a multiple of eight numbers;
//   for each of the n + 1 children, after them, its offset and the cache's
//   slot number + 1 of the directory a search last found for it (0: none),
//   which is the child's still where the cache says the slot belongs to
//   the child's page;
//   the item count n, after those;
//   a word that is not 0 where the last search through the page found a
//   leaf below it (a search then goes to the children's pages directly,
//   without asking for their directories, which leaves never have).
// A search compares its key's first eight bytes with the numbers in a few
// lines read one after the other, instead of reading each item of the page
// through its offset, and takes the child from the directory too. An item
// whose first eight bytes equal the key's is decided on the page itself.
struct DirectoryLayout {
  uint32_t children = 0;  // offset of the children (offset, slot + 1)
  uint32_t count = 0;     // offset of the item count
  uint32_t leaves = 0;    // offset of the word telling a leaf was found below
  uint32_t bytes = 0;
  explicit DirectoryLayout(const Geometry& g) {
    const uint32_t numbers = (uint32_t(g.max_item) + 7) & ~7u;
    children = 8 * numbers;
    count = children + 8 * (uint32_t(g.max_item) + 1);
    leaves = count + 4;
    bytes = leaves + 4;
  }
  static uint32_t Child(uint32_t i) { return 8 * i; }
  static uint32_t Slot(uint32_t i) { return 8 * i + 4; }
};

// Of the first n numbers (zero after them up to a multiple of eight), how
// many are greater than x and how many equal it; x is never zero (a key
// without NUL), so the zeros after the items count as neither.
using CountNumbersFn = void (*)(const uint64_t* numbers, int n, uint64_t x, int& greater,
                                int& equal);

void CountNumbersPlain(const uint64_t* numbers, int n, uint64_t x, int& greater, int& equal) {
  int g = 0, e = 0;
  for (int i = 0; i < n; ++i) {
    g += int(numbers[i] > x);
    e += int(numbers[i] == x);
  }
  greater = g;
  equal = e;
}

__attribute__((target("avx2,popcnt"))) void CountNumbersAvx2(const uint64_t* numbers, int n,
                                                             uint64_t x, int& greater, int& equal) {
  // Unsigned order through the signed comparison: both sides with their top
  // bit turned round.
  const __m256i top = _mm256_set1_epi64x(INT64_MIN);
  const __m256i key = _mm256_set1_epi64x(int64_t(x));
  const __m256i key_signed = _mm256_xor_si256(key, top);
  int g = 0, e = 0;
  for (int i = 0; i < n; i += 4) {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(numbers + i));
    const __m256i gt = _mm256_cmpgt_epi64(_mm256_xor_si256(v, top), key_signed);
    const __m256i eq = _mm256_cmpeq_epi64(v, key);
    g += __builtin_popcount(uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(gt))));
    e += __builtin_popcount(uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(eq))));
  }
  greater = g;
  equal = e;
}

__attribute__((target("avx512f,popcnt"))) void CountNumbersAvx512(const uint64_t* numbers, int n,
                                                                  uint64_t x, int& greater,
                                                                  int& equal) {
  const __m512i key = _mm512_set1_epi64(int64_t(x));
  int g = 0, e = 0;
  for (int i = 0; i < n; i += 8) {
    const __m512i v = _mm512_load_si512(numbers + i);
    g += __builtin_popcount(uint32_t(_mm512_cmpgt_epu64_mask(v, key)));
    e += __builtin_popcount(uint32_t(_mm512_cmpeq_epu64_mask(v, key)));
  }
  greater = g;
  equal = e;
}

// The widest comparison this processor has, up to `widest` (0 plain, 1
// AVX2, 2 AVX-512).
CountNumbersFn ChooseCountNumbers(int widest) {
  __builtin_cpu_init();
  if (widest >= 2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt"))
    return &CountNumbersAvx512;
  if (widest >= 1 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    return &CountNumbersAvx2;
  return &CountNumbersPlain;
}

CountNumbersFn& CountNumbers() {
  static CountNumbersFn chosen = ChooseCountNumbers(2);
  return chosen;
}

}  // namespace

int LimitDirectoryVectors(int widest) {
  CountNumbers() = ChooseCountNumbers(widest);
  return CountNumbers() == &CountNumbersAvx512 ? 2 : CountNumbers() == &CountNumbersAvx2 ? 1 : 0;
}

void Tree::MakeDirectory(uint32_t off, const uint8_t* page, int n) {
  const DirectoryLayout layout(g);
  if (n > int(g.max_item)) return;
  uint8_t* d = cache_.NewDirectory(off, layout.bytes);
  if (d == nullptr) return;
  auto* numbers = reinterpret_cast<uint64_t*>(d);
  const int padded = (n + 7) & ~7;
  for (int i = 0; i < n; ++i)
    numbers[i] = __builtin_bswap64(xb::LoadLE64(page + xb::LoadLE16(page + 2 + 2 * i) + 8));
  for (int i = n; i < padded; ++i) numbers[i] = 0;
  uint8_t* children = d + layout.children;
  for (int i = 0; i <= n; ++i) {
    xb::StoreLE32(children + layout.Child(uint32_t(i)),
                  xb::LoadLE32(page + xb::LoadLE16(page + 2 + 2 * i)));
    xb::StoreLE32(children + layout.Slot(uint32_t(i)), 0);
  }
  xb::StoreLE32(d + layout.count, uint32_t(n));
  xb::StoreLE32(d + layout.leaves, 0);
}

template <bool kSwap, bool kUpper>
bool Tree::SeekPlain(Path& path, const uint8_t* text, uint32_t over) {
  const unsigned __int128 x = KeyNumber(text, over);
  const uint64_t head = uint64_t(x >> 64);
  const DirectoryLayout layout(g);
  const CountNumbersFn count_numbers = CountNumbers();
  uint32_t off = header_.root();
  // The directory of the page above, while the search came through one,
  // and the child taken there.
  uint8_t* above = nullptr;
  int above_i = 0;
  for (;;) {
    CheckDepth(path.size(), off);
    // The directory stands for the page only where ReadQuick would take the
    // page from the image. Below a page whose children were leaves the last
    // time, the page is read at once (whatever it is now, it is searched
    // right).
    uint8_t* d = nullptr;
    if ((above == nullptr || xb::LoadLE32(above + layout.leaves) == 0) && off >= kPageSize &&
        off % kPageSize == 0 && uint64_t(off) + kPageSize <= eof) {
      uint8_t* slot =
          above != nullptr ? above + layout.children + layout.Slot(uint32_t(above_i)) : nullptr;
      const uint32_t kept = slot != nullptr ? xb::LoadLE32(slot) : 0;
      // Its lines are asked for at once, before the slot is known to be
      // the child's.
      auto lines = [&](const uint8_t* at) {
        for (uint32_t line = 0; line < layout.bytes; line += 64) __builtin_prefetch(at + line);
      };
      if (kept != 0) {
        d = cache_.DirectoryInSlot(kept - 1);
        if (d != nullptr) {
          lines(d);
          if (!cache_.DirectoryOwnedBy(d, off)) d = nullptr;
        }
      }
      if (d == nullptr) {
        d = cache_.Directory(off);
        if (d != nullptr) {
          lines(d);
          if (slot != nullptr) xb::StoreLE32(slot, cache_.DirectorySlot(d) + 1);
        }
      }
    }
    const uint8_t* page = nullptr;
    int n = 0, i = 0;
    uint32_t c = 0;
    if (d != nullptr) {
      n = int(xb::LoadLE32(d + layout.count));
      int greater = 0, equal = 0;
      count_numbers(reinterpret_cast<const uint64_t*>(d), n, head, greater, equal);
      if (equal == 0) {
        // Items before the key: kSwap != kUpper counts the greater ones.
        i = kSwap != kUpper ? greater : n - greater;
      } else {
        page = ReadQuick(off);
        i = PlainBound<kSwap, kUpper>(page, n, x, over);
      }
      c = xb::LoadLE32(d + layout.children + layout.Child(uint32_t(i)));
    } else {
      page = ReadQuick(off);
      n = xb::LoadLE16(page);
      i = PlainBound<kSwap, kUpper>(page, n, x, over);
      // The child left of item i (or the right-most one), 0 in a leaf.
      c = xb::LoadLE32(page + xb::LoadLE16(page + 2 + 2 * i));
      if (above != nullptr && (xb::LoadLE32(above + layout.leaves) != 0) != (c == 0))
        xb::StoreLE32(above + layout.leaves, c == 0 ? 1 : 0);
      if (c != 0) MakeDirectory(off, page, n);
    }
    above = d;
    above_i = i;
    if (c == 0) {
      // An item of this leaf: the walk would stop on it at once.
      if (i < n) {
        path.push_back({off, i});
        return true;
      }
      return WalkForward(path, off, 2 * i + 1);
    }
    path.push_back({off, i});
    off = c;
  }
}

bool Tree::SeekPath(Path& path, const uint8_t* text, uint32_t len, uint32_t recno, bool upper) {
  path.clear();
  const uint32_t over = len == 0 || len > uint32_t(order_.key_size) ? order_.key_size : len;
  if (order_.Plain() && recno == 0 && over >= 8 && over <= 16 && WithoutNul(text, over)) {
    if (order_.desc != upper)
      return upper ? SeekPlain<true, true>(path, text, over)
                   : SeekPlain<true, false>(path, text, over);
    return upper ? SeekPlain<false, true>(path, text, over)
                 : SeekPlain<false, false>(path, text, over);
  }
  uint32_t off = header_.root();
  for (;;) {
    CheckDepth(path.size(), off);
    // A user's comparison runs while the page is searched: the page is
    // pinned then, whatever that comparison does.
    PagePin pin;
    if (order_.on_compare) pin = Pin(off);
    Page p(pin.node() != nullptr ? pin.page() : const_cast<uint8_t*>(Read(off)), g);
    int i = LowerBound(p, text, len, recno, upper);
    uint32_t c = p.child(i);
    if (c == 0) {
      // An item of this leaf: the walk would stop on it at once.
      if (i < p.count()) {
        path.push_back({off, i});
        return true;
      }
      pin.Release();
      return WalkForward(path, off, 2 * i + 1);
    }
    path.push_back({off, i});
    off = c;
  }
}

bool Tree::SeekItemInRun(Path& path, const uint8_t* text, uint32_t len, uint32_t recno) {
  bool ok = len == 0 ? WalkFirst(path) : SeekPath(path, text, len, 0, false);
  while (ok) {
    const Frame& f = path.back();
    PagePin pin = Pin(f.off);
    Page p(pin.page(), g);
    if (f.pos >= p.count()) Corrupt(f.off, "item position");
    if (len != 0 && order_.TextVsItem(text, p.key(f.pos), len) != 0) return false;
    if (p.recno(f.pos) == recno) return true;
    ok = StepForward(path);
  }
  return false;
}

// --- checking --------------------------------------------------------------------------

namespace {
const char kVerify[] = "TXBNTXIndex.VerifyIndex: ";

std::string KeyText(const KeyOrder& order, const uint8_t* stored, int key_size) {
  uint8_t t[kMaxKeySize + 1] = {};
  order.ToText(stored, t);
  return std::string(reinterpret_cast<const char*>(t), size_t(key_size));
}

// Marks the page at `off` met; false when it was met before.
bool Reach(std::vector<bool>& reached, uint32_t off) {
  const size_t n = off / kPageSize;
  if (n >= reached.size()) reached.resize(n + 1);
  if (reached[n]) return false;
  reached[n] = true;
  return true;
}

}  // namespace

void Tree::VerifyPage(uint32_t off, int depth, const VerifyHooks& hooks, bool& have_prev,
                      KeyBuffer& prev, uint64_t& items, uint64_t& pages,
                      std::vector<bool>& reached) {
  CheckDepth(size_t(depth), off);
  PagePin pin = Pin(off);
  Page p(pin.page(), g);
  ++pages;
  if (pages > hooks.file_size / kPageSize || !Reach(reached, off))
    Corrupt(off, "page reached twice");
  const int n = p.count();
  const bool leaf = p.child(0) == 0;
  if (depth > 0 && n < g.half_page)
    throw Exception(std::string(kVerify) + "For page = " + std::to_string(off) + " item count (" +
                    std::to_string(n) + ") less then half_page count (" +
                    std::to_string(g.half_page) + ")");
  for (int i = 0; i <= n; ++i) {
    uint32_t c = p.child(i);
    if (leaf && c != 0)
      throw Exception(std::string(kVerify) + "item.page must be null on the leaf node item!");
    if (!leaf && c == 0)
      throw Exception(std::string(kVerify) +
                      "item.page must be not null on the not leaf node item!");
    if (c != 0) VerifyPage(c, depth + 1, hooks, have_prev, prev, items, pages, reached);
    if (i == n) break;
    if (have_prev) {
      uint8_t prev_text[kMaxKeySize + 1];
      order_.ToText(prev.data(), prev_text);
      // Key order only: among equal keys any record order is sound.
      if (order_.TextVsItem(prev_text, p.key(i)) > 0)
        throw Exception(std::string(kVerify) + "Key " + KeyText(order_, p.key(i), g.key_size) +
                        " must be lager then " + KeyText(order_, prev.data(), g.key_size));
    }
    if (hooks.evaluate) {
      std::string want = hooks.evaluate(p.recno(i));
      std::string have = KeyText(order_, p.key(i), g.key_size);
      if (want != have)
        throw Exception(std::string(kVerify) + "For recNo = " + std::to_string(p.recno(i)) +
                        " key must be " + want + " , but was " + have);
    }
    have_prev = true;
    std::memcpy(prev.data(), p.key(i), g.key_size);
    ++items;
  }
}

void Tree::Verify(const VerifyHooks& hooks) {
  bool have_prev = false;
  KeyBuffer prev{};
  uint64_t items = 0, pages = 0;
  std::vector<bool> reached(size_t(hooks.file_size / kPageSize) + 1);
  VerifyPage(header_.root(), 0, hooks, have_prev, prev, items, pages, reached);
  if (hooks.count_records && hooks.record_count) {
    uint32_t records = hooks.record_count();
    if (items != records)
      throw Exception(std::string(kVerify) + "ItemCount in index " + std::to_string(items) +
                      ", but record count in dbf " + std::to_string(records));
  }
  uint64_t free_pages = 0;
  std::set<uint32_t> seen;
  for (uint32_t off = header_.free_head(); off != 0;) {
    if (!seen.insert(off).second) Corrupt(off, "free-page list loops");
    PagePin pin = Pin(off);
    Page p(pin.page(), g);
    if (p.count() != 0)
      throw Exception(std::string(kVerify) + "page count for free page must be 0!");
    // (An empty root page looks free.)
    if (!Reach(reached, off)) Corrupt(off, "free page in the tree");
    ++free_pages;
    off = p.child(0);
  }
  uint64_t need = hooks.file_size / kPageSize;
  if (pages + free_pages + 1 != need)
    throw Exception(std::string(kVerify) + "Page count in index " +
                    std::to_string(pages + free_pages + 1) + ", but need " + std::to_string(need));
}

}  // namespace ntx
