// A bare NTX file for the tree and cache tests: header and empty root made
// here, keys inserted and removed straight through the tree, no table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "indexes/ntx_cache.h"
#include "indexes/ntx_file.h"
#include "indexes/ntx_tree.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"

namespace ntx_test {

// Gives each test its own folder under the system temp directory, named from the suite name, the
// test name and the process id, and removes it again when the object is destroyed.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized suite and test names contain '/', which would otherwise turn the name into
    // nested subfolders.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel_ntx_" + name + "_" + std::to_string(::getpid()));
    // A folder left over under the same name is wiped first, so each test starts from an empty
    // folder.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement; trunc replaces any
  // earlier content whole.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string Run(const std::string& command) {
  std::string out;
  // stderr is merged into the pipe, so error text from the command shows up in the returned
  // string; if popen fails, the result is empty.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// Perl XBase's listing of an NTX file: one "key<TAB>record" line per item.
inline std::string PerlListing(const std::string& path, char type) {
  std::string script =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0], type => $ARGV[1]) or die "
      "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) { print "
      "\"$k\\t$v\\n\" }";
  // The script sits inside single quotes so the shell leaves its $ variables alone; the type goes
  // in as a single character argument.
  return Run("perl -e '" + script + "' " + path + " " + std::string(1, type));
}

using Items = std::vector<std::pair<std::string, uint32_t>>;

class NtxFile {
 public:
  // Writes the header page at offset 0 and an empty root page at kPageSize, which is why root is
  // kPageSize and the tree's eof starts at 2 * kPageSize. The geometry g is read only after
  // SetKeyLayout has set the key size.
  explicit NtxFile(const std::string& path, int key_size = 10, bool desc = false)
      : path_(path) {
    stream.SetFileName(path);
    stream.CreateProxyStream();
    header.set_signature(6);
    header.set_version(1);
    header.set_root(ntx::kPageSize);
    header.SetKeyLayout(key_size, 0);
    header.set_key_expression("NAME");
    header.set_descend(desc);
    header.set_order_name("NAME", 8);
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

  void Add(const std::string& key, uint32_t recno) {
    // Keys are padded to the stored width, so a short key compares the same way as the fixed-width
    // keys already in the pages.
    ntx::KeyBuffer k = ntx::PadKey(key, g.key_size);
    tree->AddItem(recno, k.data());
  }
  bool Delete(const std::string& key, uint32_t recno) {
    ntx::KeyBuffer k = ntx::PadKey(key, g.key_size);
    return tree->DeleteItem(k.data(), recno);
  }
  void Flush() {
    // Writes the cached pages first, then rewrites the header page from the in-memory header.
    cache.Flush(stream);
    xb::WriteAt(stream, 0, header.bytes(), ntx::kPageSize);
  }
  std::string Key(const ntx::KeyBuffer& k) const {
    return std::string(reinterpret_cast<const char*>(k.data()), g.key_size);
  }
  Items Walk() {
    Items out;
    ntx::Tree::Path p;
    // An empty tree makes WalkFirst return false, so the result is an empty list.
    for (bool ok = tree->WalkFirst(p); ok; ok = tree->StepForward(p)) {
      ntx::KeyBuffer k;
      uint32_t r;
      tree->ItemAt(p, &k, &r);
      out.emplace_back(Key(k), r);
    }
    return out;
  }
  Items WalkBack() {
    Items out;
    ntx::Tree::Path p;
    for (bool ok = tree->WalkLast(p); ok; ok = tree->StepBackward(p)) {
      ntx::KeyBuffer k;
      uint32_t r;
      tree->ItemAt(p, &k, &r);
      out.emplace_back(Key(k), r);
    }
    return out;
  }
  void Verify() {
    ntx::Tree::VerifyHooks hooks;
    hooks.count_records = false;
    // Flushes before reading the size, so file_size counts every cached page. Record counting is
    // off because no table stands behind this file.
    Flush();
    hooks.file_size = uint64_t(stream.GetSize());
    tree->Verify(hooks);
  }

  std::string path_;
  TProxyStream stream;
  ntx::Header header;
  ntx::Geometry g;
  TXBNTXBuffers cache;
  ntx::KeyOrder order;
  std::unique_ptr<ntx::Tree> tree;
};

// Cuts or space-pads to exactly n characters: Pad("AB", 4) gives "AB  " and Pad("ABCDE", 3) gives
// "ABC".
inline std::string Pad(const std::string& s, size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

}  // namespace ntx_test
