// Keys for the NTX benchmarks: capital letters from a seeded generator, so
// every run and every benchmark with the same seed sees the same keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> RandomKeys(size_t n, uint32_t seed, int key_size) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys(n);
  for (auto& k : keys) {
    k.resize(size_t(key_size));
    for (char& c : k) c = char('A' + rng() % 26);
  }
  return keys;
}

}  // namespace bench
