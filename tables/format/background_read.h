// Reading a file onward beside the caller: a walk through a table takes its
// read-ahead windows one after the other while a thread of this object
// reads the next ones, a few pieces ahead of it.
//
// The reads go through a duplicate of the caller's descriptor, so that its
// closing never meets a read under way; the thread and the duplicate end
// with Stop or the object. The caller's descriptor must stay the same file
// until Stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace xb {

class BackgroundRead {
 public:
  BackgroundRead() = default;
  ~BackgroundRead() { Stop(); }
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  // Starts reading pieces of `piece` bytes of the file of descriptor `fd`,
  // one after the other from `offset` on and at most `depth` ahead of Take,
  // each into a buffer of `head` + `piece` bytes after its first `head`
  // bytes; what was read before is dropped. Does nothing when no thread or
  // descriptor can be had.
  void Start(int fd, int64_t offset, int64_t piece, int64_t head, size_t depth);
  // When the next piece is the one at `offset`: swaps its buffer into
  // `into` and answers how many bytes it read, after waiting for its read
  // when that is under way, or reading it here when the thread has not
  // started it; the reading goes on. Otherwise, or when that read failed,
  // drops everything and answers -1: the caller reads for itself.
  int64_t Take(int64_t offset, std::vector<uint8_t>& into);
  // Waits for a read under way and forgets what was read.
  void Drop();
  // Drop, then ends the thread and closes the duplicate descriptor.
  void Stop();

 private:
  struct Piece {
    int64_t offset = 0;
    int64_t got = 0;
    std::vector<uint8_t> bytes;
  };
  void Run();
  void DropLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  int source_fd_ = -1;
  int fd_ = -1;  // our duplicate of source_fd_
  bool stop_ = false;
  // Reading onward; a read under way; the end of the file reached.
  bool active_ = false, busy_ = false, at_end_ = false;
  int64_t next_ = 0, piece_ = 0, head_ = 0;
  size_t depth_ = 0;
  std::deque<Piece> ready_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace xb
