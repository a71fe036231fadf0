#include "tables/format/column_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/sys/files.h"
#include "tables/format/dbf_crypt.h"

namespace xb {

namespace {

constexpr unsigned kMaxThreads = 4;
// Pieces in flight for each thread: read, waiting for the caller, or taken.
constexpr size_t kSlotsPerThread = 4;

class Scan {
 public:
  Scan(const ScanSource& source, const std::vector<ResidentColumns::Range>& ranges, int fd)
      : source_(source), ranges_(ranges), fd_(fd) {
    for (const ResidentColumns::Range& r : ranges_) packed_ += r.width;
    per_ = uint32_t(std::clamp<int64_t>(scan_piece_bytes.load() / source.record_size, 1,
                                        int64_t(source.count)));
    pieces_ = source.count == 0 ? 0 : (source.count - 1) / per_ + 1;
    const size_t blocks = (size_t(source.record_size) + 7) / 8;
    mask_.assign((blocks + 7) / 8, 0);
    for (const ResidentColumns::Range& r : ranges_)
      for (uint32_t b = r.offset / 8; b < (r.offset + r.width + 7) / 8; ++b)
        mask_[b >> 3] |= uint8_t(1u << (b & 7));
  }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;
  ~Scan() { StopThreads(); }

  bool Run(const std::function<void(uint32_t, uint32_t, const uint8_t*)>& take) {
    if (pieces_ == 0) return true;
    StartThreads();
    if (threads_.empty()) return RunHere(take);
    for (uint32_t p = 0; p < pieces_; ++p) {
      Slot& slot = slots_[p % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (slot.piece != int64_t(p)) {
          wanted_ = p;
          to_caller_.wait(lock, [&] { return slot.piece == int64_t(p); });
          wanted_ = -1;
        }
        if (!slot.ok) return false;
      }
      take(First(p), Count(p), slot.bytes.data());
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++taken_;
        wake = workers_waiting_ > 0;
      }
      // The slot taken is free for one waiting thread.
      if (wake) to_workers_.notify_one();
    }
    return true;
  }

 private:
  struct Slot {
    int64_t piece = -1;
    bool ok = false;
    std::vector<uint8_t> bytes;
  };
  // What a thread works with: its cipher, its read buffer.
  struct Worker {
    std::unique_ptr<TXBDBFCrypt> crypt;
    bool usable = true;
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> recnos;
    std::vector<uint8_t*> records;
  };

  uint32_t First(uint32_t p) const { return 1 + p * per_; }
  uint32_t Count(uint32_t p) const { return std::min(per_, source_.count - p * per_); }

  void Prepare(Worker& w) const {
    try {
      if (source_.crypt != nullptr) {
        w.crypt = source_.crypt->PartDecrypter();
        w.usable = w.crypt != nullptr;
      }
    } catch (...) {
      w.usable = false;
    }
  }

  // Piece p into `out`, packed; false when it cannot be read whole.
  bool Read(uint32_t p, Worker& w, std::vector<uint8_t>& out) const {
    if (!w.usable) return false;
    try {
      const uint32_t first = First(p), k = Count(p), size = source_.record_size;
      const int64_t bytes = int64_t(k) * size;
      w.buffer.resize(size_t(bytes));
      const int64_t offset = source_.header_size + int64_t(first - 1) * size;
      if (ReadFileAt(fd_, offset, w.buffer.data(), bytes) != bytes) return false;
      if (w.crypt != nullptr) {
        w.recnos.resize(k);
        w.records.resize(k);
        for (uint32_t r = 0; r < k; ++r) {
          w.recnos[r] = first + r;
          w.records[r] = w.buffer.data() + size_t(r) * size;
        }
        w.crypt->DecryptGathered(int32_t(size), k, w.recnos.data(), w.records.data(), mask_.data(),
                                 0);
      }
      out.resize(size_t(k) * packed_);
      uint8_t* to = out.data();
      for (uint32_t r = 0; r < k; ++r) {
        const uint8_t* record = w.buffer.data() + size_t(r) * size;
        for (const ResidentColumns::Range& range : ranges_) {
          std::memcpy(to, record + range.offset, range.width);
          to += range.width;
        }
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  bool RunHere(const std::function<void(uint32_t, uint32_t, const uint8_t*)>& take) {
    Worker w;
    Prepare(w);
    std::vector<uint8_t> out;
    for (uint32_t p = 0; p < pieces_; ++p) {
      if (!Read(p, w, out)) return false;
      take(First(p), Count(p), out.data());
    }
    return true;
  }

  void StartThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = std::min({kMaxThreads, cores, std::max(1u, pieces_ / 2)});
    if (cores < 2) return;
    slots_.resize(size_t(wanted) * kSlotsPerThread);
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back(&Scan::Work, this);
      } catch (const std::system_error&) {
        break;  // the threads there are do the work
      }
    }
  }

  void StopThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    to_workers_.notify_all();
    to_caller_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Each wait and wake-up is a system call and a switch of threads: a thread
  // is woken only when it can go on (the caller when the piece it waits for
  // is there, a reader when a slot is free or the scan ends).
  void Work() {
    Worker w;
    Prepare(w);
    for (;;) {
      uint32_t p;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && next_ < pieces_ && next_ >= taken_ + slots_.size()) {
          ++workers_waiting_;
          to_workers_.wait(lock);
          --workers_waiting_;
        }
        if (stop_ || next_ >= pieces_) return;
        p = next_++;
      }
      // The slot's piece before this one has been taken: the slot is ours
      // until we hand it over.
      Slot& slot = slots_[p % slots_.size()];
      const bool ok = Read(p, w, slot.bytes);
      bool wake_caller, wake_workers = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ok = ok;
        slot.piece = p;
        // After a failure nothing later is read.
        if (!ok) {
          next_ = pieces_;
          wake_workers = workers_waiting_ > 0;
        }
        wake_caller = wanted_ == int64_t(p);
      }
      if (wake_caller) to_caller_.notify_one();
      if (wake_workers) to_workers_.notify_all();
    }
  }

  const ScanSource& source_;
  const std::vector<ResidentColumns::Range>& ranges_;
  const int fd_;
  uint32_t packed_ = 0;
  uint32_t per_ = 1;
  uint32_t pieces_ = 0;
  std::vector<uint8_t> mask_;

  std::mutex mutex_;
  std::condition_variable to_caller_, to_workers_;
  std::vector<std::thread> threads_;
  std::vector<Slot> slots_;
  uint32_t next_ = 0;    // the next piece a thread reads
  uint32_t taken_ = 0;   // pieces the caller has taken
  int64_t wanted_ = -1;  // the piece the caller waits for
  size_t workers_waiting_ = 0;
  bool stop_ = false;
};

}  // namespace

bool ScanColumns(const ScanSource& source, const std::vector<ResidentColumns::Range>& ranges,
                 const std::function<void(uint32_t, uint32_t, const uint8_t*)>& take) {
  if (source.record_size == 0 || source.fd < 0) return false;
  // Our own descriptor: the caller's may be closed only after we return,
  // but the threads never meet a closing one.
  const int fd = ::fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done;
  try {
    Scan scan(source, ranges, fd);
    done = scan.Run(take);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return done;
}

}  // namespace xb
