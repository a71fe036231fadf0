/*
 * Runs one reader thread that reads fixed-size pieces of a file ahead of a caller, who takes them
 * in file order through Take. All state sits under one mutex and one condition variable, and every
 * change is announced on it. The thread reads with the lock released while busy_ is set, and
 * DropLocked waits for busy_ to clear, so no read finishes into a dropped walk. Finished pieces
 * queue in ready_ up to depth_, and buffers that are taken or dropped return to spare_ for reuse.
 */
#include "tables/format/background_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/sys/files.h"

namespace xb {

void BackgroundRead::Start(int fd, int64_t offset, int64_t piece, int64_t head, size_t depth) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for a read under way first, so the new walk's queue and next_ never receive a piece of
  // the old walk.
  DropLocked(lock);
  if (fd < 0 || piece <= 0 || head < 0 || depth == 0) return;
  // The duplicate is kept across walks over the same descriptor; only a new source descriptor
  // costs a new duplicate.
  if (fd_ < 0 || source_fd_ != fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    source_fd_ = fd_ >= 0 ? fd : -1;
    if (fd_ < 0) return;
  }
  if (!thread_.joinable()) {
    try {
      stop_ = false;
      thread_ = std::thread(&BackgroundRead::Run, this);
    } catch (const std::system_error&) {
      return;  // no thread: the caller reads for itself
    }
  }
  // next_ is the offset of the first piece not yet claimed, either by the thread or by Take
  // reading for itself.
  next_ = offset;
  piece_ = piece;
  head_ = head;
  depth_ = depth;
  at_end_ = false;
  active_ = true;
  changed_.notify_all();
}

int64_t BackgroundRead::Take(int64_t offset, std::vector<uint8_t>& into) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A read under way is waited for; a piece the thread has not come round
  // to yet (it may not have had a processor) is read here.
  changed_.wait(lock, [this] { return !active_ || !ready_.empty() || !busy_; });
  // next_ moves on before the lock is released, so the thread meanwhile reads the piece after this
  // one, not the same one. The first `head` bytes of `into` are left as they were.
  if (active_ && ready_.empty() && !at_end_ && next_ == offset) {
    const int fd = fd_;
    const int64_t count = piece_, head = head_;
    into.resize(size_t(head + count));
    next_ += piece_;
    lock.unlock();
    const int64_t got = ReadFileAt(fd, offset, into.data() + head, count);
    lock.lock();
    if (got < count) at_end_ = true;
    changed_.notify_all();
    return got;
  }
  // A failed read has got -1; an offset other than the queued one means the caller left the
  // sequence.
  if (ready_.empty() || ready_.front().offset != offset || ready_.front().got < 0) {
    DropLocked(lock);
    return -1;
  }
  Piece piece = std::move(ready_.front());
  ready_.pop_front();
  into.swap(piece.bytes);
  // The caller's old buffer takes a later piece.
  spare_.push_back(std::move(piece.bytes));
  changed_.notify_all();
  return piece.got;
}

void BackgroundRead::Drop() {
  std::unique_lock<std::mutex> lock(mutex_);
  DropLocked(lock);
}

void BackgroundRead::DropLocked(std::unique_lock<std::mutex>& lock) {
  active_ = false;
  changed_.wait(lock, [this] { return !busy_; });
  // Buffers of finished pieces go back to spare_ for later reads.
  for (Piece& p : ready_) spare_.push_back(std::move(p.bytes));
  ready_.clear();
}

void BackgroundRead::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    DropLocked(lock);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, so no read of the thread meets a closed descriptor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = source_fd_ = -1;
  spare_.clear();
}

void BackgroundRead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock,
                  [this] { return stop_ || (active_ && !at_end_ && ready_.size() < depth_); });
    if (stop_) return;
    Piece piece;
    piece.offset = next_;
    if (!spare_.empty()) {
      piece.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    const int fd = fd_;
    const int64_t count = piece_, head = head_;
    // busy_ tells Take and DropLocked that a read is under way while the lock is free.
    busy_ = true;
    lock.unlock();
    try {
      piece.bytes.resize(size_t(head + count));
      piece.got = ReadFileAt(fd, piece.offset, piece.bytes.data() + head, count);
    } catch (const std::bad_alloc&) {
      piece.got = -1;
    }
    lock.lock();
    busy_ = false;
    // A Drop came during the read: the piece belongs to no walk, so only its buffer is kept.
    if (active_) {
      // A short or failed read is the last: nothing follows it.
      at_end_ = piece.got < count;
      next_ += count;
      ready_.push_back(std::move(piece));
    } else {
      spare_.push_back(std::move(piece.bytes));
    }
    changed_.notify_all();
  }
}

}  // namespace xb
