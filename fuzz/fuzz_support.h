// Pieces the fuzz targets share: a private folder for the files a target
// writes, whole-file writes, the names the folder holds, and the check that
// stops a target on a wrong result.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace fuzz {

// A folder of this process, made on first use and kept for its lifetime.
inline const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/quorvel-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) ::abort();
    return std::string(name);
  }();
  return folder;
}

inline std::string File(const std::string& name) { return Folder() + "/" + name; }

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) ::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) ::abort();
  std::fclose(f);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The names of the files in the target's folder.
inline std::set<std::string> FileNames() {
  std::set<std::string> names;
  DIR* dir = ::opendir(Folder().c_str());
  if (dir == nullptr) ::abort();
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// A wrong result: says where it was found and keeps the input as a crash.
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "wrong result found by the check at %s:%d\n", file, line);
  ::abort();
}

}  // namespace fuzz
