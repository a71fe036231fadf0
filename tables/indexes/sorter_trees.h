// Link operations of the key sorters' search trees.
//
// A tree is three flat arrays of 32-bit node numbers (left child, right child,
// parent) and one root slot; kNone stands for no node and is the root's
// parent. The item trees of the tree sorters and the bucket trees of the tree
// and trie sorters use the same operations. Walks are iterative, so no tree
// shape can exhaust the stack; successors are found by structure, never by
// comparing keys, so equal keys are never skipped.
#pragma once

#include <cstdint>
#include <functional>

#include "tables/format/mem_mgr.h"

namespace xb::sorter {

inline constexpr uint32_t kNone = 0xFFFFFFFF;

struct Links {
  uint32_t* left;
  uint32_t* right;
  uint32_t* parent;
  uint32_t* root;  // the tree's root slot
};

uint32_t Leftmost(const Links& t, uint32_t x);
uint32_t Rightmost(const Links& t, uint32_t x);
// In-order successor; kNone after the last node.
uint32_t Successor(const Links& t, uint32_t x);
void RotateLeft(const Links& t, uint32_t x);
void RotateRight(const Links& t, uint32_t x);

// Moves z's in-order predecessor y (z has two children) into z's place and z
// into y's old place, so z has at most a left child afterwards. Colours and
// balances are the caller's to swap.
void SwapWithPredecessor(const Links& t, uint32_t z, uint32_t y);
// Unlinks z, which has at most one child; the child takes its place. Answers
// z's old parent and whether z was its parent's right child.
uint32_t Splice(const Links& t, uint32_t z, bool& was_right);

// Red-black tree (colour 0 black, 1 red; a missing node is black).
void RedBlackInsertFixup(const Links& t, uint8_t* colour, uint32_t z);
void RedBlackDelete(const Links& t, uint8_t* colour, uint32_t z);
// Plain binary search tree.
void PlainDelete(const Links& t, uint32_t z);
// AVL tree (balance = right height - left height). The class name goes into
// the message of an out-of-range balance.
void AvlInsertFixup(const Links& t, int8_t* balance, uint32_t z, const char* who);
void AvlDelete(const Links& t, int8_t* balance, uint32_t z, const char* who);

// The tree that orders a sorter's hash buckets. Buckets are compared by a
// representative item (a bucket's root item or first item) through `compare`.
class BucketTree {
 public:
  using Compare = std::function<int(uint32_t a, uint32_t b)>;
  BucketTree(const void* owner, uint64_t table_size, bool keep_colours);

  void Reset();
  bool Empty() const { return root_ == kNone; }
  uint32_t First() const;
  uint32_t Last() const;
  uint32_t Next(uint32_t b) const;
  bool Built() const { return built_; }
  void SetBuilt(bool v) { built_ = v; }

  // Adds a bucket to a built tree: red-black insertion when the tree is kept
  // while adding, plain insertion otherwise.
  void Insert(uint32_t b, const Compare& compare);
  // Builds the tree of all buckets that `has_items` names: ranges of bucket
  // numbers, middle first, plain insertion (greater goes right).
  void Build(const std::function<bool(uint32_t)>& has_items, const Compare& compare);
  // Takes an emptied bucket out of the tree.
  void Remove(uint32_t b);

 private:
  void InsertPlain(uint32_t b, const Compare& compare);
  Links links() { return {left_p(), right_p(), parent_p(), &root_}; }
  Links links() const { return {left_p(), right_p(), parent_p(), const_cast<uint32_t*>(&root_)}; }
  uint32_t* left_p() const { return reinterpret_cast<uint32_t*>(left_.data()); }
  uint32_t* right_p() const { return reinterpret_cast<uint32_t*>(right_.data()); }
  uint32_t* parent_p() const { return reinterpret_cast<uint32_t*>(parent_.data()); }

  uint64_t table_size_;
  bool keep_colours_;
  bool built_ = false;
  uint32_t root_ = kNone;
  xb::RegistryBuffer left_, right_, parent_, colour_;
};

}  // namespace xb::sorter
