// An NTX index: opening and closing its bag, the file lock and the update
// bracket around writes, header re-reads, flushing and re-encryption.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/mapped_view.h"
#include "platform/sys/scope_exit.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_locking.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_index.h"

using ntx::kPageSize;
using xb::Finally;

namespace {

// Where the next page of a file of `size` bytes goes: behind its last whole
// page. Bytes after that page (other writers leave some) belong to no page,
// and the next page takes their place: a page set further on would leave
// them as a page of its own that is neither in the tree nor free.
uint32_t PageEnd(int64_t size) {
  return uint32_t(std::clamp<int64_t>(size, 0, 0xFFFFFC00LL) / kPageSize * kPageSize);
}

}  // namespace

// --- open and close ------------------------------------------------------------------------

TProxyStream& TXBNTXIndex::Stream() { return bag_->Stream(); }

bool TXBNTXIndex::IsOpen() { return bag_ != nullptr && bag_->IsOpen() && tree_ != nullptr; }

bool TXBNTXIndex::ExclusiveStorage() {
  xb::IndexHost* t = Table();
  return t != nullptr && (t->HostAccessMode().GetAccessMode() & 0x30) != 0;
}

void TXBNTXIndex::SetupCache() {
  TXBLimitIndexPages& lp = LimitPages();
  cache_.limit_type = lp.LimitPagesType;
  cache_.SetPagesPerBuffer(lp.PagesPerBuffer);
  // Pages are read through a mapping where nobody else writes the file (it
  // is held alone) or where a mapping shows the others' writes as at once as
  // a read does (a local file system): under the file lock the mapping gives
  // what a read would.
  cache_.SetMappedReads(ExclusiveStorage() || xb::ViewSeesEveryWrite(Stream().Handle()));
  if (lp.LimitPagesType == lbtAuto) {
    xb::IndexHost* t = Table();
    double records = t != nullptr ? double(t->HostRecordCount()) : 0.0;
    int half = std::max<int>(1, HeaderImage().half_page());
    double levels = std::nearbyint(std::log(records + 100000.0) / std::log(half + 1.0));
    lp.LimitBuffers = 3 * int(levels);
    cache_.LimitBuffers = lp.LimitBuffers;
  } else if (lp.LimitPagesType == lbtLimited) {
    cache_.LimitBuffers = lp.LimitBuffers;
  }
}

void TXBNTXIndex::ApplyKeyOrder() {
  ntx::Header& h = HeaderImage();
  key_order_.key_size = h.key_size();
  key_order_.desc = h.descend();
  key_order_.weights = CollationTable();
  key_order_.key_translate = KeyTranslate;
  key_order_.on_compare = nullptr;
  if (OnCompareKeys)
    key_order_.on_compare = [this](const char* a, const char* b, uint32_t len) {
      int c = 0;
      OnCompareKeys(this, a, b, len, c);
      return c;
    };
  xb::IndexHost* t = Table();
  key_order_.translate = nullptr;
  if (t != nullptr && t->HostOEM())
    key_order_.translate = [t](const char* src, char* dst, int len, bool to_oem) {
      t->HostTranslate(src, dst, len, to_oem);
    };
}

void TXBNTXIndex::PrepareTree() {
  tree_ = std::make_unique<ntx::Tree>(HeaderImage(), cache_, key_order_);
  tree_->stream = &Stream();
  tree_->file_name = ntx_file_name_.empty() ? bag_->IndexFileName() : ntx_file_name_;
  tree_->g = HeaderImage().geometry();
  tree_->delete_style = DeleteKeyStyle == dksApolloHalcyon ? ntx::DeleteStyle::kApolloHalcyon
                                                           : ntx::DeleteStyle::kClipper;
  tree_->eof = PageEnd(Stream().GetSize());
  xb::IndexHost* t = Table();
  cache_.crypt = t != nullptr ? t->HostCrypt() : nullptr;
  ApplyKeyOrder();
}

bool TXBNTXIndex::Open() {
  lock_depth_ = 0;
  update_mode_ = false;
  rebuild_mode_ = false;
  DefineBagAndOrder();
  cache_.Clear();
  tree_.reset();
  if (!bag_->IsOpen()) return false;
  ntx::Header& h = HeaderImage();
  // Beside other users of the file, what Open reads of the file that a
  // writer changes (the header's root, free-page head and counter, the
  // free-page list, the pages down to the first item) is read under the
  // index lock: the bag read the header before it, and a writer may be in
  // the middle of a change. When the lock does not come (another user holds
  // it all the while), the index opens on what no writer changes, unchecked
  // and unpositioned otherwise: every read of its pages takes the lock and
  // reads those header bytes again first, and one in index order that
  // cannot have it says so.
  const bool shared = !ExclusiveStorage();
  const bool locked = shared && FLock();
  const bool may_read = !shared || locked;
  try {
    if (locked) xb::ReadPositioned(Stream(), 0, h.bytes(), ntx::kChangingHeaderBytes);
    const uint64_t size = uint64_t(std::max<int64_t>(Stream().GetSize(), 0));
    if (!(may_read ? h.Check(size) : h.CheckLayout(size)).empty())
      throw Exception("TXBNTXIndex.Open: File \"" + ntx_file_name_ + "\" is not NTX file");
    SetupCache();
    engine_sets_collation_ = true;
    {
      Finally done([this] { engine_sets_collation_ = false; });
      SetCollationType(Collation().CollationType);
    }
    PrepareTree();
    if (may_read) tree_->CheckFreeList();
    if (!shared) StartUpdate(true);
    if (may_read) First();
    SetKeyExpresion(h.key_expression());
    SetForExpresion(h.for_expression());
    CheckExpressions();
    CheckKeyWidth();
  } catch (...) {
    cache_.Clear();
    tree_.reset();
    update_mode_ = false;
    if (locked) FUnLock();
    bag_->Close();
    throw;
  }
  if (locked) FUnLock();
  has_for_ = !for_expresion_.empty();
  return IsOpen();
}

// The header's expressions are parsed on this table before any key is
// computed with them: one that names a field the table lacks, a function
// the language does not know or an alias cannot give the keys the file
// holds, so the file is refused with the expression named, rather than
// every later write failing on it. So is a header without a key
// expression, or with one the setters empty (a control character in it):
// every key would be filed as empty, every record whatever its condition.
void TXBNTXIndex::CheckExpressions() {
  const std::string file = "TXBNTXIndex.Open: Index file \"" + tree_->file_name + "\": ";
  auto check = [&](const char* what, const std::string& header_text, const std::string& text,
                   auto parser) {
    if (text != header_text) throw Exception(file + "its " + what + " holds a control character");
    try {
      (this->*parser)();
    } catch (const Exception& e) {
      throw Exception(file + "its " + what + " " + text + " cannot be evaluated on this table (" +
                      e.what() + ")");
    }
  };
  if (Table() == nullptr) return;
  const ntx::Header& h = HeaderImage();
  if (!OnEvaluteKey) {
    if (h.key_expression().empty()) throw Exception(file + "its key expression is empty");
    check("key expression", h.key_expression(), key_expresion_, &TXBNTXIndex::KeyParser);
  }
  if (!OnEvaluteFor && !h.for_expression().empty())
    check("FOR expression", h.for_expression(), for_expresion_, &TXBNTXIndex::ForParser);
}

// A header whose key size is not the width its key expression gives would
// make every search miss (and VerifyIndex pass on padded keys): such a file
// is damaged. A layout chosen through OnCreateIndex is the caller's, and an
// expression that cannot be evaluated on a blank record is left to the
// first key it is asked for.
void TXBNTXIndex::CheckKeyWidth() {
  xb::IndexHost* t = Table();
  if (t == nullptr || OnCreateIndex || (key_expresion_.empty() && !OnEvaluteKey)) return;
  std::vector<uint8_t> blank(t->HostRecordSize(), ' ');
  std::string key;
  try {
    PresentedRecord presented(*t, blank.data());
    EvaluteKey(key);
  } catch (const Exception&) {
    return;
  }
  const int size = HeaderImage().key_size();
  if (key.size() == size_t(size)) return;
  throw Exception("TXBNTXIndex.Open: Index file \"" + tree_->file_name +
                  "\" is damaged (its header gives keys of " + std::to_string(size) +
                  " bytes, its key expression " + key_expresion_ + " gives " +
                  std::to_string(key.size()) + ")");
}

void TXBNTXIndex::Close() {
  // A Temp index ends its life here even when its close failed; the first
  // failure is raised after.
  std::exception_ptr failure;
  try {
    CloseFile();
  } catch (...) {
    failure = std::current_exception();
  }
  if (Temp) EndTemp(failure);  // may have destroyed this index
  if (failure) std::rethrow_exception(failure);
}

void TXBNTXIndex::EndTemp(std::exception_ptr& failure) {
  if (!ntx_file_name_.empty()) std::remove(ntx_file_name_.c_str());
  TIndexes* indexes = Collection();
  if (destroying_ || removing_ || indexes == nullptr) return;
  // A Temp index ends here: its bag leaves the table's index definitions
  // (the table would open its file again) and the index its collection.
  removing_ = true;
  TXBNTXBag* bag = bag_;
  bag_ = nullptr;
  order_ = nullptr;
  TXBDBFIndexDefs* defs = indexes->DBFIndexDefs();
  for (int b = 0; defs != nullptr && bag != nullptr && b < defs->Count(); ++b)
    if (defs->Items(b) == bag) {
      try {
        defs->Delete(b);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      break;
    }
  indexes->Remove(this);  // the last use of this index
}

void TXBNTXIndex::CloseFile() {
  if (order_ != nullptr) {
    order_->LimitPages = LimitPages();
    order_->Collation = Collation();
    order_->OuterSorterProperties = OuterSorterProperties();
  }
  if (!IsOpen()) return;
  // The file is let go whatever its last writes did. A failed write of its
  // pages is raised first, else a close the system reports failed (a write
  // a network share had still to finish).
  std::exception_ptr failure;
  try {
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  cache_.Clear();
  tree_.reset();
  update_mode_ = false;
  rebuild_mode_ = false;
  lock_depth_ = 0;
  has_for_ = false;
  key_parser_.reset();
  for_parser_.reset();
  const bool closed = bag_->Close();
  if (failure) std::rethrow_exception(failure);
  if (!closed) bag_->ThrowCloseError();
}

// --- lock and update bracket ------------------------------------------------------------------

bool TXBNTXIndex::FLock() {
  std::lock_guard<std::recursive_mutex> guard(lock_mutex_);
  // A key change not ended by its new item (an appended record's item taken
  // out again) is over at the next lock, also one nested in a lock the user
  // holds: whatever comes next is not its new item.
  if (!adding_ && tree_ != nullptr) tree_->EndChange();
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  xb::IndexHost* t = Table();
  bool ok = true;
  if (!ExclusiveStorage() && t != nullptr && bag_ != nullptr) {
    uint64_t offset = 0;
    if (xb::LockOffset(t->HostLockProtocol(), xb::LockTarget::kHeader, 0, &offset)) {
      TProxyStream& s = Stream();
      ok = xb::RetryLock(t->HostLockTries(), [&] { return s.Lock(uint32_t(offset), 1); });
    }
  }
  if (ok) lock_depth_ = 1;
  return ok;
}

bool TXBNTXIndex::FUnLock() {
  std::lock_guard<std::recursive_mutex> guard(unlock_mutex_);
  if (lock_depth_ > 1) {
    --lock_depth_;
    return true;
  }
  if (lock_depth_ == 0) return true;
  xb::IndexHost* t = Table();
  bool ok = true;
  if (!ExclusiveStorage() && t != nullptr && bag_ != nullptr) {
    uint64_t offset = 0;
    if (xb::LockOffset(t->HostLockProtocol(), xb::LockTarget::kHeader, 0, &offset))
      ok = Stream().Unlock(uint32_t(offset), 1);
  }
  lock_depth_ = ok ? 0 : 1;
  return ok;
}

void TXBNTXIndex::ReadHeaderIfChanged() {
  if (update_mode_ || rebuild_mode_ || !IsOpen()) return;
  uint8_t b[ntx::kChangingHeaderBytes];
  if (!cache_.ReadThroughView(Stream(), 0, b, sizeof b) &&
      xb::ReadPositioned(Stream(), 0, b, sizeof b) != int64_t(sizeof b))
    tree_->Corrupt(0, "header cannot be read");
  ntx::Header& h = HeaderImage();
  uint16_t signature = xb::LoadLE16(b);
  uint32_t root = xb::LoadLE32(b + 4), free_head = xb::LoadLE32(b + 8);
  if ((signature != 6 && signature != 7) || root < kPageSize || root % kPageSize != 0 ||
      (free_head != 0 && (free_head < kPageSize || free_head % kPageSize != 0)))
    tree_->Corrupt(0, "header");
  // Writers raise the version counter when they change the file, each by its
  // own habit (by one, wrapping at 65531 or 65536, once a bracket or once a
  // lock): any other counter is another writer's change. A writer that
  // leaves the counter as it was but moves the root or the free-page list
  // has changed the tree as well, so the pages kept go on any difference.
  const bool changed = std::memcmp(h.bytes(), b, sizeof b) != 0;
  std::memcpy(h.bytes(), b, sizeof b);
  if (changed) {
    int64_t size = Stream().GetSize();
    cache_.DropPages(size);
    tree_->eof = std::max(tree_->eof, PageEnd(size));
  }
}

void TXBNTXIndex::StartUpdate(bool unlock_after) {
  if (update_mode_ || !IsOpen()) return;
  tree_->EndChange();
  if (!FLock()) return;
  Finally unlock([this, unlock_after] {
    if (unlock_after) FUnLock();
  });
  tree_->eof = std::max(tree_->eof, PageEnd(Stream().GetSize()));
  ReadHeaderIfChanged();
  update_mode_ = true;
}

void TXBNTXIndex::WriteHeader() {
  xb::WritePositioned(Stream(), 0, HeaderImage().bytes(), kPageSize);
}

void TXBNTXIndex::Flush() {
  if (!update_mode_ || !IsOpen()) return;
  tree_->EndChange();
  cache_.Flush(Stream());
  if (!rebuild_mode_) {
    ntx::Header& h = HeaderImage();
    uint16_t v = h.version();
    h.set_version(v <= 65530 ? uint16_t(v + 1) : 0);
    xb::WritePositioned(Stream(), 0, h.bytes(), ntx::kChangingHeaderBytes);
  }
  update_mode_ = false;
}

bool TXBNTXIndex::ReCrypt(TXBDBFCrypt* new_crypt) {
  if (!IsOpen()) return false;
  // Another open of the table would read the pages under the old cipher.
  std::optional<xb::SoleTableUse> sole;
  try {
    sole.emplace(Table(), "TXBNTXIndex.ReCrypt");
  } catch (const Exception&) {
    return false;
  }
  if (!FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  // The counter written back below goes beside the root and free-page head
  // the file holds now, not those of this index's last look.
  ReadHeaderIfChanged();
  Flush();
  cache_.Clear();
  xb::IndexHost* t = Table();
  TXBDBFCrypt* old_crypt = t != nullptr ? t->HostCrypt() : nullptr;
  uint8_t page[kPageSize];
  for (uint32_t off = kPageSize;; off += kPageSize) {
    if (xb::ReadAt(Stream(), off, page, kPageSize) < int64_t(kPageSize)) break;
    if (old_crypt != nullptr && old_crypt->GetActive()) old_crypt->Decrypt(off, page, kPageSize);
    if (new_crypt != nullptr && new_crypt->GetActive()) new_crypt->Encrypt(off, page, kPageSize);
    xb::WriteAt(Stream(), off, page, kPageSize);
  }
  // Other users of the file must drop the pages they hold.
  ntx::Header& h = HeaderImage();
  h.set_version(h.version() <= 65530 ? uint16_t(h.version() + 1) : 0);
  xb::WriteAt(Stream(), 0, h.bytes(), ntx::kChangingHeaderBytes);
  if (ExclusiveStorage()) StartUpdate(true);
  return true;
}
