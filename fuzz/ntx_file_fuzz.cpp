// Reads any bytes as an NTX index file: the header check, then every walk,
// search, insertion and deletion the tree offers. A damaged file may raise
// the corruption error; it must never read or write out of bounds, loop or
// crash.
//
// Besides "no crash" the target checks results on a second copy of the
// file: the walk backwards is the walk forwards reversed; when the full
// check passes, the walk is in key order, an inserted item is walked with
// the rest and the tree still passes the check, and deleting it again
// leaves the items that were there before.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_ntx.h"
#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"
#include "tests/support/ntx_tree_walk.h"

namespace {

using fuzz::Item;
using fuzz::Load;
using fuzz::Sound;
using fuzz::Verify;
using fuzz::Walk;

// The walk of a tree that passed its checks is in key order; an insertion
// and a deletion change it by just that item and keep it sound.
void CheckSoundTree(ntx::Tree& tree, const ntx::KeyOrder& order, const ntx::Header& header,
                    TProxyStream& stream, const std::vector<Item>& items) {
  for (size_t i = 1; i < items.size(); ++i) {
    const int c = order.CompareKeys(reinterpret_cast<const uint8_t*>(items[i - 1].first.data()),
                                    reinterpret_cast<const uint8_t*>(items[i].first.data()),
                                    uint32_t(tree.g.key_size));
    fuzz::Check(header.descend() ? c >= 0 : c <= 0);
  }
  // One more item, then taken out again.
  const ntx::KeyBuffer key = ntx::PadKey("MMMM", header.key_size());
  const Item added{std::string(reinterpret_cast<const char*>(key.data()), size_t(tree.g.key_size)),
                   7};
  std::vector<Item> want = items;
  want.push_back(added);
  std::sort(want.begin(), want.end());
  tree.AddItem(added.second, key.data());
  std::optional<std::vector<Item>> now = Walk(tree, true);
  fuzz::Check(now.has_value() && Walk(tree, false) == now);
  std::sort(now->begin(), now->end());
  fuzz::Check(*now == want);
  Verify(tree, stream);
  fuzz::Check(tree.DeleteItem(key.data(), added.second));
  now = Walk(tree, true);
  fuzz::Check(now.has_value());
  std::sort(now->begin(), now->end());
  std::vector<Item> before = items;
  std::sort(before.begin(), before.end());
  fuzz::Check(*now == before);
  Verify(tree, stream);
}

void CheckResults(const uint8_t* data, size_t size, ntx::Header header) {
  TProxyStream stream;
  Load(stream, data, size);
  test_support::NtxTreeOnImage image(stream, header, size, "fuzz.ntx");
  ntx::Tree& tree = image.tree;
  const std::optional<std::vector<Item>> items = Walk(tree, true);
  if (!items) return;
  fuzz::Check(Walk(tree, false) == items);
  if (!Sound(tree, stream)) return;
  // A sound tree: nothing below may fail.
  try {
    CheckSoundTree(tree, image.order, header, stream, *items);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fuzz::Check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TProxyStream stream;
  Load(stream, data, size);
  ntx::Header header;
  if (xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize) != ntx::kPageSize) return 0;
  if (!header.Check(size).empty()) return 0;
  const ntx::Header unchanged = header;
  try {
    test_support::ExerciseNtxTree(stream, header, size, "fuzz.ntx", "MMMM");
  } catch (const Exception&) {
  }
  try {
    CheckResults(data, size, unchanged);
  } catch (const Exception&) {
  }
  return 0;
}
