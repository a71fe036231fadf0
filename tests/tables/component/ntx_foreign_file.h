// NTX files as other Clipper-family writers lay them out, written page by
// page from a list of items in index order: pages filled anywhere between
// two bounds, placed in the file in a shuffled order, item offsets of each
// page a random permutation of its slots with stale items in the free slots,
// free pages on the header's list, bytes after the last page. The header
// carries whatever key layout, expressions and flags the caller gives.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/byte_order.h"
#include "tables/indexes/ntx_file.h"
#include "tests/tables/component/dataset_fixture.h"

namespace dataset_test {

using Items = std::vector<std::pair<std::string, uint32_t>>;  // key, record

// How a foreign file is laid out.
struct Layout {
  int lo = 25, hi = 50;  // keys a page holds (the last page of a level may hold fewer)
  bool desc = false;
  bool unique = false;
  int free_pages = 0;   // pages on the header's free list
  size_t trailing = 0;  // bytes after the last page
  uint16_t signature = 6;
  uint16_t version = 1;
  int key_size = 10;
  int key_decimals = 0;
  std::string expression = "NAME";
  std::string for_expression;
  std::string order_name = "NAMES";
  uint32_t seed = 1;
};

// A tree page as the layout writer places it.
struct Node {
  Items items;
  std::vector<int> kids;  // indexes into the node list; empty in a leaf
  uint32_t offset = 0;
};

// Writes the NTX file of `items` (in index order, each key `layout.key_size`
// bytes) and answers its bytes; `pages_out`, when given, receives the tree
// pages, the root last. The right-most slot of a page holds only its child:
// Perl XBase takes a key there for an item.
inline std::string WriteForeignFile(const std::string& path, const Items& items,
                                    const Layout& layout, std::vector<Node>* pages_out = nullptr) {
  using ntx::kPageSize;
  const int key_size = layout.key_size;
  std::mt19937 rng(layout.seed);
  auto pick = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  std::vector<Node> nodes;
  // One level: entries (items) with their children (entries + 1 of them, or
  // none for leaves) into pages; separators and pages go up.
  Items level = items;
  std::vector<int> kids;
  int root = -1;
  for (;;) {
    if (int(level.size()) <= layout.hi) {
      nodes.push_back({level, kids, 0});
      root = int(nodes.size()) - 1;
      break;
    }
    Items up;
    std::vector<int> up_kids;
    size_t at = 0;
    while (at < level.size()) {
      const int left = int(level.size() - at);
      int take = left;
      if (left > layout.hi) {
        take = pick(layout.lo, layout.hi);
        if (left - take - 1 < layout.lo) take = std::max(1, left - 1 - layout.lo);
      }
      Node n;
      n.items.assign(level.begin() + ptrdiff_t(at), level.begin() + ptrdiff_t(at + size_t(take)));
      if (!kids.empty())
        n.kids.assign(kids.begin() + ptrdiff_t(at),
                      kids.begin() + ptrdiff_t(at + size_t(take) + 1));
      nodes.push_back(n);
      up_kids.push_back(int(nodes.size()) - 1);
      at += size_t(take);
      if (at < level.size()) up.push_back(level[at++]);
    }
    level = up;
    kids = up_kids;
  }
  // Page places: tree and free pages shuffled over the file.
  const int pages = int(nodes.size()) + layout.free_pages;
  std::vector<uint32_t> places(static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) places[size_t(i)] = uint32_t(i + 1) * kPageSize;
  std::shuffle(places.begin(), places.end(), rng);
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].offset = places[i];
  std::string file(size_t(pages + 1) * kPageSize, '\0');
  const ntx::Geometry g = ntx::Geometry::ForKeySize(key_size);
  auto stale = [&](uint8_t* slot) {
    xb::StoreLE32(slot, rng() % 7 == 0 ? places[rng() % places.size()] : 0);
    xb::StoreLE32(slot + 4, rng() % 5000);
    std::string k = "OLD" + std::to_string(rng() % 1000);
    k.resize(size_t(key_size), ' ');
    std::memcpy(slot + 8, k.data(), size_t(key_size));
  };
  auto lay_out = [&](uint8_t* page) {
    std::vector<uint16_t> slots(size_t(g.max_item) + 1);
    for (int i = 0; i <= g.max_item; ++i)
      slots[size_t(i)] = uint16_t(g.slot_base() + i * g.item_size);
    std::shuffle(slots.begin(), slots.end(), rng);
    for (int i = 0; i <= g.max_item; ++i) {
      xb::StoreLE16(page + 2 + 2 * i, slots[size_t(i)]);
      stale(page + slots[size_t(i)]);
    }
  };
  for (const Node& n : nodes) {
    uint8_t* page = reinterpret_cast<uint8_t*>(file.data()) + n.offset;
    lay_out(page);
    ntx::Page p(page, g);
    p.set_count(int(n.items.size()));
    for (size_t i = 0; i < n.items.size(); ++i)
      p.SetItem(int(i), n.kids.empty() ? 0 : nodes[size_t(n.kids[i])].offset, n.items[i].second,
                reinterpret_cast<const uint8_t*>(n.items[i].first.data()));
    p.set_child(int(n.items.size()), n.kids.empty() ? 0 : nodes[size_t(n.kids.back())].offset);
    p.ClearRightmostItem();
  }
  uint32_t free_head = 0;
  for (int i = 0; i < layout.free_pages; ++i) {
    const uint32_t off = places[nodes.size() + size_t(i)];
    uint8_t* page = reinterpret_cast<uint8_t*>(file.data()) + off;
    lay_out(page);
    ntx::Page p(page, g);
    p.set_count(0);
    p.set_child(0, free_head);
    free_head = off;
  }
  ntx::Header h;
  h.set_signature(layout.signature);
  h.set_version(layout.version);
  h.set_root(nodes[size_t(root)].offset);
  h.set_free_head(free_head);
  h.SetKeyLayout(key_size, layout.key_decimals);
  h.set_key_expression(layout.expression);
  h.set_for_expression(layout.for_expression);
  h.set_unique(layout.unique);
  h.set_descend(layout.desc);
  h.set_order_name(layout.order_name, 8);
  std::memcpy(file.data(), h.bytes(), kPageSize);
  for (size_t i = 0; i < layout.trailing; ++i) file.push_back(char(rng()));
  WriteFileBytes(path, file);
  if (pages_out != nullptr) *pages_out = nodes;
  return file;
}

// Where two listings part: their sizes and the first items that differ.
inline std::string FirstDifference(const Items& a, const Items& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto show = [&](const Items& x) {
    return i < x.size() ? "\"" + x[i].first + "\" " + std::to_string(x[i].second) : "end";
  };
  if (i == a.size() && i == b.size()) return "";
  return std::to_string(a.size()) + " vs " + std::to_string(b.size()) + " items, at " +
         std::to_string(i) + ": " + show(a) + " vs " + show(b);
}

}  // namespace dataset_test
