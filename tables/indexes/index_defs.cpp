/*
 * Keeps a table's index files (bags) and their orders, and writes and reads NTX file headers.
 * Creating an NTX order writes a header page and an empty root page; opening an NTX bag reads that
 * header back into its single order's fields. Every destructor and delete first asks the index
 * collection to close and remove the indexes built on the bag or order. Deletes remove the object
 * even when such a close fails, and report the failure afterwards.
 */
#include "tables/indexes/index_defs.h"

#include <cstring>
#include <exception>

#include "platform/sys/exceptions.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"

// Cuts the folder at the last "/" or "\", then the extension at the last dot of what is left:
// "C:\data\cust.ntx" gives "cust", "a.b.ntx" gives "a.b", and a name without a dot stays whole.
std::string IndexBaseName(const std::string& path) {
  std::string base = path;
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return base;
}

// --- orders ----------------------------------------------------------------------------

TXBDBFOrder::TXBDBFOrder(TXBDBFIndexBag* bag, int index)
    : Name("TXBDBFOrder" + std::to_string(index)), bag_(bag) {}

// The bag, or its definitions' collection, may be null; the removal is quiet because a destructor
// reports no failed close.
TXBDBFOrder::~TXBDBFOrder() {
  TXBDBFIndexDefs* defs = bag_ != nullptr ? bag_->Defs() : nullptr;
  if (defs != nullptr && defs->Indexes() != nullptr)
    defs->Indexes()->RemoveIndexesOn(nullptr, this, true);
}

namespace {
[[noreturn]] void FailCreate(const std::string& text) {
  throw Exception("TXBNTXOrder.CreateOrder: " + text);
}
}  // namespace

// The key layout comes from OnCreateIndex when it is set. Otherwise the key expression is parsed
// on the table's fields and evaluated once, and its length becomes the key size.
bool TXBNTXOrder::CreateOrder() {
  auto* bag = static_cast<TXBNTXBag*>(Bag());
  xb::IndexHost* table = bag->Defs()->Host();
  TIndexAttributes attr;
  if (OnCreateIndex) {
    OnCreateIndex(this, attr);
  } else {
    // Only the evaluating path needs the table's fields.
    if (table == nullptr) FailCreate("the order has no table");
    TXBDBFExprParser parser(table->KeyFieldSource(), "", TFilterOptions{}, xpExtendedSyntax, "");
    parser.KeyMode = true;
    parser.SetIndexExprParams(KeyExpresion, TFilterOptions{}, xpExtendedSyntax, "");
    std::string key;
    if (OnEvaluteKey)
      OnEvaluteKey(this, key);
    else
      parser.EvaluateKey(key);
    // Capping before the range check makes a 70000-byte key fail as 65535 instead of wrapping to a
    // small size that would pass.
    attr.KeySize = uint16_t(std::min<size_t>(key.size(), 0xFFFF));
    attr.KeyDec = uint16_t(parser.GetKeyDecimals());
    attr.KeyExpresion = KeyExpresion;
    attr.ForExpresion = ForExpresion;
  }
  // Nothing that no page can hold, and nothing past the header.
  if (attr.KeySize < ntx::kMinKeySize || attr.KeySize > ntx::kMaxKeySize)
    FailCreate("Key size " + std::to_string(attr.KeySize) + " is out of the range 1..330");
  // Order name and expressions must fit their fixed slots in the header page.
  if (attr.KeyExpresion.size() > ntx::kMaxExpressionLength)
    FailCreate("Key expression is longer than 255 characters");
  if (attr.ForExpresion.size() > ntx::kMaxExpressionLength)
    FailCreate("For expression is longer than 255 characters");
  if (Name.size() > ntx::kMaxOrderNameLength) FailCreate("Order name is too long");

  ntx::Header& h = header_;
  h.Clear();
  // Signature 7 for the 5.2 and 5.3 formats, 6 for the others.
  h.set_signature(ClipperVer == v520 || ClipperVer == v530 ? 7 : 6);
  h.set_version(1);
  // The root is the page right after the header, and the free list starts empty.
  h.set_root(ntx::kPageSize);
  h.set_free_head(0);
  h.SetKeyLayout(attr.KeySize, attr.KeyDec);
  h.set_key_expression(attr.KeyExpresion);
  h.set_for_expression(attr.ForExpresion);
  h.set_unique(Unique);
  h.set_descend(Desc);
  h.set_order_name(Name, ntx::kMaxOrderNameLength);

  TProxyStream& s = bag->Stream();
  // The header page goes out as plain bytes. Only the tree page is encrypted, with its file offset
  // as the context, when the table's cipher is active.
  xb::WriteAt(s, 0, h.bytes(), ntx::kPageSize);
  uint8_t page[ntx::kPageSize] = {};
  ntx::Geometry g = h.geometry();
  ntx::Page(page, g).InitFresh();
  TXBDBFCrypt* crypt = table != nullptr ? table->HostCrypt() : nullptr;
  if (crypt != nullptr && crypt->GetActive()) crypt->Encrypt(ntx::kPageSize, page, ntx::kPageSize);
  xb::WriteAt(s, ntx::kPageSize, page, ntx::kPageSize);
  // errno is cleared so that a failed SetEndOfFile reports its own error; the cut drops whatever
  // an older file held past the two new pages.
  errno = 0;
  if (!s.SetEndOfFile()) xb::ThrowWriteError();
  return true;
}

// --- bags ------------------------------------------------------------------------------

TXBDBFIndexBag::TXBDBFIndexBag(TXBDBFIndexDefs* defs, int index)
    : Name("TXBDBFIndexBag" + std::to_string(index)), defs_(defs), default_name_(Name) {}

// Indexes on the bag are removed first. Clearing the orders then runs each order's destructor,
// which asks again for its own order, and the stream is closed last.
TXBDBFIndexBag::~TXBDBFIndexBag() {
  if (defs_ != nullptr && defs_->Indexes() != nullptr)
    defs_->Indexes()->RemoveIndexesOn(this, nullptr, true);
  orders_.clear();
  stream_.Close();
}

// The order goes whatever the close of its index reported; a failed close
// is reported after.
void TXBDBFIndexBag::DeleteOrder(int i) {
  TXBDBFOrder* order = orders_.at(size_t(i)).get();
  std::exception_ptr failure;
  try {
    if (defs_ != nullptr && defs_->Indexes() != nullptr)
      defs_->Indexes()->RemoveIndexesOn(nullptr, order, false);
  } catch (...) {
    failure = std::current_exception();
  }
  // The order is erased even when the close failed, so a retry never meets a half-removed order.
  orders_.erase(orders_.begin() + i);
  if (failure) std::rethrow_exception(failure);
}

void TXBDBFIndexBag::SetIndexFileName(const std::string& value) {
  index_file_name_ = value;
  // Only a name still equal to the constructor's default follows the file: "TXBDBFIndexBag0" with
  // "data/cust.ntx" becomes "cust", while a name set by the user stays.
  if (Name == default_name_) Name = IndexBaseName(value);
  stream_.SetFileName(value);
}

void TXBDBFIndexBag::ThrowCloseError() const {
  xb::ThrowWriteError("TXBNTXIndex: Index file \"" + index_file_name_ + "\": ");
}

std::string TXBDBFIndexBag::MatchName() const {
  return Name.empty() ? IndexBaseName(index_file_name_) : Name;
}

TXBDBFOrder* TXBDBFIndexBag::AddOrder() {
  orders_.push_back(std::make_unique<TXBDBFOrder>(this, int(orders_.size())));
  return orders_.back().get();
}

// An NTX file holds one order, so a second AddOrder raises.
TXBDBFOrder* TXBNTXBag::AddOrder() {
  if (!orders_.empty())
    throw Exception("TXBNTXOrder.Create: NTX bag can not content more then one order!");
  orders_.push_back(std::make_unique<TXBNTXOrder>(this, 0));
  return orders_.back().get();
}

void TXBNTXBag::PrepareStream() {
  stream_.SetFileName(IndexFileName());
  stream_.SetProxyStreamType(StorageType);
  stream_.SetOuterStream(OuterStream);
  // Without a table the stream keeps its own access mode and lock events.
  if (xb::IndexHost* t = Defs()->Host()) {
    stream_.AccessMode().SetAccessMode(t->HostAccessMode().GetAccessMode());
    stream_.OnLockEvent = t->HostStreamLockEvent();
    stream_.OnUnlockEvent = t->HostStreamUnlockEvent();
  }
}

bool TXBNTXBag::CreateBag() {
  if (StorageType == pstOuterStream && OuterStream == nullptr)
    throw Exception("TXBNTXBag.CreateBag: StorageType = pstOuterStream but OuterStream = nil!");
  PrepareStream();
  // An open stream is closed first so that CreateProxyStream starts from the new settings.
  if (stream_.IsOpen()) stream_.Close();
  stream_.CreateProxyStream();
  return stream_.IsOpen();
}

bool TXBNTXBag::Open() {
  if (StorageType == pstOuterStream && OuterStream == nullptr)
    throw Exception("TXBNTXBag.Open: StorageType = pstOuterStream but OuterStream = nil!");
  PrepareStream();
  if (!stream_.IsOpen()) stream_.Open();
  if (!stream_.IsOpen()) throw Exception("TXBNTXBag.Open: Open error \"" + IndexFileName() + "\"");
  // A bag opened without an order gets its single order here, before the header fills it.
  if (orders_.empty()) AddOrder();
  auto* order = static_cast<TXBNTXOrder*>(orders_[0].get());
  ntx::Header& h = order->HeaderImage();
  h.Clear();
  xb::ReadAt(stream_, 0, h.bytes(), ntx::kPageSize);  // a short file is refused by the index
  std::string name = h.order_name();
  // An empty order name in the header falls back to the file's base name.
  order->Name = name.empty() ? IndexBaseName(IndexFileName()) : name;
  order->KeyExpresion = h.key_expression();
  order->ForExpresion = h.for_expression();
  order->Unique = h.unique();
  order->Desc = h.descend();
  return true;
}

// --- definitions -------------------------------------------------------------------------

xb::IndexHost* TXBDBFIndexDefs::Host() const {
  return indexes_ != nullptr ? indexes_->Host() : nullptr;
}

TXBNTXBag* TXBDBFIndexDefs::Add() {
  bags_.push_back(std::make_unique<TXBNTXBag>(this, int(bags_.size())));
  return bags_.back().get();
}

// The bag goes whatever the close of its indexes reported; a failed close
// is reported after.
void TXBDBFIndexDefs::Delete(int i) {
  TXBNTXBag* bag = bags_.at(size_t(i)).get();
  std::exception_ptr failure;
  try {
    if (indexes_ != nullptr) indexes_->RemoveIndexesOn(bag, nullptr, false);
  } catch (...) {
    failure = std::current_exception();
  }
  bags_.erase(bags_.begin() + i);
  if (failure) std::rethrow_exception(failure);
}

// Every bag goes; the first failed close is reported after.
void TXBDBFIndexDefs::Clear() {
  // Bags go from the last to the first. Each Delete erases its bag even when it fails, so the loop
  // ends; only the first failure is kept and raised.
  std::exception_ptr failure;
  while (!bags_.empty()) {
    try {
      Delete(int(bags_.size()) - 1);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}
