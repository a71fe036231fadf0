// Shared pieces of the key sorter tests: items made from text keys, the
// expected order (std::stable_sort by key, then record number), a sorter read
// back into a list, and a temporary block file for the merge sorters.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tables/format/proxy_stream.h"
#include "tables/indexes/key_sorters.h"

namespace sorter_test {

struct Item {
  std::string key;
  uint32_t recno;
  bool operator==(const Item& o) const { return key == o.key && recno == o.recno; }
};

inline std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << i.key << "(" << i.recno << ")";
}

inline std::vector<uint8_t> MakeItem(const std::string& key, uint32_t recno, uint32_t hash = 0) {
  std::vector<uint8_t> item(8 + key.size());
  std::memcpy(item.data(), &hash, 4);
  std::memcpy(item.data() + 4, &recno, 4);
  std::memcpy(item.data() + 8, key.data(), key.size());
  return item;
}

// What every sorter must give back: keys ascending, equal keys by record
// number; with unique only the first record of each key.
inline std::vector<Item> Expected(std::vector<Item> items, bool unique) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.key != b.key) {
      return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                          [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    }
    return a.recno < b.recno;
  });
  if (unique) {
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.key == b.key; }),
                items.end());
  }
  return items;
}

// Adds every item; answers how many AddItem accepted.
inline size_t AddAll(TXBSorterAbstract& s, const std::vector<Item>& items) {
  size_t accepted = 0;
  for (const Item& i : items) accepted += s.AddItem(MakeItem(i.key, i.recno).data());
  return accepted;
}

inline std::vector<Item> ReadAll(TXBSorterAbstract& s) {
  std::vector<Item> out;
  for (bool end = s.FirstSortItem(); !end; end = s.NextSortItem()) {
    const uint8_t* p = s.CurrentSortItem();
    uint32_t recno;
    std::memcpy(&recno, p + 4, 4);
    out.push_back({std::string(reinterpret_cast<const char*>(p + 8), s.KeySize()), recno});
  }
  return out;
}

enum class Shape { kRandom, kRandomDigits, kSorted, kReversed, kFewDistinct };

// `n` keys of `width` bytes, record numbers 1..n in the order added.
inline std::vector<Item> MakeKeys(Shape shape, size_t n, size_t width, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<Item> items(n);
  const std::string digits = "0123456789";
  for (size_t i = 0; i < n; ++i) {
    std::string key(width, ' ');
    switch (shape) {
      case Shape::kRandom:
        for (char& c : key) c = char(rng() % 256);
        break;
      case Shape::kRandomDigits:
        for (char& c : key) c = digits[rng() % 10];
        break;
      case Shape::kSorted:
      case Shape::kReversed: {
        size_t v = shape == Shape::kSorted ? i : n - 1 - i;
        for (size_t k = width; k-- > 0; v /= 10) key[k] = digits[v % 10];
        break;
      }
      case Shape::kFewDistinct: {
        static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "beta"};
        std::string w = kWords[rng() % 5];
        key.replace(0, std::min(width, w.size()), w.substr(0, width));
        break;
      }
    }
    items[i] = {key, uint32_t(i + 1)};
  }
  return items;
}

// Runs a command and answers what it wrote (stderr goes along).
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// A block file for the merge sorters in a folder of the test's own.
class TmpBlockFile {
 public:
  TmpBlockFile() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    stream_.SetFileName((dir_ / "blocks.tmp").string());
    stream_.CreateProxyStream();
  }
  ~TmpBlockFile() {
    stream_.Close();
    std::filesystem::remove_all(dir_);
  }
  TProxyStream* stream() { return &stream_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  TProxyStream stream_;
};

}  // namespace sorter_test
