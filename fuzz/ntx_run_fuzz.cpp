// libFuzzer target for the readers of sorted runs of an index build: the
// intermediate NTX files (TXBNTXIterator) and the spilled sort blocks
// (TXBNTXBlockIterator). Every input is read both ways; the first byte picks
// the key size of the block reading. Nothing may read outside its buffers,
// loop without end or fail other than with the engine's exceptions.
//
// Besides "no crash" the target checks results: an input that is a sound
// NTX file (its header, tree and free list pass the index's own checks) is
// read by the run reader without fault and gives the items the index's walk
// gives, in the same order; a sort block gives as many items as it counts,
// each its record number and key as they stand at their slot.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_ntx.h"
#include "fuzz/fuzz_support.h"
#include "platform/sys/exceptions.h"
#include "tables/format/dbf_table_io.h"
#include "tables/indexes/ntx_compact.h"
#include "tests/support/ntx_tree_walk.h"

namespace {

std::string Scratch() {
  static std::string path = [] {
    char name[] = "/tmp/ntx_run_fuzz_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

// The items of the bytes as the index reads them, when they make a sound
// index file.
std::optional<std::vector<fuzz::Item>> IndexItems(const uint8_t* data, size_t size, int& key_size) {
  TProxyStream stream;
  fuzz::Load(stream, data, size);
  ntx::Header header;
  if (xb::ReadAt(stream, 0, header.bytes(), ntx::kPageSize) != ntx::kPageSize) return {};
  if (!header.Check(size).empty()) return {};
  key_size = header.key_size();
  try {
    test_support::NtxTreeOnImage image(stream, header, size, "run.ntx");
    std::optional<std::vector<fuzz::Item>> items = fuzz::Walk(image.tree, true);
    if (items && fuzz::Sound(image.tree, stream)) return items;
  } catch (const Exception&) {
  }
  return {};
}

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) { return uint32_t(LE16(p)) | uint32_t(LE16(p + 2)) << 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Scratch();
  int key_size = 0;
  const std::optional<std::vector<fuzz::Item>> expected = IndexItems(data, size, key_size);
  fuzz::WriteFile(path, data, size);
  std::vector<fuzz::Item> items;
  bool read = true;
  try {
    TXBNTXIterator it(path);  // deletes the file when done
    it.Open();
    for (; !it.Eof() && items.size() <= fuzz::kMaxItems; it.Next())
      items.emplace_back(std::string(reinterpret_cast<const char*>(it.Key()), size_t(key_size)),
                         it.RecNo());
  } catch (const Exception&) {
    read = false;
  }
  if (expected) fuzz::Check(read && items == *expected);

  if (size > 0) {
    fuzz::WriteFile(path, data + 1, size - 1);
    const uint8_t* block = data + 1;
    try {
      uint16_t block_key_size = uint16_t(1 + data[0] % 64);
      TXBNTXBlockIterator it(path, uint32_t(size - 1), block_key_size);
      it.Open();
      uint32_t n = 0;
      for (; !it.Eof(); it.Next(), ++n) {
        fuzz::Check(n < LE16(block));
        const uint8_t* slot = block + LE16(block + 2 + 2 * n);
        fuzz::Check(it.RecNo() == LE32(slot) &&
                    std::memcmp(it.Key(), slot + 4, block_key_size) == 0);
      }
      fuzz::Check(n == LE16(block));
    } catch (const Exception&) {
    }
  }
  return 0;
}
