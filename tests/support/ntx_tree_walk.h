// Every walk, search and change an NTX tree offers, run over the bytes of an
// index file whose header passed its check: the free list, both walks to
// the end, a search and a locate, one insertion and one deletion, and the
// full verification. A damaged file may raise the corruption error from any
// of them (a failed change is taken back). Shared by the damaged-file tests and the NTX file fuzz
// target, so no test framework here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"

namespace test_support {

// A tree over the bytes of an index file in `stream` whose header passed its
// check, with the cache and key order it works with (plain byte order).
struct NtxTreeOnImage {
  TXBNTXBuffers cache;
  ntx::KeyOrder order;
  ntx::Tree tree;
  NtxTreeOnImage(TProxyStream& stream, ntx::Header& header, size_t size,
                 const std::string& file_name)
      : order(OrderOf(header)), tree(header, cache, order) {
    cache.limit_type = lbtLimited;
    cache.LimitBuffers = 200;
    tree.stream = &stream;
    tree.g = header.geometry();
    tree.eof = uint32_t((size + ntx::kPageSize - 1) / ntx::kPageSize * ntx::kPageSize);
    tree.file_name = file_name;
  }

 private:
  static ntx::KeyOrder OrderOf(ntx::Header& header) {
    ntx::KeyOrder order;
    order.key_size = header.key_size();
    order.desc = header.descend();
    return order;
  }
};

// `size` is the length of the file image in the stream; `walked`, when
// given, hears the walk steps taken (at most 200000) as soon as both walks
// end, before a later step may raise.
inline void ExerciseNtxTree(TProxyStream& stream, ntx::Header& header, size_t size,
                            const std::string& file_name, const std::string& key_text,
                            const std::function<void(int steps)>& walked = nullptr) {
  NtxTreeOnImage image(stream, header, size, file_name);
  ntx::Tree& tree = image.tree;
  tree.CheckFreeList();
  ntx::Tree::Path path;
  int steps = 0;
  for (bool ok = tree.WalkFirst(path); ok && steps < 100000; ok = tree.StepForward(path)) ++steps;
  for (bool ok = tree.WalkLast(path); ok && steps < 200000; ok = tree.StepBackward(path)) ++steps;
  if (walked) walked(steps);
  ntx::KeyBuffer key = ntx::PadKey(key_text, header.key_size());
  tree.SeekPath(path, key.data(), 0, 0, false);
  tree.Locate(path, key.data(), 7);
  // The insertion and the deletion as one change, taken back when it fails.
  tree.BeginChange();
  try {
    tree.AddItem(7, key.data());
    tree.DeleteItem(key.data(), 7);
  } catch (const Exception&) {
    tree.TakeBackChange();
    throw;
  }
  tree.EndChange();
  ntx::Tree::VerifyHooks hooks;
  hooks.count_records = false;
  hooks.file_size = uint64_t(stream.GetSize());
  tree.Verify(hooks);
}

}  // namespace test_support
