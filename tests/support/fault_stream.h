// A memory stream for fault tests: it counts calls and bytes, and fails reads
// and writes on demand. Every switch is off by default, so a fresh object
// behaves as xb::MemoryStream.
//
//   fail_reads_from / fail_writes_from  the n-th call (1-based) and every
//                                       later one fails (0: none);
//   fail_write_at                       only the n-th write call fails;
//   fail_writes                         every write fails from now on;
//   short_writes                        a failing write answers half its
//                                       bytes instead of -1 (and moves none);
//   torn_writes                         a failing write moves half its bytes
//                                       and answers that, as a write cut off
//                                       part way does;
//   read_budget / write_budget          bytes that may still move; a call that
//                                       asks more fails (a read comes up
//                                       short with 0 and ends the budget);
//   size_limit                          a write that would grow the stream so
//                                       that size + count passes it fails.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sys/stream.h"

namespace test_support {

class FaultStream : public xb::MemoryStream {
 public:
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    read_sizes.push_back(count);
    if (fail_reads_from != 0 && reads >= fail_reads_from) return -1;
    if (count > read_budget) return read_budget = 0;
    read_budget -= count;
    return MemoryStream::Read(buffer, count);
  }

  int64_t Write(const void* buffer, int64_t count) override {
    ++writes;
    write_sizes.push_back(count);
    const bool fail =
        fail_writes || (fail_writes_from != 0 && writes >= fail_writes_from) ||
        (fail_write_at != 0 && writes == fail_write_at) || count > write_budget ||
        (size_limit >= 0 && GetSize() + count > size_limit && Position() + count > GetSize());
    if (fail && torn_writes) return MemoryStream::Write(buffer, count / 2);
    if (fail) return short_writes ? count / 2 : -1;
    write_budget -= count;
    return MemoryStream::Write(buffer, count);
  }

  void ResetCounts() {
    reads = writes = 0;
    read_sizes.clear();
    write_sizes.clear();
  }

  // Switches.
  int fail_reads_from = 0;
  int fail_writes_from = 0;
  int fail_write_at = 0;
  bool fail_writes = false;
  bool short_writes = false;
  bool torn_writes = false;
  int64_t read_budget = INT64_MAX;
  int64_t write_budget = INT64_MAX;
  int64_t size_limit = -1;

  // Counts.
  int reads = 0;
  int writes = 0;
  std::vector<int64_t> read_sizes;
  std::vector<int64_t> write_sizes;
};

}  // namespace test_support
