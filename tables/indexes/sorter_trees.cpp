/*
 * Carries out the link work of binary search trees whose nodes are numbers indexing flat left,
 * right and parent arrays, with kNone for no node and a root slot reached through Links. Every
 * rotation and splice goes through ReplaceChild, so a change at the top of a tree rewrites the
 * root slot instead of a parent's child field. Deletion has one shape in all three tree kinds: a
 * node with two children first trades places with its in-order predecessor, then Splice unlinks
 * it, and the red-black or AVL step repairs colours or balances upward from the spliced node's old
 * parent. BucketTree owns the arrays for one table of hash buckets and, by keep_colours, either
 * keeps a red-black tree as buckets arrive or leaves ordering to a plain tree that Build makes
 * once.
 */
#include "tables/indexes/sorter_trees.h"

#include <cstring>
#include <deque>
#include <utility>

#include "platform/sys/exceptions.h"

namespace xb::sorter {

namespace {

// A parent of kNone means old_child was the root, so the root slot changes; a child that is not
// the left one is taken to be the right one.
void ReplaceChild(const Links& t, uint32_t parent, uint32_t old_child, uint32_t new_child) {
  if (parent == kNone) {
    *t.root = new_child;
  } else if (t.left[parent] == old_child) {
    t.left[parent] = new_child;
  } else {
    t.right[parent] = new_child;
  }
}

bool IsRed(const uint8_t* colour, uint32_t x) { return x != kNone && colour[x] == 1; }

}  // namespace

uint32_t Leftmost(const Links& t, uint32_t x) {
  if (x == kNone) return kNone;
  while (t.left[x] != kNone) x = t.left[x];
  return x;
}

uint32_t Rightmost(const Links& t, uint32_t x) {
  if (x == kNone) return kNone;
  while (t.right[x] != kNone) x = t.right[x];
  return x;
}

// With a right subtree the successor is that subtree's leftmost node; otherwise it climbs while x
// is a right child, and the first ancestor reached from its left side follows x. Example: from the
// rightmost node the climb passes the root and answers kNone.
uint32_t Successor(const Links& t, uint32_t x) {
  if (t.right[x] != kNone) return Leftmost(t, t.right[x]);
  uint32_t p = t.parent[x];
  while (p != kNone && t.right[p] == x) {
    x = p;
    p = t.parent[p];
  }
  return p;
}

// Needs a right child y: y takes x's place, x becomes y's left child and y's old left subtree
// becomes x's right one. ReplaceChild must run while t.parent[x] still names the old parent,
// before the last line overwrites it.
void RotateLeft(const Links& t, uint32_t x) {
  uint32_t y = t.right[x];
  t.right[x] = t.left[y];
  if (t.left[y] != kNone) t.parent[t.left[y]] = x;
  t.parent[y] = t.parent[x];
  ReplaceChild(t, t.parent[x], x, y);
  t.left[y] = x;
  t.parent[x] = y;
}

void RotateRight(const Links& t, uint32_t x) {
  uint32_t y = t.left[x];
  t.left[x] = t.right[y];
  if (t.right[y] != kNone) t.parent[t.right[y]] = x;
  t.parent[y] = t.parent[x];
  ReplaceChild(t, t.parent[x], x, y);
  t.right[y] = x;
  t.parent[x] = y;
}

// y is the rightmost node of z's left subtree, so it has no right child; when y is z's own left
// child, z simply hangs under y, otherwise z takes y's spot as yp's right child and y adopts z's
// left subtree.
void SwapWithPredecessor(const Links& t, uint32_t z, uint32_t y) {
  uint32_t zp = t.parent[z], zl = t.left[z], zr = t.right[z];
  uint32_t yp = t.parent[y], yl = t.left[y];
  ReplaceChild(t, zp, z, y);
  t.parent[y] = zp;
  t.right[y] = zr;
  if (zr != kNone) t.parent[zr] = y;
  if (yp == z) {
    t.left[y] = z;
    t.parent[z] = y;
  } else {
    t.left[y] = zl;
    t.parent[zl] = y;
    t.right[yp] = z;
    t.parent[z] = yp;
  }
  t.left[z] = yl;
  if (yl != kNone) t.parent[yl] = z;
  t.right[z] = kNone;
}

uint32_t Splice(const Links& t, uint32_t z, bool& was_right) {
  uint32_t p = t.parent[z];
  uint32_t c = t.left[z] != kNone ? t.left[z] : t.right[z];
  if (c != kNone) t.parent[c] = p;
  was_right = p != kNone && t.right[p] == z;
  ReplaceChild(t, p, z, c);
  t.left[z] = t.right[z] = t.parent[z] = kNone;
  return p;
}

void RedBlackInsertFixup(const Links& t, uint8_t* colour, uint32_t z) {
  // A new node starts red so no black height changes; only a red parent breaks the rules. A red
  // uncle is fixed by recolouring and moving up two levels, otherwise at most two rotations
  // finish.
  colour[z] = 1;
  while (IsRed(colour, t.parent[z])) {
    uint32_t p = t.parent[z];
    uint32_t g = t.parent[p];  // exists: a red node is never the root
    if (p == t.left[g]) {
      uint32_t u = t.right[g];
      if (IsRed(colour, u)) {
        colour[p] = colour[u] = 0;
        colour[g] = 1;
        z = g;
        continue;
      }
      if (z == t.right[p]) {
        z = p;
        RotateLeft(t, z);
        p = t.parent[z];
      }
      colour[p] = 0;
      colour[g] = 1;
      RotateRight(t, g);
    } else {
      uint32_t u = t.left[g];
      if (IsRed(colour, u)) {
        colour[p] = colour[u] = 0;
        colour[g] = 1;
        z = g;
        continue;
      }
      if (z == t.left[p]) {
        z = p;
        RotateRight(t, z);
        p = t.parent[z];
      }
      colour[p] = 0;
      colour[g] = 1;
      RotateLeft(t, g);
    }
  }
  colour[*t.root] = 0;
}

void RedBlackDelete(const Links& t, uint8_t* colour, uint32_t z) {
  // Colours are swapped along with the nodes, so each colour stays with its tree position and only
  // the spliced position loses a node.
  if (t.left[z] != kNone && t.right[z] != kNone) {
    uint32_t y = Rightmost(t, t.left[z]);
    SwapWithPredecessor(t, z, y);
    std::swap(colour[y], colour[z]);
  }
  // x may be kNone, which has no parent slot, so its parent xp and its side was_right are carried
  // beside it.
  uint32_t x = t.left[z] != kNone ? t.left[z] : t.right[z];
  bool was_right;
  uint32_t xp = Splice(t, z, was_right);
  if (colour[z] == 1) return;
  // Fix-up: x carries an extra black.
  while (x != *t.root && !IsRed(colour, x)) {
    // A missing x cannot be found among xp's children by comparing, since another empty child slot
    // would match too, so its side comes from was_right.
    bool x_left = x != kNone ? t.left[xp] == x : !was_right;
    if (x_left) {
      uint32_t w = t.right[xp];
      if (IsRed(colour, w)) {
        colour[w] = 0;
        colour[xp] = 1;
        RotateLeft(t, xp);
        w = t.right[xp];
      }
      if (!IsRed(colour, t.left[w]) && !IsRed(colour, t.right[w])) {
        colour[w] = 1;
        x = xp;
        xp = t.parent[x];
      } else {
        if (!IsRed(colour, t.right[w])) {
          colour[t.left[w]] = 0;
          colour[w] = 1;
          RotateRight(t, w);
          w = t.right[xp];
        }
        // The far nephew is red: one rotation at xp plus recolouring absorbs the extra black, and
        // setting x to the root ends the loop.
        colour[w] = colour[xp];
        colour[xp] = 0;
        if (t.right[w] != kNone) colour[t.right[w]] = 0;
        RotateLeft(t, xp);
        x = *t.root;
        xp = kNone;
      }
    } else {
      uint32_t w = t.left[xp];
      if (IsRed(colour, w)) {
        colour[w] = 0;
        colour[xp] = 1;
        RotateRight(t, xp);
        w = t.left[xp];
      }
      if (!IsRed(colour, t.left[w]) && !IsRed(colour, t.right[w])) {
        colour[w] = 1;
        x = xp;
        xp = t.parent[x];
      } else {
        if (!IsRed(colour, t.left[w])) {
          colour[t.right[w]] = 0;
          colour[w] = 1;
          RotateLeft(t, w);
          w = t.left[xp];
        }
        colour[w] = colour[xp];
        colour[xp] = 0;
        if (t.left[w] != kNone) colour[t.left[w]] = 0;
        RotateRight(t, xp);
        x = *t.root;
        xp = kNone;
      }
    }
    // After the first step x is a real node, so its side is read from links.
    if (x != kNone && xp != kNone) was_right = t.right[xp] == x;
  }
  if (x != kNone) colour[x] = 0;
}

void PlainDelete(const Links& t, uint32_t z) {
  if (t.left[z] != kNone && t.right[z] != kNone) {
    SwapWithPredecessor(t, z, Rightmost(t, t.left[z]));
  }
  bool was_right;
  Splice(t, z, was_right);
}

namespace {

[[noreturn]] void IllegalBalance(const char* who, const char* operation) {
  throw Exception(std::string(who) + "." + operation + ": Illegal range of balance factor!");
}

// Rebalances the subtree at p whose balance is +-2; answers the new subtree
// root and whether the subtree's height shrank compared with before the
// change that tipped it.
uint32_t AvlRotate(const Links& t, int8_t* bal, uint32_t p, bool& shrank) {
  // Right-heavy by two. A right child at 0 or +1 needs one left rotation. Example: bal[r] of +1
  // leaves both at 0 and the subtree one level lower; bal[r] of 0, which only a deletion produces,
  // leaves p at +1 and r at -1 with the height kept.
  if (bal[p] == 2) {
    uint32_t r = t.right[p];
    if (bal[r] >= 0) {
      RotateLeft(t, p);
      if (bal[r] == 0) {
        bal[p] = 1;
        bal[r] = -1;
        shrank = false;
      } else {
        bal[p] = bal[r] = 0;
        shrank = true;
      }
      return r;
    }
    // The right child leans left, so its left child rl is rotated up twice; rl's old balance
    // decides which of p and r keeps a one-level lean.
    uint32_t rl = t.left[r];
    RotateRight(t, r);
    RotateLeft(t, p);
    bal[p] = bal[rl] == 1 ? -1 : 0;
    bal[r] = bal[rl] == -1 ? 1 : 0;
    bal[rl] = 0;
    shrank = true;
    return rl;
  }
  uint32_t l = t.left[p];
  if (bal[l] <= 0) {
    RotateRight(t, p);
    if (bal[l] == 0) {
      bal[p] = -1;
      bal[l] = 1;
      shrank = false;
    } else {
      bal[p] = bal[l] = 0;
      shrank = true;
    }
    return l;
  }
  uint32_t lr = t.right[l];
  RotateLeft(t, l);
  RotateRight(t, p);
  bal[p] = bal[lr] == -1 ? 1 : 0;
  bal[l] = bal[lr] == 1 ? -1 : 0;
  bal[lr] = 0;
  shrank = true;
  return lr;
}

}  // namespace

// Walking up from the new leaf, each parent gains +1 when reached from its right and -1 from its
// left. A result of 0 means its height did not change, so the walk stops; ±1 means it grew and the
// walk goes on; ±2 takes one rotation that restores the old height, so it stops. Example: a parent
// at -1 reached from its right becomes 0 and ends the walk.
void AvlInsertFixup(const Links& t, int8_t* bal, uint32_t z, const char* who) {
  bal[z] = 0;
  uint32_t x = z;
  for (uint32_t p = t.parent[x]; p != kNone; x = p, p = t.parent[p]) {
    bal[p] = int8_t(bal[p] + (t.right[p] == x ? 1 : -1));
    if (bal[p] == 0) return;
    if (bal[p] == 1 || bal[p] == -1) continue;
    if (bal[p] != 2 && bal[p] != -2) IllegalBalance(who, "AddItemInTree");
    bool shrank;
    AvlRotate(t, bal, p, shrank);
    return;
  }
}

void AvlDelete(const Links& t, int8_t* bal, uint32_t z, const char* who) {
  if (t.left[z] != kNone && t.right[z] != kNone) {
    uint32_t y = Rightmost(t, t.left[z]);
    SwapWithPredecessor(t, z, y);
    std::swap(bal[y], bal[z]);
  }
  bool from_right;
  uint32_t p = Splice(t, z, from_right);
  while (p != kNone) {
    bal[p] = int8_t(bal[p] + (from_right ? -1 : 1));
    if (bal[p] == 1 || bal[p] == -1) return;  // height unchanged
    uint32_t sub = p;
    // At ±2 the rotation's shrank flag decides whether the loss of height goes on upward; at 0 p
    // itself became one level lower and the walk continues from the subtree's current root.
    if (bal[p] == 2 || bal[p] == -2) {
      bool shrank;
      sub = AvlRotate(t, bal, p, shrank);
      if (!shrank) return;
    } else if (bal[p] != 0) {
      IllegalBalance(who, "DeleteItemFromTree");
    }
    uint32_t up = t.parent[sub];
    if (up == kNone) return;
    from_right = t.right[up] == sub;
    p = up;
  }
}

BucketTree::BucketTree(const void* owner, uint64_t table_size, bool keep_colours)
    : table_size_(table_size), keep_colours_(keep_colours) {
  uint32_t bytes = uint32_t(table_size * 4);
  left_ = xb::RegistryBuffer("TXBBucketTree", bytes);
  right_ = xb::RegistryBuffer("TXBBucketTree", bytes);
  parent_ = xb::RegistryBuffer("TXBBucketTree", bytes);
  colour_ = xb::RegistryBuffer("TXBBucketTree", uint32_t(table_size));
  Reset();
}

void BucketTree::Reset() {
  std::memset(left_.data(), 0xFF, left_.size());
  std::memset(right_.data(), 0xFF, right_.size());
  std::memset(parent_.data(), 0xFF, parent_.size());
  std::memset(colour_.data(), 0, colour_.size());
  root_ = kNone;
  // With colours kept the tree counts as built from the start, so each bucket is inserted as it
  // gains its first item; otherwise Build has to run first.
  built_ = keep_colours_;
}

uint32_t BucketTree::First() const { return Leftmost(links(), root_); }
uint32_t BucketTree::Last() const { return Rightmost(links(), root_); }
uint32_t BucketTree::Next(uint32_t b) const { return Successor(links(), b); }

void BucketTree::InsertPlain(uint32_t b, const Compare& compare) {
  Links t = links();
  uint32_t parent = kNone, x = root_;
  bool right = false;
  while (x != kNone) {
    parent = x;
    right = compare(b, x) > 0;
    x = right ? t.right[x] : t.left[x];
  }
  t.parent[b] = parent;
  t.left[b] = t.right[b] = kNone;
  if (parent == kNone) {
    root_ = b;
  } else if (right) {
    t.right[parent] = b;
  } else {
    t.left[parent] = b;
  }
}

void BucketTree::Insert(uint32_t b, const Compare& compare) {
  InsertPlain(b, compare);
  if (keep_colours_) {
    RedBlackInsertFixup(links(), reinterpret_cast<uint8_t*>(colour_.data()), b);
  }
}

// Example with 16 buckets: bucket 7 goes in first, then 3 and 11, and ranges of at most three
// buckets such as 0..2 insert in order. Ranges of four or more split at mid, which then lies above
// lo, so mid - 1 never drops below lo.
void BucketTree::Build(const std::function<bool(uint32_t)>& has_items, const Compare& compare) {
  // Ranges of bucket numbers, middle bucket first, breadth first: buckets
  // that hash in key order give a balanced tree.
  std::deque<std::pair<uint64_t, uint64_t>> queue;
  queue.emplace_back(0, table_size_ - 1);
  while (!queue.empty()) {
    auto [lo, hi] = queue.front();
    queue.pop_front();
    if (hi - lo >= 3) {
      uint64_t mid = (lo + hi) / 2;
      if (has_items(uint32_t(mid))) InsertPlain(uint32_t(mid), compare);
      queue.emplace_back(lo, mid - 1);
      queue.emplace_back(mid + 1, hi);
    } else {
      for (uint64_t b = lo; b <= hi; ++b) {
        if (has_items(uint32_t(b))) InsertPlain(uint32_t(b), compare);
      }
    }
  }
  built_ = true;
}

void BucketTree::Remove(uint32_t b) {
  if (keep_colours_) {
    RedBlackDelete(links(), reinterpret_cast<uint8_t*>(colour_.data()), b);
  } else {
    PlainDelete(links(), b);
  }
}

}  // namespace xb::sorter
