// Pieces of the fuzz targets that read NTX files: the file's bytes in a
// memory stream, the walk of a tree's items both ways, and its full check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"

namespace fuzz {

inline constexpr int kMaxItems = 100000;

using Item = std::pair<std::string, uint32_t>;  // stored key, record number

// The bytes as the image of a file in memory.
inline void Load(TProxyStream& stream, const uint8_t* data, size_t size) {
  stream.SetProxyStreamType(pstInnerStream);
  stream.CreateProxyStream();
  stream.Write(data, int64_t(size));
}

inline Item ItemOf(ntx::Tree& tree, const ntx::Tree::Path& path) {
  ntx::KeyBuffer key;
  uint32_t recno = 0;
  tree.ItemAt(path, &key, &recno);
  return {std::string(reinterpret_cast<const char*>(key.data()), size_t(tree.g.key_size)), recno};
}

// Every item in the tree's order, walked forwards or backwards; none when
// there are more than kMaxItems (a damaged file may lead a walk in circles).
inline std::optional<std::vector<Item>> Walk(ntx::Tree& tree, bool forward) {
  std::vector<Item> items;
  ntx::Tree::Path path;
  for (bool ok = forward ? tree.WalkFirst(path) : tree.WalkLast(path); ok;
       ok = forward ? tree.StepForward(path) : tree.StepBackward(path)) {
    if (items.size() == kMaxItems) return std::nullopt;
    items.push_back(ItemOf(tree, path));
  }
  if (!forward) std::reverse(items.begin(), items.end());
  return items;
}

// The tree's full check; raises the corruption error.
inline void Verify(ntx::Tree& tree, TProxyStream& stream) {
  ntx::Tree::VerifyHooks hooks;
  hooks.count_records = false;
  hooks.file_size = uint64_t(stream.GetSize());
  tree.Verify(hooks);
}

// Whether the tree and its free list pass their checks.
inline bool Sound(ntx::Tree& tree, TProxyStream& stream) {
  try {
    tree.CheckFreeList();
    Verify(tree, stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace fuzz
