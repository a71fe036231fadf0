// libFuzzer target for the readers of sorted runs of an index build: the
// intermediate NTX files (TXBNTXIterator) and the spilled sort blocks
// (TXBNTXBlockIterator). Every input is read both ways; the first byte picks
// the key size of the block reading. Nothing may read outside its buffers,
// loop without end or fail other than with the engine's exceptions.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/exceptions.h"
#include "tables/indexes/ntx_compact.h"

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

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Scratch();
  Put(path, data, size);
  try {
    TXBNTXIterator it(path);  // deletes the file when done
    it.Open();
    while (!it.Eof()) it.Next();
  } catch (const Exception&) {
  }
  if (size > 0) {
    Put(path, data + 1, size - 1);
    try {
      uint16_t key_size = uint16_t(1 + data[0] % 64);
      TXBNTXBlockIterator it(path, uint32_t(size - 1), key_size);
      it.Open();
      while (!it.Eof()) it.Next();
    } catch (const Exception&) {
    }
  }
  return 0;
}
