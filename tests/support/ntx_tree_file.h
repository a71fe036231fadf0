// A bare NTX file and its tree, no table: the header and an empty root page
// written here, keys inserted and removed straight through the tree. Shared
// by the tree and cache tests and the NTX benchmark, so no test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"

namespace test_support {

class NtxTreeFile {
 public:
  // `order_name` empty: none written into the header.
  NtxTreeFile(const std::string& path, int key_size, bool desc, const std::string& expression,
              const std::string& order_name = "")
      : path_(path) {
    stream.SetFileName(path);
    stream.CreateProxyStream();
    header.set_signature(6);
    header.set_version(1);
    header.set_root(ntx::kPageSize);
    header.SetKeyLayout(key_size, 0);
    header.set_key_expression(expression);
    header.set_descend(desc);
    if (!order_name.empty()) header.set_order_name(order_name, 8);
    xb::WriteAt(stream, 0, header.bytes(), ntx::kPageSize);
    uint8_t page[ntx::kPageSize] = {};
    g = header.geometry();
    ntx::Page(page, g).InitFresh();
    xb::WriteAt(stream, ntx::kPageSize, page, ntx::kPageSize);
    order.key_size = key_size;
    order.desc = desc;
    tree = std::make_unique<ntx::Tree>(header, cache, order);
    tree->stream = &stream;
    tree->g = g;
    tree->eof = 2 * ntx::kPageSize;
    tree->file_name = path;
  }
  NtxTreeFile(const NtxTreeFile&) = delete;
  NtxTreeFile& operator=(const NtxTreeFile&) = delete;

  // The pages the cache holds, and the header, written to the file.
  void Flush() {
    cache.Flush(stream);
    xb::WriteAt(stream, 0, header.bytes(), ntx::kPageSize);
  }

  std::string path_;
  TProxyStream stream;
  ntx::Header header;
  ntx::Geometry g;
  TXBNTXBuffers cache;
  ntx::KeyOrder order;
  std::unique_ptr<ntx::Tree> tree;
};

}  // namespace test_support
