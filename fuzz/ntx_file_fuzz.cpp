// Reads any bytes as an NTX index file: the header check, then every walk,
// search, insertion and deletion the tree offers. A damaged file may raise
// the corruption error; it must never read or write out of bounds, loop or
// crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"
#include "tests/support/ntx_tree_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TProxyStream stream;
  stream.SetProxyStreamType(pstInnerStream);
  stream.CreateProxyStream();
  stream.Write(data, int64_t(size));
  ntx::Header header;
  if (xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize) != ntx::kPageSize) return 0;
  if (!header.Check(size).empty()) return 0;
  try {
    test_support::ExerciseNtxTree(stream, header, size, "fuzz.ntx", "MMMM");
  } catch (const Exception&) {
  }
  return 0;
}
