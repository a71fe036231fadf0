// The folder where benchmarks keep inputs that take long to make, reused
// between runs: $QUORVEL_BENCH_CACHE, else quorvel_bench in the user's cache
// folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

inline std::filesystem::path CacheRoot() {
  if (const char* dir = std::getenv("QUORVEL_BENCH_CACHE"); dir != nullptr && *dir != 0) return dir;
  if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir != nullptr && *dir != 0)
    return std::filesystem::path(dir) / "quorvel_bench";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache" / "quorvel_bench";
}

// The cache folder `name`, made by `make` into a folder of its own and
// renamed into place when it does not exist yet (a run stopped half-way
// leaves no half-made folder under the name).
inline std::filesystem::path CachedFolder(const std::string& name,
                                          const std::function<void(const std::string&)>& make) {
  const auto dir = CacheRoot() / name;
  if (!std::filesystem::exists(dir)) {
    const auto making = dir.string() + ".making_" + std::to_string(::getpid());
    std::filesystem::remove_all(making);
    std::filesystem::create_directories(dir.parent_path());
    make(making);
    std::filesystem::rename(making, dir);
  }
  return dir;
}
