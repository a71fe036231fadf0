// A bare NTX file for the tree and cache tests: header and empty root made
// here, keys inserted and removed straight through the tree, no table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"
#include "tests/support/ntx_tree_file.h"
#include "tests/support/temp_files.h"

namespace ntx_test {

// A folder of its own for each test.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("quorvel_ntx_") {}
};

using test_support::ReadFileBytes;
using test_support::Run;
using test_support::WriteFileBytes;

// Perl XBase's listing of an NTX file: one "key<TAB>record" line per item.
inline std::string PerlListing(const std::string& path, char type) {
  std::string script =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => $ARGV[1]) or die "
      "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) { print "
      "\"$k\\t$v\\n\" }";
  return Run("perl -e '" + script + "' " + path + " " + std::string(1, type));
}

using Items = std::vector<std::pair<std::string, uint32_t>>;

class NtxFile : public test_support::NtxTreeFile {
 public:
  explicit NtxFile(const std::string& path, int key_size = 10, bool desc = false)
      : NtxTreeFile(path, key_size, desc, "NAME", "NAME") {}

  void Add(const std::string& key, uint32_t recno) {
    ntx::KeyBuffer k = ntx::PadKey(key, g.key_size);
    tree->AddItem(recno, k.data());
  }
  bool Delete(const std::string& key, uint32_t recno) {
    ntx::KeyBuffer k = ntx::PadKey(key, g.key_size);
    return tree->DeleteItem(k.data(), recno);
  }
  std::string Key(const ntx::KeyBuffer& k) const {
    return std::string(reinterpret_cast<const char*>(k.data()), g.key_size);
  }
  Items Walk() { return WalkFrom(true); }
  Items WalkBack() { return WalkFrom(false); }
  void Verify() {
    ntx::Tree::VerifyHooks hooks;
    hooks.count_records = false;
    Flush();
    hooks.file_size = uint64_t(stream.GetSize());
    tree->Verify(hooks);
  }

 private:
  // Every item in key order from the first (forward) or the last.
  Items WalkFrom(bool forward) {
    Items out;
    ntx::Tree::Path p;
    for (bool ok = forward ? tree->WalkFirst(p) : tree->WalkLast(p); ok;
         ok = forward ? tree->StepForward(p) : tree->StepBackward(p)) {
      ntx::KeyBuffer k;
      uint32_t r;
      tree->ItemAt(p, &k, &r);
      out.emplace_back(Key(k), r);
    }
    return out;
  }
};

// An NTX file on disk opened for its tree alone: the header read, 10-byte
// keys in plain order, the end of the file at `eof` (0: its size). `setup`
// sets the cache's limits before any page is read.
class FileTree {
 public:
  explicit FileTree(const std::string& path, uint32_t eof = 0,
                    const std::function<void(TXBNTXBuffers&)>& setup = nullptr)
      : tree(header, cache, order) {
    stream.SetFileName(path);
    stream.AccessMode().SetAccessMode(0x02);
    opened = stream.Open() >= 0;
    if (opened) xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize);
    if (setup) setup(cache);
    order.key_size = 10;
    tree.stream = &stream;
    tree.g = header.geometry();
    tree.eof = eof != 0 ? eof : uint32_t(std::max<int64_t>(stream.GetSize(), 0));
    tree.file_name = path;
  }

  // Every item in key order.
  std::vector<std::pair<std::string, uint32_t>> Walk() {
    std::vector<std::pair<std::string, uint32_t>> out;
    ntx::Tree::Path p;
    for (bool ok = tree.WalkFirst(p); ok; ok = tree.StepForward(p)) {
      ntx::KeyBuffer k;
      uint32_t r;
      tree.ItemAt(p, &k, &r);
      out.emplace_back(std::string(reinterpret_cast<const char*>(k.data()), 10), r);
    }
    return out;
  }

  TProxyStream stream;
  bool opened = false;
  ntx::Header header;
  TXBNTXBuffers cache;
  ntx::KeyOrder order;
  ntx::Tree tree;
};

inline std::string Pad(const std::string& s, size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

}  // namespace ntx_test
