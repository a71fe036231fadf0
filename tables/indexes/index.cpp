/*
 * Turns constant arguments into variants, and manages a collection that owns its indexes and
 * tracks which one is active. TIndexes holds each TIndex through a unique_ptr and gives it a
 * back-pointer; activation, destruction and removal keep the collection's active_ pointer in step.
 * SetActive deactivates every sibling before taking over and tells the host once, so a switch
 * reports no deactivation. Removing or closing many indexes carries on past failures and raises
 * the first one at the end. Each CreateIndexUsing method passes its sorter class to
 * CreateIndexUsingSorter.
 */
#include "tables/indexes/index.h"

#include <exception>

#include "tables/indexes/index_defs.h"
#include "tables/indexes/index_host.h"
#include "tables/indexes/key_sorters.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/trie_sorter.h"

Variant xb::ConstArg::ToVariant() const {
  switch (kind_) {
    case kInteger:
      return Variant(int32_t(int_));
    case kInt64:
      // kInteger and kInt64 share int_; the cast picks the 64-bit variant.
      return Variant(static_cast<long long>(int_));
    case kBoolean:
      return Variant(bool_);
    case kExtended:
      return Variant(float_);
    case kCurrency:
      return Variant::Currency(int_);
    case kChar:
    case kString:
      return Variant(text_);
    case kVariant:
      return variant_;
    case kOther:
      break;
  }
  // kOther gives an empty Variant.
  return Variant();
}

Variant TIndex::ConstsToVariant(const xb::ConstArray& values) {
  // No values give an empty Variant rather than an empty array.
  if (values.empty()) return Variant();
  std::vector<Variant> items;
  items.reserve(values.size());
  for (const xb::ConstArg& v : values) items.push_back(v.ToVariant());
  return Variant(std::move(items));
}

TIndex::TIndex(TIndexes* collection) : collection_(collection) {
  // Starts as the identity table, so each byte weighs as itself until a custom sequence fills it.
  for (int i = 0; i < 256; ++i) custom_table_[i] = uint8_t(i);
}

TIndex::~TIndex() {
  // The collection's active pointer is cleared so it is never left on a destroyed index.
  if (collection_ != nullptr && collection_->active_ == this) collection_->active_ = nullptr;
}

void TIndex::SetActive(bool value) {
  if (value == active_) return;
  xb::IndexHost* table = collection_ != nullptr ? collection_->Host() : nullptr;
  if (value) {
    // switching_ tells the siblings, as they deactivate, that a switch is under way, so none of
    // them calls IndexDeactivated on the host; it is reset even when one throws.
    switching_ = true;
    try {
      for (auto& other : collection_->items_)
        if (other.get() != this) other->SetActive(false);
    } catch (...) {
      switching_ = false;
      throw;
    }
    switching_ = false;
    collection_->active_ = this;
    active_ = true;
    // The host hears only of the new index, and only while it is open.
    if (table != nullptr && table->HostIsOpen()) table->IndexActivated(this);
    return;
  }
  bool was_active = collection_ != nullptr && collection_->active_ == this;
  if (was_active) collection_->active_ = nullptr;
  active_ = false;
  bool other_switching = false;
  if (collection_ != nullptr)
    for (auto& other : collection_->items_) other_switching |= other->switching_;
  // Only the collection's active index, deactivated outside a switch, tells the host.
  if (was_active && !other_switching && table != nullptr && table->HostIsOpen())
    table->IndexDeactivated();
}

TIndexes::TIndexes(xb::IndexHost* host, Factory factory)
    : host_(host), factory_(std::move(factory)), defs_(std::make_unique<TXBDBFIndexDefs>(this)) {}

TIndexes::~TIndexes() {
  Clear();
  // The indexes are destroyed while defs_ still exists.
  defs_.reset();
}

TIndex* TIndexes::Add() {
  // A factory, when set, makes the index; otherwise a plain TIndex is made.
  std::unique_ptr<TIndex> index = factory_ ? factory_(this) : std::make_unique<TIndex>(this);
  return Add(std::move(index));
}

TIndex* TIndexes::Add(std::unique_ptr<TIndex> index) {
  // The collection owns the index; the returned pointer lives until the index is removed.
  index->collection_ = this;
  items_.push_back(std::move(index));
  return items_.back().get();
}

void TIndexes::Delete(int i) {
  TIndex* index = items_.at(i).get();
  // active_ is cleared before erase destroys the index.
  if (active_ == index) active_ = nullptr;
  items_.erase(items_.begin() + i);
}

void TIndexes::Remove(TIndex* index) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == index) {
      Delete(int(i));
      return;
    }
}

// Every index on the bag or order is closed and removed, whatever an
// earlier one reported; the first failure is raised after (unless quiet).
void TIndexes::RemoveIndexesOn(const TXBDBFIndexBag* bag, const TXBDBFOrder* order, bool quiet) {
  std::exception_ptr failure;
  // Walked from the end, so erasing index i leaves the ones not yet seen in place.
  for (size_t i = items_.size(); i-- > 0;) {
    TIndex* index = items_[i].get();
    bool on_bag = bag != nullptr && index->GetIndexBag() == bag;
    bool on_order = order != nullptr && index->GetIndexOrder() == order;
    if (!on_bag && !on_order) continue;
    index->removing_ = true;
    try {
      // quiet skips deactivation, so the host is not told, and the first failure is not raised.
      if (!quiet) index->SetActive(false);
      if (index->IsOpen()) index->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The index is removed even when closing it failed.
    Remove(index);
  }
  if (failure && !quiet) std::rethrow_exception(failure);
}

void TIndexes::Clear() {
  active_ = nullptr;
  items_.clear();
}

// -1 when no index is open.
int TIndexes::FirstOpen() const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->IsOpen()) return static_cast<int>(i);
  return -1;
}

void TIndexes::CloseAll() {
  // Close each open index once; an index that stays open is not retried forever.
  // A Temp index leaves the collection as it closes. Every index is closed
  // whatever an earlier one reported (its pages written, its file let go);
  // the first failure is raised after.
  std::exception_ptr failure;
  for (size_t i = 0; i < items_.size();) {
    TIndex* index = items_[i].get();
    try {
      if (index->IsOpen()) index->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // If the index left the collection, the next one has moved into slot i: with [A, B] and A a
    // Temp index, B is now at 0 and i stays 0.
    if (i < items_.size() && items_[i].get() == index) ++i;
  }
  if (failure) std::rethrow_exception(failure);
}

void TIndex::CreateIndexUsing8PathMergeSorter(bool) {
  // Both multi-path merge sorters activate the index whatever the argument.
  CreateIndexUsingSorter(TXB8PathMergeSorter::Class, true);
}
void TIndex::CreateIndexUsing4PathMergeSorter(bool) {
  CreateIndexUsingSorter(TXB4PathMergeSorter::Class, true);
}
void TIndex::CreateIndexUsingMergeSorter(bool Activate) {
  CreateIndexUsingSorter(TXBMergeSorter::Class, Activate);
}
void TIndex::CreateIndexUsingTrieTreeSorter(bool Activate) {
  CreateIndexUsingSorter(TXBTrieTreeSorter::Class, Activate);
}
void TIndex::CreateIndexUsingAVLTreeSorter(bool Activate) {
  CreateIndexUsingSorter(TXBAVLTreeSorter::Class, Activate);
}
void TIndex::CreateIndexUsingRedBlackTreeSorter(bool Activate) {
  CreateIndexUsingSorter(TXBRedBlackTreeSorter::Class, Activate);
}
void TIndex::CreateIndexUsingBinaryTreeSorter(bool Activate) {
  CreateIndexUsingSorter(TXBBinaryTreeSorter::Class, Activate);
}
void TIndex::CreateIndexUsingQuickSorter(bool Activate) {
  CreateIndexUsingSorter(TXBQuickSorter::Class, Activate);
}
