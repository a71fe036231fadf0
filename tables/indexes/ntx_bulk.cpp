#include "tables/indexes/ntx_bulk.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_util.h"
#include "tables/indexes/key_sorters.h"

using namespace ntx_build;

namespace {

// Deletes a temporary file unless it was handed on.
class TmpFileGuard {
 public:
  explicit TmpFileGuard(std::string name) : name_(std::move(name)) {}
  ~TmpFileGuard() {
    if (!name_.empty()) std::remove(name_.c_str());
  }
  void Release() { name_.clear(); }

 private:
  std::string name_;
};

}  // namespace

NtxBlockBuild::NtxBlockBuild(const std::string& who, uint32_t block_size, const uint8_t* header,
                             NtxKeyCompare compare, bool unique, std::string tmp_folder)
    : block_size_(block_size),
      compare_(std::move(compare)),
      unique_(unique),
      tmp_folder_(std::move(tmp_folder)) {
  std::memcpy(header_, header, kPageSize);
  key_size_ = PageGeometry::FromHeader(header_).key_size;
  m_ = SortBlockItems(block_size, key_size_);
  // Offsets are 16 bits wide: the last slot must start below 64 KiB.
  if (m_ > 65535 || 2ull * m_ + 4 + uint64_t(m_) * (key_size_ + 4u) > 0xFFFF) {
    throw Exception(who + ": BlockBufferSize too large!");
  }
  if (m_ < 2) throw Exception(who + ": BlockBufferSize too small!");
  block_ = xb::RegistryBuffer(this, block_size_);
  std::memset(block_.data(), 0, block_size_);
  ResetBlock();
}

// The helpers stop first; the runs then delete their files.
NtxBlockBuild::~NtxBlockBuild() {
  StopInserter();
  StopHelpers();
}

size_t NtxBlockBuild::RunCount() {
  DrainFeed();
  return blocks_.size();
}

void NtxBlockBuild::ResetBlock() {
  uint8_t* b = Block();
  xb::StoreLE16(b, 0);
  for (uint32_t i = 0; i <= m_; ++i) {
    xb::StoreLE16(b + 2 + 2 * i, uint16_t(2 * m_ + 4 + i * (uint32_t(key_size_) + 4)));
  }
  count_ = 0;
}

inline int NtxBlockBuild::Compare(const uint8_t* a, const uint8_t* b) const {
  return plain_ ? TXBSorterAbstract::CompareTextKeys(a, b, key_size_) : compare_(a, b);
}

namespace {

// The first eight bytes of a text key (fewer for a shorter key, the rest
// zero) as one number, most significant first, every byte from the text's
// first NUL on cleared: two keys compare as their numbers do, and keys of
// equal numbers that hold a NUL there are equal texts. `ended` tells whether
// the text ended within those bytes.
inline uint64_t TextPrefix(const uint8_t* key, uint32_t key_size, bool& ended) {
  uint64_t p;
  if (key_size >= 8) {
    std::memcpy(&p, key, 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
  } else {
    p = xb::LoadBE(key, int(key_size)) << (8 * (8 - key_size));
  }
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // 0x80 in each NUL byte (exact: no carry crosses a byte).
  const uint64_t nul = ~(((p & kLow7) + kLow7) | p | kLow7);
  ended = nul != 0 || key_size < 8;
  // Bits before the first NUL byte: 0 to 64, shifted in two steps.
  const int keep = std::countl_zero(nul);
  return p & ~((~uint64_t(0) >> (keep / 2)) >> (keep - keep / 2));
}

}  // namespace

uint32_t NtxBlockBuild::PlainTextPlace(uint32_t recno, const uint8_t* key) const {
  const uint8_t* b = Block();
  bool key_ended = false;
  const uint64_t kp = TextPrefix(key, key_size_, key_ended);
  const uint32_t ks = key_size_;
  // True when the item in slot `s` goes before (key, recno).
  auto before = [&](const uint8_t* s) {
    bool ended = false;
    const uint64_t sp = TextPrefix(s + 4, ks, ended);
    if (sp != kp) return sp < kp;
    if (!key_ended) {
      int c = TXBSorterAbstract::CompareTextKeys(s + 12, key + 8, ks - 8);
      if (c != 0) return c < 0;
    }
    return xb::LoadLE32(s) < recno;
  };
  auto slot = [b](uint32_t i) { return b + xb::LoadLE16(b + 2 + 2 * i); };
  // Halving without a branch on the outcome; the two slots the next step
  // may look at are asked for ahead.
  uint32_t base = 0, n = count_;
  while (n > 0) {
    const uint32_t half = n / 2;
    __builtin_prefetch(slot(base + half / 2) + 4);
    __builtin_prefetch(slot(base + half + 1 + (n - half - 1) / 2) + 4);
    const bool go = before(slot(base + half));
    base = go ? base + half + 1 : base;
    n = go ? n - half - 1 : half;
  }
  return base;
}

void NtxBlockBuild::Add(uint32_t recno, const uint8_t* key) {
  if (threads_ == 0) {
    Insert(recno, key);
    return;
  }
  // With helpers the keys go to the block on a thread of their own, a batch
  // at a time, in the order added.
  if (feed_.empty()) {
    feed_items_ = std::max<uint32_t>(1, kFeedBytes / (4u + key_size_));
    feed_.resize(size_t(feed_items_) * (4u + key_size_));
    inserting_feed_.resize(feed_.size());
  }
  uint8_t* item = feed_.data() + size_t(fed_) * (4u + key_size_);
  xb::StoreLE32(item, recno);
  std::memcpy(item + 4, key, key_size_);
  if (++fed_ == feed_items_) HandOver();
}

void NtxBlockBuild::HandOver() {
  std::unique_lock<std::mutex> lock(feed_mutex_);
  feed_changed_.wait(lock, [this] { return !inserting_; });
  lock.unlock();
  RethrowFailure();
  if (fed_ == 0) return;
  lock.lock();
  std::swap(feed_, inserting_feed_);
  inserting_items_ = fed_;
  fed_ = 0;
  inserting_ = true;
  feed_changed_.notify_all();
  lock.unlock();
  if (!inserter_.joinable()) {
    try {
      inserter_ = std::thread([this] { InsertFed(); });
    } catch (const std::system_error&) {
      // No thread to be had: this one inserts.
      lock.lock();
      inserting_ = false;
      lock.unlock();
      InsertBatch(inserting_feed_.data(), inserting_items_);
    }
  }
}

void NtxBlockBuild::InsertBatch(const uint8_t* items, uint32_t n) {
  const uint32_t size = 4u + key_size_;
  for (uint32_t i = 0; i < n; ++i, items += size) Insert(xb::LoadLE32(items), items + 4);
}

void NtxBlockBuild::InsertFed() {
  std::unique_lock<std::mutex> lock(feed_mutex_);
  for (;;) {
    feed_changed_.wait(lock, [this] { return inserting_ || stop_inserting_; });
    if (!inserting_) return;
    lock.unlock();
    try {
      InsertBatch(inserting_feed_.data(), inserting_items_);
    } catch (...) {
      std::lock_guard<std::mutex> failed(mutex_);
      if (!failure_) failure_ = std::current_exception();
      abort_ = true;
      changed_.notify_all();
    }
    lock.lock();
    inserting_ = false;
    feed_changed_.notify_all();
  }
}

void NtxBlockBuild::DrainFeed() {
  if (threads_ == 0) return;
  if (!inserter_.joinable()) {
    // Fewer keys than a batch: they go in here.
    const uint32_t n = fed_;
    fed_ = 0;
    InsertBatch(feed_.data(), n);
    return;
  }
  HandOver();
  StopInserter();
}

void NtxBlockBuild::StopInserter() {
  {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    stop_inserting_ = true;
    feed_changed_.notify_all();
  }
  if (inserter_.joinable()) inserter_.join();
  stop_inserting_ = false;
}

void NtxBlockBuild::Insert(uint32_t recno, const uint8_t* key) {
  if (count_ == m_) {
    Spill(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }
  uint8_t* b = Block();
  auto slot = [&](uint32_t i) { return b + xb::LoadLE16(b + 2 + 2 * i); };
  // Halving over (key, record number): the new item goes before the first
  // item that is greater.
  uint32_t lo = 0;
  if (plain_) {
    lo = PlainTextPlace(recno, key);
  } else {
    uint32_t hi = count_;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      const uint8_t* s = slot(mid);
      int c = Compare(s + 4, key);
      if (c == 0) {
        if (unique_) return;
        c = xb::LoadLE32(s) < recno ? -1 : 1;
      }
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  if (unique_) {
    // An equal key sits next to the place found, if anywhere.
    if ((lo > 0 && Compare(slot(lo - 1) + 4, key) == 0) ||
        (lo < count_ && Compare(slot(lo) + 4, key) == 0)) {
      return;
    }
  }
  uint16_t free_slot = xb::LoadLE16(b + 2 + 2 * count_);
  uint8_t* s = b + free_slot;
  xb::StoreLE32(s, recno);
  TXBSorterAbstract::CopyBytes(s + 4, key, key_size_);
  std::memmove(b + 2 + 2 * (lo + 1), b + 2 + 2 * lo, 2 * size_t(count_ - lo));
  xb::StoreLE16(b + 2 + 2 * lo, free_slot);
  xb::StoreLE16(b, uint16_t(++count_));
}

void NtxBlockBuild::Spill(bool more_follow) {
  if (count_ == 0) return;
  std::string name = GetTmpFileName(tmp_folder_);
  TmpFileGuard guard(name);
  int fd = xb::OpenFile(name, xb::kOpenReadWrite | xb::kShareExclusive);
  int64_t moved = fd < 0 ? -1 : xb::WriteFile(fd, Block(), block_size_);
  std::string error = moved < 0 ? xb::LastErrorText() : std::string("disk full");
  xb::CloseFile(fd);
  if (moved != int64_t(block_size_)) {
    throw EWriteError("TXBNTXIndex.CreateCompactIndex: Can not write \"" + name + "\": " + error);
  }
  auto it = std::make_unique<TXBNTXBlockIterator>(name, block_size_, key_size_);
  guard.Release();
  ResetBlock();
  std::lock_guard<std::mutex> lock(mutex_);
  Run& run = runs_.emplace_back();
  run.it = std::move(it);
  run.done = true;
  blocks_.push_back(&run);
  // A block spilled while filling goes on (`more_follow`): at least one
  // more run follows, so the pair it completes is merged into an intermediate file, whose
  // place in the list (after every block) is that of its pair's rank.
  if (threads_ > 0 && more_follow && blocks_.size() % 2 == 0) {
    Run& out = runs_.emplace_back();
    early_.push_back(&out);
    tasks_.push_back(Task{blocks_[blocks_.size() - 2], blocks_.back(), &out});
    changed_.notify_all();
    if (helpers_.empty()) StartHelpers(1);
  }
}

void NtxBlockBuild::Merge(TXBNTXIndexIterator* a, TXBNTXIndexIterator* b, TXBNTXCompactIndex& out,
                          const std::function<void(uint8_t* key)>& translate) {
  std::vector<uint8_t> buffer(key_size_);
  auto put = [&](TXBNTXIndexIterator* from) {
    const uint8_t* key = from->Key();
    if (translate) {
      std::memcpy(buffer.data(), key, key_size_);
      translate(buffer.data());
      key = buffer.data();
    }
    out.AddItem(0, from->RecNo(), key);
  };
  a->Open();
  if (b) b->Open();
  while (!a->Eof() && b && !b->Eof()) {
    int c = Compare(a->Key(), b->Key());
    if (c == 0) {
      // Intermediate runs go to the end of the list, so either side may hold
      // the earlier records: equal keys go by record number, and a Unique
      // build keeps the lowest one.
      c = a->RecNo() < b->RecNo() ? -1 : 1;
      if (unique_) {
        put(c < 0 ? a : b);
        a->Next();
        b->Next();
        continue;
      }
    }
    TXBNTXIndexIterator* from = c < 0 ? a : b;
    put(from);
    from->Next();
  }
  for (TXBNTXIndexIterator* rest : {a, b}) {
    if (!rest) continue;
    for (; !rest->Eof(); rest->Next()) put(rest);
    rest->Close();
  }
}

std::unique_ptr<TXBNTXIndexIterator> NtxBlockBuild::MergeToFile(TXBNTXIndexIterator* a,
                                                                TXBNTXIndexIterator* b) {
  // Its pages go out 64 at a time: the file is read back once, whole.
  TXBNTXCompactIndex intermediate(64);
  intermediate.SetTmpFolder(tmp_folder_);
  intermediate.CreateEmptyIndex(header_);
  TmpFileGuard guard(intermediate.FileName());
  Merge(a, b, intermediate, {});
  intermediate.Close();
  auto run = std::make_unique<TXBNTXIterator>(intermediate.FileName());
  guard.Release();
  return run;
}

void NtxBlockBuild::Work(bool until_done) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (abort_) return;
    Task* task = nullptr;
    bool untaken = false;
    for (Task& t : tasks_) {
      if (t.taken) continue;
      untaken = true;
      if (t.a->done && t.b->done) {
        task = &t;
        break;
      }
    }
    if (task == nullptr) {
      if (until_done ? sealed_ && finished_ == tasks_.size() : sealed_ && !untaken) return;
      changed_.wait(lock);
      continue;
    }
    task->taken = true;
    lock.unlock();
    try {
      // The two runs are this task's alone once taken.
      std::unique_ptr<TXBNTXIndexIterator> made = MergeToFile(task->a->it.get(), task->b->it.get());
      task->a->it.reset();
      task->b->it.reset();
      task->out->it = std::move(made);
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      abort_ = true;
      changed_.notify_all();
      return;
    }
    lock.lock();
    task->out->done = true;
    ++finished_;
    changed_.notify_all();
  }
}

void NtxBlockBuild::StartHelpers(unsigned count) {
  try {
    while (helpers_.size() < count) helpers_.emplace_back([this] { Work(false); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller's thread merges what is left.
  }
}

void NtxBlockBuild::StopHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abort_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
}

void NtxBlockBuild::RethrowFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
  }
  if (failure) {
    StopHelpers();
    std::rethrow_exception(failure);
  }
}

void NtxBlockBuild::Finish(TXBNTXCompactIndex& out,
                           const std::function<void(uint8_t* key)>& translate) {
  DrainFeed();
  RethrowFailure();
  Spill(false);
  // The plan: pairs from the front of the list, each result appended to it,
  // while more than two runs remain; the block pairs merged while filling
  // are the first of these.
  std::vector<Run*> list;
  size_t i = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    list = blocks_;
    const size_t early = early_.size();
    while (list.size() - i > 2) {
      const size_t pair = i / 2;
      if (pair < early) {
        list.push_back(early_[pair]);
      } else {
        Run& made = runs_.emplace_back();
        tasks_.push_back(Task{list[i], list[i + 1], &made});
        list.push_back(&made);
      }
      i += 2;
    }
    sealed_ = true;
    changed_.notify_all();
    if (threads_ > 0 && tasks_.size() - finished_ > 1) StartHelpers(threads_);
  }
  Work(true);
  StopHelpers();
  RethrowFailure();
  if (list.size() - i == 2) {
    Merge(list[i]->it.get(), list[i + 1]->it.get(), out, translate);
  } else if (list.size() - i == 1) {
    Merge(list[i]->it.get(), nullptr, out, translate);
  }
  blocks_.clear();
  early_.clear();
  tasks_.clear();
  runs_.clear();
  out.Close();
}

void WriteSorterOutput(TXBSorterAbstract& sorter, TXBNTXCompactIndex& out,
                       const std::function<void(uint8_t* key)>& translate) {
  std::vector<uint8_t> key(sorter.KeySize());
  for (bool end = sorter.FirstSortItem(); !end; end = sorter.NextSortItem()) {
    const uint8_t* item = sorter.CurrentSortItem();
    const uint8_t* k = item + 8;
    if (translate) {
      std::memcpy(key.data(), k, key.size());
      translate(key.data());
      k = key.data();
    }
    out.AddItem(0, TXBSorterAbstract::RecNoOf(item), k);
  }
  out.Close();
}
