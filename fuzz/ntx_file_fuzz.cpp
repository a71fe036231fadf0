// Reads any bytes as an NTX index file: the header check, then every walk,
// search, insertion and deletion the tree offers. A damaged file may raise
// the corruption error; it must never read or write out of bounds, loop or
// crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "indexes/ntx_cache.h"
#include "indexes/ntx_file.h"
#include "indexes/ntx_tree.h"
#include "platform/sys/exceptions.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TProxyStream stream;
  stream.SetProxyStreamType(pstInnerStream);
  stream.CreateProxyStream();
  stream.Write(data, int64_t(size));
  ntx::Header header;
  if (xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize) != ntx::kPageSize) return 0;
  if (!header.Check(size).empty()) return 0;
  TXBNTXBuffers cache;
  cache.limit_type = lbtLimited;
  cache.LimitBuffers = 200;
  ntx::KeyOrder order;
  order.key_size = header.key_size();
  order.desc = header.descend();
  ntx::Tree tree(header, cache, order);
  tree.stream = &stream;
  tree.g = header.geometry();
  tree.eof = uint32_t((size + ntx::kPageSize - 1) / ntx::kPageSize * ntx::kPageSize);
  tree.file_name = "fuzz.ntx";
  try {
    tree.CheckFreeList();
    ntx::Tree::Path path;
    int steps = 0;
    for (bool ok = tree.WalkFirst(path); ok && steps < 100000; ok = tree.StepForward(path)) ++steps;
    for (bool ok = tree.WalkLast(path); ok && steps < 200000; ok = tree.StepBackward(path)) ++steps;
    ntx::KeyBuffer key = ntx::PadKey("MMMM", header.key_size());
    tree.SeekPath(path, key.data(), 0, 0, false);
    tree.Locate(path, key.data(), 7);
    tree.AddItem(7, key.data());
    tree.DeleteItem(key.data(), 7);
    ntx::Tree::VerifyHooks hooks;
    hooks.count_records = false;
    hooks.file_size = uint64_t(stream.GetSize());
    tree.Verify(hooks);
  } catch (const Exception&) {
  }
  return 0;
}
