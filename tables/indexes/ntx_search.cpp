// An NTX index: navigation through its items, key searches and ranges.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/db/field_names.h"
#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_locking.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_index.h"

using ntx::kPageSize;
using xb::Finally;

// --- range -------------------------------------------------------------------------

void TXBNTXRange::SetActive(bool value) {
  bool changed = value != active_;
  active_ = value;
  index_->SetActive(true);
  xb::IndexHost* t = index_->Table();
  if (changed && t != nullptr && t->HostIsOpen()) t->HostFirst();
}

void TXBNTXRange::Bounds(std::string& lo, std::string& hi) const {
  lo = LoKey;
  hi = HiKey;
  // A descending index may hold its bounds in either order: they are swapped when lo sorts after
  // hi over their common length, so callers always get the lower bound first in index order.
  if (!index_->Desc()) return;
  const size_t n = std::min(lo.size(), hi.size());
  if (n > 0 && index_->CompareKeys(lo.data(), hi.data(), uint32_t(n)) > 0) std::swap(lo, hi);
}

bool TXBNTXRange::InRange(const std::string& key) const {
  // An empty high key stands for no range at all, so no key is in range.
  if (HiKey.empty()) return false;
  std::string lo, hi;
  Bounds(lo, hi);
  // Bounds are compared over at most the header's key size, or the key's own length when the index
  // is closed; a negative size gives 0.
  const int ks = index_->IsOpen() ? index_->HeaderImage().key_size() : int(key.size());
  auto over = [&](const std::string& bound) {
    return uint32_t(std::min<size_t>(bound.size(), size_t(std::max(ks, 0))));
  };
  std::string k = key;
  // The key is padded with NULs to the longest of the three strings so every comparison reads
  // inside each buffer. For example, key "AB" against hi "ABC" compares "AB\0" with "ABC" over 3
  // bytes and sorts before it.
  k.resize(std::max<size_t>({k.size(), hi.size(), lo.size()}), '\0');
  const uint32_t lo_len = over(lo), hi_len = over(hi);
  hi.resize(k.size(), '\0');
  lo.resize(k.size(), '\0');
  if (index_->CompareKeys(k.data(), hi.data(), hi_len) > 0) return false;
  // A zero lo length means no lower bound; only the upper one is checked.
  if (lo_len > 0 && index_->CompareKeys(k.data(), lo.data(), lo_len) < 0) return false;
  return true;
}

// --- navigation -------------------------------------------------------------------------------

void TXBNTXIndex::SetCurrent(const ntx::Tree::Path& path) {
  // The item's key is turned from its stored form to text and kept at exactly key_size bytes, NULs
  // included.
  ntx::KeyBuffer stored{}, text{};
  tree_->ItemAt(path, &stored, &current_rec_);
  key_order_.ToText(stored.data(), text.data());
  current_key_.assign(reinterpret_cast<const char*>(text.data()), size_t(key_order_.key_size));
}

int TXBNTXIndex::First() {
  // Result codes: 0 positioned, 3 index closed or current item lost, 2 no item forwards, 1 no item
  // backwards.
  if (!IsOpen()) return 3;
  // In update mode the header is not reread.
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  if (!tree_->WalkFirst(path)) return 2;
  SetCurrent(path);
  return 0;
}

int TXBNTXIndex::Last() {
  if (!IsOpen()) return 3;
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  if (!tree_->WalkLast(path)) return 1;
  SetCurrent(path);
  return 0;
}

// Moves from the current item one step either way: 3 when the current item
// is gone, `at_end` when there is no item that way.
int TXBNTXIndex::StepFromCurrent(bool forward, int at_end) {
  if (!IsOpen()) return 3;
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  // The current item is found again by key and record number, since the path is not kept between
  // calls.
  ntx::KeyBuffer text = TextKey(current_key_);
  // An item the tree holds twice (a damaged file) is left behind whole, from
  // its last copy forwards and its first backwards: a walk ends.
  if (!tree_->Locate(path, text.data(), current_rec_,
                     forward ? ntx::Tree::Which::kLast : ntx::Tree::Which::kFirst))
    return 3;
  if (!(forward ? tree_->StepForward(path) : tree_->StepBackward(path))) return at_end;
  SetCurrent(path);
  return 0;
}

int TXBNTXIndex::Next() { return StepFromCurrent(true, 2); }

int TXBNTXIndex::Prior() { return StepFromCurrent(false, 1); }

namespace {
int GoTo(TXBNTXIndex* index, int result) {
  // The table moves only when the step succeeded.
  if (result == 0 && index->Table() != nullptr)
    index->Table()->HostGoToRecord(index->GetCurrentRec());
  return result;
}
}  // namespace

// get_mode 1 steps forwards and 2 backwards; any other mode leaves recno as it was. 0xFFFFFFFF
// stands for before the first record and the record count for past the last, so these values
// restart at First or Last.
int TXBNTXIndex::GetRecordByIndex(int get_mode, uint32_t& recno) {
  xb::IndexHost* t = Table();
  const uint32_t count = t != nullptr ? t->HostRecordCount() : 0;
  int result = 0;
  if (get_mode == 1)
    result = recno == 0xFFFFFFFFu ? First() : Next();
  else if (get_mode == 2)
    result = recno == count ? Last() : Prior();
  if (result == 0)
    recno = get_mode == 0 ? recno : current_rec_;
  else
    recno = result == 1 ? 0xFFFFFFFFu : count;
  return result;
}

int TXBNTXIndex::GetFirstRecNo(uint32_t& recno) {
  int r = First();
  // recno is set even when First fails, to whatever current_rec_ held.
  recno = current_rec_;
  return r;
}

int TXBNTXIndex::GetLastRecNo(uint32_t& recno) {
  int r = Last();
  recno = current_rec_;
  return r;
}

bool TXBNTXIndex::IsEqual(TIndex* other) {
  auto* ntx = dynamic_cast<TXBNTXIndex*>(other);
  return ntx != nullptr && ntx->Name() == Name() && ntx->NTXFileName() == NTXFileName();
}

int TXBNTXIndex::GoFirst() { return GoTo(this, First()); }
int TXBNTXIndex::GoNext() { return GoTo(this, Next()); }
int TXBNTXIndex::GoPrior() { return GoTo(this, Prior()); }
int TXBNTXIndex::GoLast() { return GoTo(this, Last()); }

bool TXBNTXIndex::AdjustPosition() {
  // Only unique indexes and indexes with a FOR condition may lack an item for the current key;
  // other indexes keep the position as it is.
  if (!Unique() && !has_for_) return true;
  // This is a soft seek: seek_valid_ is set by the first item not before the key, even when that
  // item is not equal.
  SeekFirstKey(current_key_, true);
  if (!seek_valid_) return false;
  std::string seek = SeekKey();
  // If the found item's key differs, the position moves to that item. A false return means no item
  // lies at or after the key.
  if (TextKey(seek) != TextKey(current_key_)) {
    current_key_ = seek;
    current_rec_ = seek_recno_;
  }
  return true;
}

bool TXBNTXIndex::SetToRecord() {
  if (!IsOpen()) return false;
  EvaluteKey(current_key_);
  xb::IndexHost* t = Table();
  // Without a table the record number becomes 0.
  current_rec_ = t != nullptr ? t->HostRecNo() : 0;
  return AdjustPosition();
}

bool TXBNTXIndex::SetToRecordByKey(const std::string& key, uint32_t recno) {
  if (!IsOpen()) return false;
  current_key_ = key;
  current_rec_ = recno;
  return AdjustPosition();
}

bool TXBNTXIndex::SetToRecordByRecNo(uint32_t recno) {
  if (!IsOpen()) return false;
  EvaluteKey(current_key_);
  current_rec_ = recno;
  return AdjustPosition();
}

// --- search ------------------------------------------------------------------------------------

std::string TXBNTXIndex::SeekKey() const {
  ntx::KeyBuffer text{};
  key_order_.ToText(seek_key_.data(), text.data());
  return std::string(reinterpret_cast<const char*>(text.data()), size_t(key_order_.key_size));
}

bool TXBNTXIndex::SeekFirstKey(const std::string& key, bool flag) {
  seek_valid_ = false;
  // The file lock is held until return, released by the Finally on every path, exceptions
  // included.
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  ntx::KeyBuffer text = TextKey(key);
  ntx::Tree::Path path;
  // Length 0 compares the full key and record 0 ignores record numbers, so this is the first item
  // not before the key. False means the key sorts after every item.
  if (!tree_->SeekPath(path, text.data(), 0, 0, false)) return false;
  ntx::KeyBuffer stored{};
  uint32_t recno = 0;
  tree_->ItemAt(path, &stored, &recno);
  bool exact = tree_->TextVsItem(text.data(), stored.data()) == 0;
  if (exact || flag) {
    seek_valid_ = true;
    seek_recno_ = recno;
    seek_key_ = stored;
  }
  return exact;
}

// This finds the last item whose first len bytes equal the key's. It takes the first item after
// the key, then steps back one. For example, key "AB" over items "ABX", "ABY", "AC" lands on "AC",
// steps back to "ABY", and matches.
bool TXBNTXIndex::SeekLastKey(const std::string& key, bool flag) {
  seek_valid_ = false;
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  const uint32_t len = uint32_t(std::min<size_t>(key.size(), size_t(key_order_.key_size)));
  ntx::KeyBuffer text = TextKey(key);
  ntx::Tree::Path after;
  bool has_after = tree_->SeekPath(after, text.data(), len, 0, true);
  ntx::Tree::Path before = after;
  // When no item lies after the key, the last item of the index is the candidate.
  bool has_before = has_after ? tree_->StepBackward(before) : tree_->WalkLast(before);
  ntx::KeyBuffer stored{};
  uint32_t recno = 0;
  if (has_before) {
    tree_->ItemAt(before, &stored, &recno);
    if (tree_->TextVsItem(text.data(), stored.data(), len) == 0) {
      seek_valid_ = true;
      seek_recno_ = recno;
      seek_key_ = stored;
      return true;
    }
  }
  // With flag and no match, the seek records the first item after the key.
  if (flag && has_after) {
    tree_->ItemAt(after, &stored, &recno);
    seek_valid_ = true;
    seek_recno_ = recno;
    seek_key_ = stored;
  }
  return false;
}

uint32_t TXBNTXIndex::FindKey(const std::string& key, bool partial, bool soft_seek,
                              uint32_t recno) {
  xb::IndexHost* t = Table();
  if (!IsOpen() || t == nullptr || !t->HostIsOpen()) return 0;
  // The key is made before the lock: its size and collation are the
  // header's layout, which no writer changes.
  const uint32_t len = uint32_t(std::min<size_t>(key.size(), size_t(key_order_.key_size)));
  // An exact search needs a full-length key; a shorter one finds nothing (0).
  if (!partial && !soft_seek && len < uint32_t(key_order_.key_size)) return 0;
  if (len == 0 && !soft_seek && !partial) return 0;
  const ntx::KeyBuffer text = TextKey(key);
  // The lock is taken only after the key is built, so a failed lock returns 0 before any tree
  // access.
  if (!FLock()) return 0;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  ntx::Tree::Path path;
  // With a record number the item itself is looked for among the equal keys
  // first, since they may stand in any record order. Otherwise (and when the
  // record is not there) the search starts at the first item not before the
  // key; the empty key starts at the first item in index order.
  bool ok = recno != 0 && tree_->SeekItemInRun(path, text.data(), len, recno);
  if (!ok)
    ok = len == 0 ? tree_->WalkFirst(path) : tree_->SeekPath(path, text.data(), len, recno, false);
  ntx::KeyBuffer stored{};
  while (ok) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    int c = len == 0 ? 0 : tree_->TextVsItem(text.data(), stored.data(), len);
    // With a record number, an equal key still differs when its record differs. Without soft seek
    // that ends the search.
    if (c == 0 && recno != 0) c = n < recno ? 1 : (n > recno ? -1 : 0);
    if (c != 0 && !soft_seek) return 0;
    // Records the table refuses are skipped. With soft seek the walk goes on past the key to the
    // next accepted record; the result is 0 when none is left.
    if (t->HostAcceptRecord(n)) return n;
    ok = tree_->StepForward(path);
  }
  return 0;
}

uint32_t TXBNTXIndex::FindKeyRecNo(const std::string& key, bool soft_seek, bool partial) {
  // The flags are passed in FindKey's order, which differs from this method's parameter order.
  return FindKey(key, partial, soft_seek, 0);
}

bool TXBNTXIndex::FindKeyAndGo(const std::string& key, bool soft_seek) {
  uint32_t n = FindKey(key, false, soft_seek, 0);
  if (n == 0) return false;
  // Table() is non-null here, because FindKey returns 0 without an open table.
  Table()->HostGoToRecord(n);
  return true;
}

bool TXBNTXIndex::FindPartialKeyAndGo(const std::string& key, bool soft_seek, bool partial) {
  uint32_t n = FindKey(key, partial, soft_seek, 0);
  if (n == 0) return false;
  Table()->HostGoToRecord(n);
  return true;
}

void TXBNTXIndex::MakeKeyFromValues(const std::string& field_names, const Variant& values,
                                    bool partial, std::string& key) {
  TXBDBFExprParser* p = KeyParser();
  bool saved = p->PartialKeyMode;
  p->PartialKeyMode = partial;
  // The previous partial mode comes back even if evaluation throws.
  Finally restore([p, saved] { p->PartialKeyMode = saved; });
  p->EvaluateKeyFromValues(field_names, values, key, ' ');
}

uint32_t TXBNTXIndex::FindKeyFields(const std::string& field_names, const Variant& values,
                                    bool partial, bool soft_seek) {
  if (!IsOpen()) return 0;
  // An empty field list means the key expression's own fields.
  std::string names = field_names.empty() ? KeyParser()->GetFieldList() : field_names;
  // More fields named than values given: the missing ones do not take part.
  int given = values.IsArray() ? values.Count() : 1;
  bool part = partial || xb::CountFieldNames(names) > given;
  std::string key;
  MakeKeyFromValues(names, values, part, key);
  return FindKey(key, part, soft_seek, 0);
}

uint32_t TXBNTXIndex::FindKeyValues(const std::string& field_names, const Variant& values,
                                    bool soft_seek, bool partial) {
  int total = 0;
  // A field list naming no key field finds nothing.
  if (CountKeyFields(field_names, total) <= 0) return 0;
  std::string key;
  MakeKeyFromValues(field_names, values, partial, key);
  return FindKeyRecNo(key, soft_seek, partial);
}

uint32_t TXBNTXIndex::FindKeyByValues(const std::string& field_names, const xb::ConstArray& values,
                                      bool partial, bool soft_seek) {
  return FindKeyFields(field_names, ConstsToVariant(values), partial, soft_seek);
}

uint32_t TXBNTXIndex::FindCurrentKey(bool partial, bool soft_seek) {
  if (!IsOpen()) return 0;
  std::string key;
  TXBDBFExprParser* p = KeyParser();
  bool saved = p->PartialKeyMode;
  p->PartialKeyMode = partial;
  {
    Finally restore([p, saved] { p->PartialKeyMode = saved; });
    EvaluteKey(key);
  }
  return FindKey(key, partial, soft_seek, 0);
}

bool TXBNTXIndex::SubIndex(const std::string& lo_key, const std::string& hi_key) {
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  const size_t ks = size_t(key_order_.key_size);
  const uint32_t lo_len = uint32_t(std::min(lo_key.size(), ks));
  const uint32_t hi_len = uint32_t(std::min(hi_key.size(), ks));
  ntx::KeyBuffer lo = TextKey(lo_key), hi = TextKey(hi_key), stored{};
  ntx::Tree::Path path;
  // The walk starts at the first item not before lo's prefix and ends at the first item whose
  // start sorts after hi's prefix. An empty hi sets no upper limit.
  bool ok = tree_->SeekPath(path, lo.data(), lo_len, 0, false);
  while (ok) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    if (hi_len > 0 && tree_->TextVsItem(hi.data(), stored.data(), hi_len) < 0) break;
    if (OnSubIndex) {
      // The handler gets the key in its stored form, key_size bytes long, not converted to text.
      // Setting exit_code to 1 stops the walk.
      std::string item(reinterpret_cast<const char*>(stored.data()), ks);
      int exit_code = 0;
      OnSubIndex(this, item, n, exit_code);
      if (exit_code == 1) break;
    }
    ok = tree_->StepForward(path);
  }
  // The result is true even when no item was visited; it is false only when the index is closed or
  // the lock fails.
  return true;
}

// --- ranges --------------------------------------------------------------------------------------

bool TXBNTXIndex::EvalutePartialKey() {
  if (!IsOpen()) return false;
  std::string key;
  // With an OnEvaluteKey handler the parser is not touched; its mode is neither set nor restored.
  TXBDBFExprParser* p = OnEvaluteKey ? nullptr : KeyParser();
  bool saved = p != nullptr && p->PartialKeyMode;
  if (p != nullptr) p->PartialKeyMode = true;
  {
    Finally restore([p, saved] {
      if (p != nullptr) p->PartialKeyMode = saved;
    });
    EvaluteKey(key);
  }
  // The partial key of the current record is tested against the range bounds.
  return range_.InRange(key);
}

// Sets the range's keys and switches it on; a range that already is on makes
// the index the active one again and moves an open table to its first record.
void TXBNTXIndex::ActivateRange(const std::string& lo, const std::string& hi) {
  range_.LoKey = lo;
  range_.HiKey = hi;
  // Turning the range on moves an open table to its first record through SetActive. An already
  // active range needs that move done here instead.
  if (!range_.Active()) {
    range_.SetActive(true);
  } else {
    SetActive(true);
    xb::IndexHost* t = Table();
    if (t != nullptr && t->HostIsOpen()) t->HostFirst();
  }
}

void TXBNTXIndex::SetRangeFieldValue(const std::string& field_names, const Variant& values) {
  std::string key;
  // Low and high are the same partial key, so the range covers every key beginning with these
  // field values.
  MakeKeyFromValues(field_names, values, true, key);
  ActivateRange(key, key);
}

void TXBNTXIndex::SetRangeFieldValues(const std::string& field_names, const Variant& low,
                                      const Variant& high) {
  std::string lo, hi;
  MakeKeyFromValues(field_names, low, true, lo);
  MakeKeyFromValues(field_names, high, true, hi);
  ActivateRange(lo, hi);
}

void TXBNTXIndex::SetRangeValue(const std::string& field_names, const xb::ConstArray& values) {
  SetRangeFieldValue(field_names, ConstsToVariant(values));
}

void TXBNTXIndex::SetRangeValues(const std::string& field_names, const xb::ConstArray& low,
                                 const xb::ConstArray& high) {
  SetRangeFieldValues(field_names, ConstsToVariant(low), ConstsToVariant(high));
}
