// An NTX index: construction, the bag and order it belongs to, its keys and
// their checks, and the bracket around a rebuild.
#include "tables/indexes/ntx_index.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "platform/sys/text.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_locking.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"

using ntx::kPageSize;
using xb::Finally;

namespace {

bool HasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 32) return true;
  return false;
}

}  // namespace

// --- construction ----------------------------------------------------------------------

TXBNTXIndex::TXBNTXIndex(TIndexes* collection) : TIndex(collection), range_(this) {}

TXBNTXIndex::~TXBNTXIndex() {
  destroying_ = true;
  try {
    if (IsOpen()) Close();
  } catch (...) {
  }
}

xb::IndexHost* TXBNTXIndex::Table() const {
  TIndexes* c = Collection();
  return c != nullptr ? c->Host() : nullptr;
}

void TXBNTXIndex::SetNTXFileName(const std::string& name) {
  ntx_file_name_ = name;
  std::string base = name;
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  SetName(base);
}

void TXBNTXIndex::SetKeyExpresion(const std::string& text) {
  key_expresion_ = HasControlCharacter(text) ? std::string() : text;
  xb::IndexHost* t = Table();
  if (t != nullptr && t->HostIsOpen()) {
    key_parser_.reset();
    KeyParser();
  }
}

void TXBNTXIndex::SetForExpresion(const std::string& text) {
  for_expresion_ = HasControlCharacter(text) ? std::string() : text;
  xb::IndexHost* t = Table();
  if (t != nullptr && t->HostIsOpen()) {
    for_parser_.reset();
    ForParser();
  }
}

// The key and FOR parsers are made on the table in key mode when first asked for.
TXBDBFExprParser* TXBNTXIndex::KeyModeParser(std::unique_ptr<TXBDBFExprParser>& parser,
                                             const std::string& expression) {
  if (parser == nullptr) {
    xb::IndexHost* t = Table();
    if (t == nullptr) throw Exception("TXBNTXIndex: the index has no table");
    auto p = std::make_unique<TXBDBFExprParser>(t->KeyFieldSource(), "", TFilterOptions{},
                                                xpExtendedSyntax, "");
    p->KeyMode = true;
    p->SetIndexExprParams(expression, TFilterOptions{}, xpExtendedSyntax, "");
    parser = std::move(p);
  }
  return parser.get();
}

TXBDBFExprParser* TXBNTXIndex::KeyParser() { return KeyModeParser(key_parser_, key_expresion_); }

TXBDBFExprParser* TXBNTXIndex::ForParser() { return KeyModeParser(for_parser_, for_expresion_); }

ntx::Header& TXBNTXIndex::HeaderImage() {
  if (order_ == nullptr) throw Exception("TXBNTXIndex: the index has no order");
  return order_->HeaderImage();
}

bool TXBNTXIndex::Unique() const {
  return order_ != nullptr && bag_ != nullptr && bag_->IsOpen() ? order_->HeaderImage().unique()
                                                                : closed_unique_;
}
void TXBNTXIndex::SetUnique(bool v) {
  if (order_ != nullptr && bag_ != nullptr && bag_->IsOpen())
    order_->HeaderImage().set_unique(v);
  else
    closed_unique_ = v;
}
bool TXBNTXIndex::Desc() const {
  return order_ != nullptr && bag_ != nullptr && bag_->IsOpen() ? order_->HeaderImage().descend()
                                                                : closed_desc_;
}
void TXBNTXIndex::SetDesc(bool v) {
  if (order_ != nullptr && bag_ != nullptr && bag_->IsOpen())
    order_->HeaderImage().set_descend(v);
  else
    closed_desc_ = v;
}

std::string TXBNTXIndex::Order() const {
  if (order_ != nullptr && bag_ != nullptr && bag_->IsOpen()) {
    std::string name = order_->HeaderImage().order_name();
    if (HasControlCharacter(name)) name.clear();
    return name.empty() ? Name() : name;
  }
  return closed_order_;
}

void TXBNTXIndex::SetOrder(const std::string& name) {
  if (order_ != nullptr && bag_ != nullptr && bag_->IsOpen()) {
    std::string v = HasControlCharacter(name) ? std::string() : name;
    order_->HeaderImage().set_order_name(v, ntx::kOrderNameShown);
    SetName(order_->HeaderImage().order_name());
  } else {
    closed_order_ = name;
  }
}

// --- bag and order -----------------------------------------------------------------------

namespace {
std::string WantedName(const TXBNTXIndex& index) {
  std::string wanted = IndexBaseName(index.NTXFileName());
  if (wanted.empty()) wanted = index.Order();
  if (wanted.empty()) wanted = index.Name();
  return wanted;
}

}  // namespace

void TXBNTXIndex::DefineBag() {
  TXBDBFIndexDefs* defs = Collection() != nullptr ? Collection()->DBFIndexDefs() : nullptr;
  if (defs == nullptr) throw Exception("TXBNTXIndex.DefineBag: the table has no index definitions");
  const std::string wanted = WantedName(*this);
  const std::string& match = BagName().empty() ? wanted : BagName();
  TXBNTXBag* bag = nullptr;
  for (int i = 0; i < defs->Count() && bag == nullptr; ++i)
    if (xb::EqualsIgnoreAsciiCase(defs->Items(i)->MatchName(), match)) bag = defs->Items(i);
  if (bag == nullptr) {
    bag = defs->Add();
    bag->Name = IndexBaseName(ntx_file_name_);
    bag->SetIndexFileName(ntx_file_name_);
    if (defs->Host() != nullptr) bag->StorageType = defs->Host()->HostStorageType();
  }
  bag->PrepareStream();
  bag_ = bag;
  if (bag->OrderCount() == 0) {
    auto* order = static_cast<TXBNTXOrder*>(bag->AddOrder());
    order->HeaderImage().Clear();
    std::string name = IndexBaseName(bag->IndexFileName());
    order->Name = name.empty() ? bag->Name : name;
    order->LimitPages = LimitPages();
    order->Collation = Collation();
    order->OuterSorterProperties = OuterSorterProperties();
  } else {
    TXBDBFOrder* order = bag->Order(0);
    SetLimitPages(order->LimitPages);
    SetCollation(order->Collation);
    SetOuterSorterProperties(order->OuterSorterProperties);
  }
}

void TXBNTXIndex::DefineBagAndOrder() {
  const std::string wanted = WantedName(*this);
  DefineBag();
  if (!bag_->IsOpen()) bag_->Open();
  order_ = nullptr;
  for (int i = 0; i < bag_->OrderCount(); ++i)
    if (xb::EqualsIgnoreAsciiCase(bag_->Order(i)->Name, wanted))
      order_ = static_cast<TXBNTXOrder*>(bag_->Order(i));
  // A bag holds one order: it is the index's whatever name is stored in it.
  if (order_ == nullptr && bag_->OrderCount() == 1)
    order_ = static_cast<TXBNTXOrder*>(bag_->Order(0));
  if (order_ == nullptr) throw Exception("TXBNTXIndex.DefineBagAndOrder: FNTXOrder not defined!");
  SetLimitPages(order_->LimitPages);
  SetCollation(order_->Collation);
  SetOuterSorterProperties(order_->OuterSorterProperties);
}

// --- keys -----------------------------------------------------------------------------------

ntx::KeyBuffer TXBNTXIndex::TextKey(const std::string& key) const {
  return ntx::PadKey(key, key_order_.key_size);
}

int TXBNTXIndex::CompareKeys(const char* key1, const char* key2, uint32_t len) {
  return key_order_.CompareKeys(reinterpret_cast<const uint8_t*>(key1),
                                reinterpret_cast<const uint8_t*>(key2), len);
}

void TXBNTXIndex::EvaluteKey(std::string& key) {
  if (OnEvaluteKey) {
    key.clear();
    OnEvaluteKey(this, key);
    return;
  }
  KeyParser()->EvaluateKey(key);
}

bool TXBNTXIndex::EvaluteFor() {
  if (OnEvaluteFor) {
    bool v = false;
    OnEvaluteFor(this, v);
    return v;
  }
  return ForParser()->EvaluateBool();
}

// A record's key changes as one change of the tree: the old item deleted
// (DeleteKey begins the change) and the new one added (AddKey ends it). When
// either meets a damaged page or a failed read half way, the change is taken
// back whole: the file keeps the record's old item and nothing of the
// change reaches it. An AddKey on its own (an append) is a change of its own.
// Only the AddKey that comes next continues a DeleteKey's change: a lock
// taken in between (the next write, a read, a search) ends it, so that a
// DeleteKey left on its own (an appended record's item taken out again) is
// never taken back with a later, unrelated AddKey.
bool TXBNTXIndex::AddKey(const std::string& key, uint32_t recno) {
  if (!IsOpen()) return false;
  if (!rebuild_mode_) tree_->BeginChange();
  // The search of a unique index locks the file: it belongs to this change.
  adding_ = true;
  Finally added([this] { adding_ = false; });
  try {
    bool add = !(Unique() && SeekFirstKey(key, false)) && !(has_for_ && !EvaluteFor());
    if (add) {
      ntx::KeyBuffer text = TextKey(key), stored{};
      key_order_.ToStored(text.data(), stored.data());
      tree_->AddItem(recno, stored.data());
    }
    tree_->EndChange();
    return add;
  } catch (...) {
    AbandonChange();
  }
}

bool TXBNTXIndex::DeleteKey(const std::string& key, uint32_t recno) {
  if (!IsOpen()) return false;
  ntx::KeyBuffer text = TextKey(key);
  tree_->EndChange();
  if (!rebuild_mode_) tree_->BeginChange();
  try {
    return tree_->DeleteItem(text.data(), recno);
  } catch (...) {
    AbandonChange();
  }
}

// Called while the failure of a change is handled: takes the change back
// and raises that failure again, telling where the file may keep part of
// the change.
void TXBNTXIndex::AbandonChange() {
  const bool clean = tree_->TakeBackChange();
  // Beside other users the update bracket ends here with nothing of the
  // change written and the version counter as it was: the file holds what
  // it held when the bracket began.
  if (update_mode_ && !rebuild_mode_ && !ExclusiveStorage()) {
    if (!clean) cache_.Flush(Stream());
    update_mode_ = false;
  }
  if (!tree_->ChangeLeftInFile()) throw;
  RethrowAdding(" Index file \"" + ntx_file_name_ +
                "\" may keep part of a change it could not finish: rebuild the table's indexes "
                "(Reindex).");
}

bool TXBNTXIndex::LastKey(std::string& key, uint32_t& recno) {
  key.clear();
  recno = 0;
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  ntx::KeyBuffer stored{}, text{};
  if (!tree_->LastItem(stored, recno)) return false;
  key_order_.ToText(stored.data(), text.data());
  key.assign(reinterpret_cast<const char*>(text.data()), size_t(key_order_.key_size));
  return true;
}

void TXBNTXIndex::VerifyIndex() {
  if (!IsOpen() || !FLock()) return;
  Finally unlock([this] { FUnLock(); });
  // The walk starts at the root the file holds now: another user may have
  // moved it (or the free-page list) since this index last looked.
  ReadHeaderIfChanged();
  Flush();
  cache_.Clear();
  xb::IndexHost* t = Table();
  ntx::Tree::VerifyHooks hooks;
  const int ks = key_order_.key_size;
  if (t != nullptr) {
    auto record = std::make_shared<std::vector<uint8_t>>(t->HostRecordSize());
    hooks.evaluate = [this, t, ks, record](uint32_t n) {
      std::string key;
      if (!t->HostReadRecord(n, record->data())) return std::string("(record missing)");
      PresentedRecord presented(*t, record->data());
      EvaluteKey(key);
      key.resize(size_t(ks), '\0');
      return key;
    };
    hooks.record_count = [t] { return t->HostRecordCount(); };
  }
  hooks.count_records = !has_for_ && !Unique();
  int64_t size = Stream().GetSize();
  hooks.file_size = uint64_t(std::max<int64_t>(size, 0));
  Finally restart([this] {
    if (ExclusiveStorage()) StartUpdate(true);
  });
  tree_->Verify(hooks);
}

int TXBNTXIndex::CountKeyFields(const std::string& field_names, int& count) {
  if (Temp || !IsOpen()) return 0;
  return KeyParser()->CountListedFields(field_names, count);
}

// --- rebuild bracket
// ------------------------------------------------------------------------------

void TXBNTXIndex::ClearIndex() {
  if (!IsOpen()) return;
  TProxyStream& s = Stream();
  errno = 0;
  if (s.Seek(0, 0) != 0 || !s.SetEndOfFile()) xb::ThrowWriteError();
  cache_.Clear();
  ntx::Header& h = HeaderImage();
  h.set_version(1);
  h.set_root(kPageSize);
  h.set_free_head(0);
  h.bytes()[ntx::kReserved1] = 0;
  h.bytes()[ntx::kReserved2] = 0;
  WriteHeader();
  tree_->eof = kPageSize;
  tree_->AddNewPage();
  cache_.Flush(s);
}

void TXBNTXIndex::BeginRebuild() {
  if (!IsOpen()) return;
  ClearIndex();
  rebuild_mode_ = true;
  saved_update_mode_ = update_mode_;
  update_mode_ = true;
}

void TXBNTXIndex::RebuildAddCurrent(uint32_t recno) {
  if (!IsOpen()) return;
  std::string key;
  EvaluteKey(key);
  AddKey(key, recno);
}

void TXBNTXIndex::EndRebuild() {
  if (!IsOpen()) return;
  Finally done([this] {
    cache_.Clear();
    rebuild_mode_ = false;
  });
  Flush();
  update_mode_ = saved_update_mode_;
  WriteHeader();
}
