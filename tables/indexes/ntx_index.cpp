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

// Number of names in a ";"-separated list (a trailing ";" ends the last one).
int CountNames(const std::string& names) {
  if (names.empty()) return 0;
  int n = 0;
  size_t i = 0;
  while (i < names.size()) {
    size_t end = names.find(';', i);
    ++n;
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return n;
}

}  // namespace

// --- range -------------------------------------------------------------------------

void TXBNTXRange::SetActive(bool value) {
  bool changed = value != active_;
  active_ = value;
  index_->SetActive(true);
  TIndexHost* t = index_->Table();
  if (changed && t != nullptr && t->HostIsOpen()) t->HostFirst();
}

bool TXBNTXRange::InRange(const std::string& key) const {
  if (HiKey.empty()) return false;
  const int ks = index_->IsOpen() ? index_->HeaderImage().key_size() : int(key.size());
  auto over = [&](const std::string& bound) {
    return uint32_t(std::min<size_t>(bound.size(), size_t(std::max(ks, 0))));
  };
  std::string k = key;
  k.resize(std::max<size_t>({k.size(), HiKey.size(), LoKey.size()}), '\0');
  std::string hi = HiKey, lo = LoKey;
  hi.resize(k.size(), '\0');
  lo.resize(k.size(), '\0');
  if (index_->CompareKeys(k.data(), hi.data(), over(HiKey)) > 0) return false;
  if (!LoKey.empty() && index_->CompareKeys(k.data(), lo.data(), over(LoKey)) < 0) return false;
  return true;
}

// --- construction ----------------------------------------------------------------------

TXBNTXIndex::TXBNTXIndex(TIndexes* collection) : TIndex(collection), range_(this) {}

TXBNTXIndex::~TXBNTXIndex() {
  destroying_ = true;
  try {
    if (IsOpen()) Close();
  } catch (...) {
  }
}

TIndexHost* TXBNTXIndex::Table() const {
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
  TIndexHost* t = Table();
  if (t != nullptr && t->HostIsOpen()) {
    key_parser_.reset();
    KeyParser();
  }
}

void TXBNTXIndex::SetForExpresion(const std::string& text) {
  for_expresion_ = HasControlCharacter(text) ? std::string() : text;
  TIndexHost* t = Table();
  if (t != nullptr && t->HostIsOpen()) {
    for_parser_.reset();
    ForParser();
  }
}

// The key and FOR parsers are made on the table in key mode when first asked for.
TXBDBFExprParser* TXBNTXIndex::KeyModeParser(std::unique_ptr<TXBDBFExprParser>& parser,
                                             const std::string& expression) {
  if (parser == nullptr) {
    TIndexHost* t = Table();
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

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

void TXBNTXIndex::DefineBag() {
  TXBDBFIndexDefs* defs = Collection() != nullptr ? Collection()->DBFIndexDefs() : nullptr;
  if (defs == nullptr) throw Exception("TXBNTXIndex.DefineBag: the table has no index definitions");
  const std::string wanted = WantedName(*this);
  const std::string& match = BagName().empty() ? wanted : BagName();
  TXBNTXBag* bag = nullptr;
  for (int i = 0; i < defs->Count() && bag == nullptr; ++i)
    if (SameText(defs->Items(i)->MatchName(), match)) bag = defs->Items(i);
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
    if (SameText(bag_->Order(i)->Name, wanted)) order_ = static_cast<TXBNTXOrder*>(bag_->Order(i));
  // A bag holds one order: it is the index's whatever name is stored in it.
  if (order_ == nullptr && bag_->OrderCount() == 1)
    order_ = static_cast<TXBNTXOrder*>(bag_->Order(0));
  if (order_ == nullptr) throw Exception("TXBNTXIndex.DefineBagAndOrder: FNTXOrder not defined!");
  SetLimitPages(order_->LimitPages);
  SetCollation(order_->Collation);
  SetOuterSorterProperties(order_->OuterSorterProperties);
}

// --- open and close ------------------------------------------------------------------------

TProxyStream& TXBNTXIndex::Stream() { return bag_->Stream(); }

bool TXBNTXIndex::IsOpen() { return bag_ != nullptr && bag_->IsOpen() && tree_ != nullptr; }

bool TXBNTXIndex::ExclusiveStorage() {
  TIndexHost* t = Table();
  return t != nullptr && (t->HostAccessMode().GetAccessMode() & 0x30) != 0;
}

void TXBNTXIndex::SetupCache() {
  TXBLimitIndexPages& lp = LimitPages();
  cache_.limit_type = lp.LimitPagesType;
  cache_.SetPagesPerBuffer(lp.PagesPerBuffer);
  if (lp.LimitPagesType == lbtAuto) {
    TIndexHost* t = Table();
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
  TIndexHost* t = Table();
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
  int64_t size = Stream().GetSize();
  if (size < 0) size = 0;
  tree_->eof =
      uint32_t((std::min<int64_t>(size, 0xFFFFFC00LL) + kPageSize - 1) / kPageSize * kPageSize);
  TIndexHost* t = Table();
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
  ntx::Header& h = HeaderImage();
  int64_t size = bag_->IsOpen() ? Stream().GetSize() : 0;
  if (bag_->IsOpen() && !h.Check(uint64_t(std::max<int64_t>(size, 0))).empty()) {
    bag_->Close();
    throw Exception("TXBNTXIndex.Open: File \"" + ntx_file_name_ + "\" is not NTX file");
  }
  if (!bag_->IsOpen()) return false;
  SetupCache();
  engine_sets_collation_ = true;
  {
    Finally done([this] { engine_sets_collation_ = false; });
    SetCollationType(Collation().CollationType);
  }
  try {
    PrepareTree();
    tree_->CheckFreeList();
    if (ExclusiveStorage()) StartUpdate(true);
    First();
    SetKeyExpresion(h.key_expression());
    SetForExpresion(h.for_expression());
  } catch (...) {
    cache_.Clear();
    tree_.reset();
    update_mode_ = false;
    bag_->Close();
    throw;
  }
  has_for_ = !for_expresion_.empty();
  return IsOpen();
}

void TXBNTXIndex::Close() {
  if (order_ != nullptr) {
    order_->LimitPages = LimitPages();
    order_->Collation = Collation();
    order_->OuterSorterProperties = OuterSorterProperties();
  }
  if (IsOpen()) {
    Finally closing([this] {
      cache_.Clear();
      tree_.reset();
      update_mode_ = false;
      rebuild_mode_ = false;
      lock_depth_ = 0;
      bag_->Close();
      has_for_ = false;
      key_parser_.reset();
      for_parser_.reset();
    });
    Flush();
  }
  if (Temp && !ntx_file_name_.empty()) std::remove(ntx_file_name_.c_str());
}

// --- lock and update bracket ------------------------------------------------------------------

bool TXBNTXIndex::FLock() {
  std::lock_guard<std::recursive_mutex> guard(lock_mutex_);
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  TIndexHost* t = Table();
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
  TIndexHost* t = Table();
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
  if (xb::ReadAt(Stream(), 0, b, sizeof b) != int64_t(sizeof b))
    tree_->Corrupt(0, "header cannot be read");
  ntx::Header& h = HeaderImage();
  uint16_t old_version = h.version();
  uint16_t signature = ntx::Get16(b);
  uint32_t root = ntx::Get32(b + 4), free_head = ntx::Get32(b + 8);
  if ((signature != 6 && signature != 7) || root < kPageSize || root % kPageSize != 0 ||
      (free_head != 0 && (free_head < kPageSize || free_head % kPageSize != 0)))
    tree_->Corrupt(0, "header");
  std::memcpy(h.bytes(), b, sizeof b);
  if (h.version() != old_version) {
    cache_.Clear();
    int64_t size = Stream().GetSize();
    if (size > int64_t(tree_->eof))
      tree_->eof =
          uint32_t((std::min<int64_t>(size, 0xFFFFFC00LL) + kPageSize - 1) / kPageSize * kPageSize);
  }
}

void TXBNTXIndex::StartUpdate(bool unlock_after) {
  if (update_mode_ || !IsOpen()) return;
  if (!FLock()) return;
  Finally unlock([this, unlock_after] {
    if (unlock_after) FUnLock();
  });
  int64_t size = Stream().GetSize();
  if (size > 0)
    tree_->eof = std::max(
        tree_->eof,
        uint32_t((std::min<int64_t>(size, 0xFFFFFC00LL) + kPageSize - 1) / kPageSize * kPageSize));
  ReadHeaderIfChanged();
  update_mode_ = true;
}

void TXBNTXIndex::WriteHeader() { xb::WriteAt(Stream(), 0, HeaderImage().bytes(), kPageSize); }

void TXBNTXIndex::Flush() {
  if (!update_mode_ || !IsOpen()) return;
  cache_.Flush(Stream());
  if (!rebuild_mode_) {
    ntx::Header& h = HeaderImage();
    uint16_t v = h.version();
    h.set_version(v <= 65530 ? uint16_t(v + 1) : 0);
    xb::WriteAt(Stream(), 0, h.bytes(), ntx::kChangingHeaderBytes);
  }
  update_mode_ = false;
}

bool TXBNTXIndex::ReCrypt(TXBDBFCrypt* new_crypt) {
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  Flush();
  cache_.Clear();
  TIndexHost* t = Table();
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

bool TXBNTXIndex::AddKey(const std::string& key, uint32_t recno) {
  if (!IsOpen()) return false;
  if (Unique() && SeekFirstKey(key, false)) return false;
  if (has_for_ && !EvaluteFor()) return false;
  ntx::KeyBuffer text = TextKey(key), stored{};
  key_order_.ToStored(text.data(), stored.data());
  tree_->AddItem(recno, stored.data());
  return true;
}

bool TXBNTXIndex::DeleteKey(const std::string& key, uint32_t recno) {
  if (!IsOpen()) return false;
  ntx::KeyBuffer text = TextKey(key);
  return tree_->DeleteItem(text.data(), recno);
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
  Flush();
  cache_.Clear();
  TIndexHost* t = Table();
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

// --- navigation -------------------------------------------------------------------------------

void TXBNTXIndex::SetCurrent(const ntx::Tree::Path& path) {
  ntx::KeyBuffer stored{}, text{};
  tree_->ItemAt(path, &stored, &current_rec_);
  key_order_.ToText(stored.data(), text.data());
  current_key_.assign(reinterpret_cast<const char*>(text.data()), size_t(key_order_.key_size));
}

int TXBNTXIndex::First() {
  if (!IsOpen()) return 3;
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
  ntx::KeyBuffer text = TextKey(current_key_);
  if (!tree_->Locate(path, text.data(), current_rec_)) return 3;
  if (!(forward ? tree_->StepForward(path) : tree_->StepBackward(path))) return at_end;
  SetCurrent(path);
  return 0;
}

int TXBNTXIndex::Next() { return StepFromCurrent(true, 2); }

int TXBNTXIndex::Prior() { return StepFromCurrent(false, 1); }

namespace {
int GoTo(TXBNTXIndex* index, int result) {
  if (result == 0 && index->Table() != nullptr)
    index->Table()->HostGoToRecord(index->GetCurrentRec());
  return result;
}
}  // namespace

int TXBNTXIndex::GetRecordByIndex(int get_mode, uint32_t& recno) {
  TIndexHost* t = Table();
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
  recno = current_rec_;
  return r;
}

int TXBNTXIndex::GetLastRecNo(uint32_t& recno) {
  int r = Last();
  recno = current_rec_;
  return r;
}

bool TXBNTXIndex::IsEqual(TXBNTXIndex* other) const {
  return other != nullptr && other->Name() == Name() && other->NTXFileName() == NTXFileName();
}

int TXBNTXIndex::GoFirst() { return GoTo(this, First()); }
int TXBNTXIndex::GoNext() { return GoTo(this, Next()); }
int TXBNTXIndex::GoPrior() { return GoTo(this, Prior()); }
int TXBNTXIndex::GoLast() { return GoTo(this, Last()); }

bool TXBNTXIndex::AdjustPosition() {
  if (!Unique() && !has_for_) return true;
  SeekFirstKey(current_key_, true);
  if (!seek_valid_) return false;
  std::string seek = SeekKey();
  if (TextKey(seek) != TextKey(current_key_)) {
    current_key_ = seek;
    current_rec_ = seek_recno_;
  }
  return true;
}

bool TXBNTXIndex::SetToRecord() {
  if (!IsOpen()) return false;
  EvaluteKey(current_key_);
  TIndexHost* t = Table();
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
  if (!IsOpen() || !FLock()) return false;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  ntx::KeyBuffer text = TextKey(key);
  ntx::Tree::Path path;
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
  TIndexHost* t = Table();
  if (!IsOpen() || t == nullptr || !t->HostIsOpen() || !FLock()) return 0;
  Finally unlock([this] { FUnLock(); });
  ReadHeaderIfChanged();
  const uint32_t len = uint32_t(std::min<size_t>(key.size(), size_t(key_order_.key_size)));
  if (!partial && !soft_seek && len < uint32_t(key_order_.key_size)) return 0;
  if (len == 0 && !soft_seek && !partial) return 0;
  ntx::KeyBuffer text = TextKey(key);
  ntx::Tree::Path path;
  bool ok = tree_->SeekPath(path, text.data(), len, recno, false);
  ntx::KeyBuffer stored{};
  while (ok) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    int c = len == 0 ? 0 : tree_->TextVsItem(text.data(), stored.data(), len);
    if (c == 0 && recno != 0) c = n < recno ? 1 : (n > recno ? -1 : 0);
    if (c != 0 && !soft_seek) return 0;
    if (t->HostAcceptRecord(n)) return n;
    ok = tree_->StepForward(path);
  }
  return 0;
}

uint32_t TXBNTXIndex::FindKeyRecNo(const std::string& key, bool soft_seek, bool partial) {
  return FindKey(key, partial, soft_seek, 0);
}

bool TXBNTXIndex::FindKeyAndGo(const std::string& key, bool soft_seek) {
  uint32_t n = FindKey(key, false, soft_seek, 0);
  if (n == 0) return false;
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
  Finally restore([p, saved] { p->PartialKeyMode = saved; });
  p->EvaluateKeyFromValues(field_names, values, key, ' ');
}

uint32_t TXBNTXIndex::FindKeyFields(const std::string& field_names, const Variant& values,
                                    bool partial, bool soft_seek) {
  if (!IsOpen()) return 0;
  std::string names = field_names.empty() ? KeyParser()->GetFieldList() : field_names;
  // More fields named than values given: the missing ones do not take part.
  int given = values.IsArray() ? values.Count() : 1;
  bool part = partial || CountNames(names) > given;
  std::string key;
  MakeKeyFromValues(names, values, part, key);
  return FindKey(key, part, soft_seek, 0);
}

uint32_t TXBNTXIndex::FindKeyValues(const std::string& field_names, const Variant& values,
                                    bool soft_seek, bool partial) {
  int total = 0;
  if (CountKeyFields(field_names, total) <= 0) return 0;
  std::string key;
  MakeKeyFromValues(field_names, values, partial, key);
  return FindKeyRecNo(key, soft_seek, partial);
}

uint32_t TXBNTXIndex::FindKeyByValues(const std::string& field_names, const TConstArray& values,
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
  bool ok = tree_->SeekPath(path, lo.data(), lo_len, 0, false);
  while (ok) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    if (hi_len > 0 && tree_->TextVsItem(hi.data(), stored.data(), hi_len) < 0) break;
    if (OnSubIndex) {
      std::string item(reinterpret_cast<const char*>(stored.data()), ks);
      int exit_code = 0;
      OnSubIndex(this, item, n, exit_code);
      if (exit_code == 1) break;
    }
    ok = tree_->StepForward(path);
  }
  return true;
}

// --- ranges --------------------------------------------------------------------------------------

bool TXBNTXIndex::EvalutePartialKey() {
  if (!IsOpen()) return false;
  std::string key;
  TXBDBFExprParser* p = OnEvaluteKey ? nullptr : KeyParser();
  bool saved = p != nullptr && p->PartialKeyMode;
  if (p != nullptr) p->PartialKeyMode = true;
  {
    Finally restore([p, saved] {
      if (p != nullptr) p->PartialKeyMode = saved;
    });
    EvaluteKey(key);
  }
  return range_.InRange(key);
}

// Sets the range's keys and switches it on; a range that already is on makes
// the index the active one again and moves an open table to its first record.
void TXBNTXIndex::ActivateRange(const std::string& lo, const std::string& hi) {
  range_.LoKey = lo;
  range_.HiKey = hi;
  if (!range_.Active()) {
    range_.SetActive(true);
  } else {
    SetActive(true);
    TIndexHost* t = Table();
    if (t != nullptr && t->HostIsOpen()) t->HostFirst();
  }
}

void TXBNTXIndex::SetRangeFieldValue(const std::string& field_names, const Variant& values) {
  std::string key;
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

void TXBNTXIndex::SetRangeValue(const std::string& field_names, const TConstArray& values) {
  SetRangeFieldValue(field_names, ConstsToVariant(values));
}

void TXBNTXIndex::SetRangeValues(const std::string& field_names, const TConstArray& low,
                                 const TConstArray& high) {
  SetRangeFieldValues(field_names, ConstsToVariant(low), ConstsToVariant(high));
}

// --- read-ahead --------------------------------------------------------------------------------

bool TXBNTXIndex::ReadOneRecord(TProxyStream* stream, uint8_t* buffer, uint32_t record_size,
                                uint32_t header_length, uint32_t recno) {
  if (recno == 0 || stream == nullptr) return false;
  int64_t at = int64_t(header_length) + int64_t(recno - 1) * record_size;
  if (xb::ReadAt(*stream, at, buffer, record_size) != int64_t(record_size)) return false;
  TIndexHost* t = Table();
  TXBDBFCrypt* crypt = t != nullptr ? t->HostCrypt() : nullptr;
  if (crypt != nullptr && crypt->GetActive()) crypt->Decrypt(recno, buffer, int32_t(record_size));
  return true;
}

// Reads the records of the items from the one the path ends on onwards (or
// backwards) until `max_count` records are in the buffer; with an active
// range the walk ends at the first item outside it.
uint32_t TXBNTXIndex::ReadRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  ntx::Tree::Path& path, bool forward, uint32_t count) {
  const bool ranged = range_.Active();
  const size_t ks = size_t(key_order_.key_size);
  const uint32_t hi_len = uint32_t(std::min(range_.HiKey.size(), ks));
  ntx::KeyBuffer hi = TextKey(range_.HiKey), lo = TextKey(range_.LoKey), stored{};
  bool ok = !path.empty();
  while (ok && count < max_count) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    if (ranged && forward && hi_len > 0 && tree_->TextVsItem(hi.data(), stored.data(), hi_len) < 0)
      break;
    if (ranged && !forward && tree_->TextVsItem(lo.data(), stored.data()) > 0) break;
    if (ReadOneRecord(stream, buffer + size_t(count) * record_size, record_size, header_length,
                      n)) {
      recnos[count] = n;
      ++count;
    }
    ok = forward ? tree_->StepForward(path) : tree_->StepBackward(path);
  }
  return count;
}

// The records of the items after (or before) the current item.
uint32_t TXBNTXIndex::ReadBesideCurrent(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                        uint32_t record_size, uint32_t* recnos,
                                        uint32_t header_length, bool forward) {
  if (!IsOpen() || max_count == 0) return 0;
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  ntx::KeyBuffer text = TextKey(current_key_);
  if (!tree_->Locate(path, text.data(), current_rec_)) return 0;
  if (!(forward ? tree_->StepForward(path) : tree_->StepBackward(path))) return 0;
  return ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path, forward,
                     0);
}

uint32_t TXBNTXIndex::GetNextRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                     uint32_t record_size, uint32_t* recnos,
                                     uint32_t header_length) {
  return ReadBesideCurrent(stream, buffer, max_count, record_size, recnos, header_length, true);
}

uint32_t TXBNTXIndex::GetPriorRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                      uint32_t record_size, uint32_t* recnos,
                                      uint32_t header_length) {
  return ReadBesideCurrent(stream, buffer, max_count, record_size, recnos, header_length, false);
}

bool TXBNTXIndex::SetCurrentFromSeek() {
  if (!seek_valid_) return false;
  const size_t ks = size_t(key_order_.key_size);
  const uint32_t lo_len = uint32_t(std::min(range_.LoKey.size(), ks));
  const uint32_t hi_len = uint32_t(std::min(range_.HiKey.size(), ks));
  ntx::KeyBuffer lo = TextKey(range_.LoKey), hi = TextKey(range_.HiKey);
  if (lo_len > 0 && tree_->TextVsItem(lo.data(), seek_key_.data(), lo_len) > 0) return false;
  if (range_.HiKey.empty()) return false;
  if (tree_->TextVsItem(hi.data(), seek_key_.data(), hi_len) < 0) return false;
  current_key_ = SeekKey();
  current_rec_ = seek_recno_;
  return true;
}

// From the first (or last) item of the index onwards (backwards); with an
// active range from the seek position of its low (high) key, which becomes
// the current item.
uint32_t TXBNTXIndex::ReadFromEnd(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  bool first) {
  if (!IsOpen() || max_count == 0) return 0;
  if (!range_.Active() || (!first && range_.LoKey.empty())) {
    if (!update_mode_) ReadHeaderIfChanged();
    ntx::Tree::Path path;
    if (!(first ? tree_->WalkFirst(path) : tree_->WalkLast(path))) return 0;
    return ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path, first,
                       0);
  }
  if (first)
    SeekFirstKey(range_.LoKey, true);
  else
    SeekLastKey(range_.HiKey, true);
  if (!SetCurrentFromSeek()) return 0;
  if (!ReadOneRecord(stream, buffer, record_size, header_length, current_rec_)) return 0;
  recnos[0] = current_rec_;
  return 1 + ReadBesideCurrent(stream, buffer + record_size, max_count - 1, record_size, recnos + 1,
                               header_length, first);
}

uint32_t TXBNTXIndex::GetFirstRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                      uint32_t record_size, uint32_t* recnos,
                                      uint32_t header_length) {
  return ReadFromEnd(stream, buffer, max_count, record_size, recnos, header_length, true);
}

uint32_t TXBNTXIndex::GetLastRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                     uint32_t record_size, uint32_t* recnos,
                                     uint32_t header_length) {
  return ReadFromEnd(stream, buffer, max_count, record_size, recnos, header_length, false);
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
