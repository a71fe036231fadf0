// Damaged copies of a good file image, and a runner that hands each one to a
// reader: the reader must either read it or refuse it with one of the
// exception types it documents. Never a crash, an out-of-bounds access (the
// tests also run under the address sanitizer), a hang or another exception.
//
// The variants are deterministic (a fixed seed), so a failure names a case
// that comes back on every run:
//   cut      the image cut at every structural boundary the caller names
//            (and one byte either side), and at a sample of other lengths;
//   flip     every byte of the header range inverted, and its low bit flipped;
//   field    each header field the caller names set to 0, 1, all 0xFF, the
//            signed extremes, its value +-1 and the image size (+1);
//   noise    1 to 4 random bytes changed anywhere (seeded), sometimes cut;
//   grown    zeros, 0xFF bytes or a second copy appended.
//
// Usage:
//   test_support::DamageOptions o;
//   o.boundaries = {32, header_size};
//   o.fields = {{4, 4}, {8, 2}, {10, 2}};
//   const auto counts = test_support::ExpectReadOrRefused<Exception>(good, o,
//       [&](const std::string& bytes) { ...read bytes as the program does... });
//   EXPECT_GT(counts.refused, 0);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// A number of `width` bytes at `offset` in the image (little-endian unless
// big_endian).
struct HeaderField {
  size_t offset;
  int width;  // 1, 2, 4 or 8
  bool big_endian = false;
};

struct DamageOptions {
  std::vector<size_t> boundaries;  // offsets where the file's structure changes
  std::vector<HeaderField> fields;
  size_t header_size = 64;  // bytes flipped one by one from the start
  int cut_samples = 16;     // further cut lengths spread over the image
  int noise_rounds = 200;
  uint32_t seed = 1;
  bool grow = true;
};

struct DamagedImage {
  std::string what;  // "cut 32", "flip 0x1F ^FF", "field 8/2 = 0", ...
  std::string bytes;
};

namespace damaged_detail {

inline std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

inline uint64_t GetNumber(const std::string& b, const HeaderField& f) {
  uint64_t v = 0;
  for (int i = 0; i < f.width; ++i) {
    const int shift = 8 * (f.big_endian ? f.width - 1 - i : i);
    v |= uint64_t(uint8_t(b[f.offset + size_t(i)])) << shift;
  }
  return v;
}

inline void PutNumber(std::string& b, const HeaderField& f, uint64_t v) {
  for (int i = 0; i < f.width; ++i) {
    const int shift = 8 * (f.big_endian ? f.width - 1 - i : i);
    b[f.offset + size_t(i)] = char(uint8_t(v >> shift));
  }
}

// A small deterministic generator (the same numbers on every platform).
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

}  // namespace damaged_detail

inline std::vector<DamagedImage> DamagedVariants(const std::string& good, const DamageOptions& o) {
  using namespace damaged_detail;
  std::vector<DamagedImage> out;
  const size_t size = good.size();

  std::vector<size_t> cuts = {0, 1};
  for (size_t b : o.boundaries)
    for (size_t c : {b - 1, b, b + 1}) cuts.push_back(c);  // (0 - 1 wraps and is dropped below)
  for (int i = 1; i <= o.cut_samples; ++i)
    cuts.push_back(size * size_t(i) / size_t(o.cut_samples + 1));
  if (size > 0) cuts.push_back(size - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t c : cuts)
    if (c < size) out.push_back({"cut " + std::to_string(c), good.substr(0, c)});

  for (size_t i = 0; i < std::min(o.header_size, size); ++i) {
    for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x01)}) {
      std::string b = good;
      b[i] = char(uint8_t(b[i]) ^ mask);
      out.push_back({"flip " + Hex(i) + " ^" + Hex(mask), std::move(b)});
    }
  }

  for (const HeaderField& f : o.fields) {
    if (f.offset + size_t(f.width) > size) continue;
    const int bits = 8 * f.width;
    const uint64_t all = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    const uint64_t old = GetNumber(good, f);
    const uint64_t values[] = {0,
                               1,
                               all,
                               all - 1,
                               all >> 1,
                               (all >> 1) + 1,
                               old + 1,
                               old - 1,
                               uint64_t(size),
                               uint64_t(size) + 1};
    for (uint64_t v : values) {
      std::string b = good;
      PutNumber(b, f, v & all);
      out.push_back({"field " + std::to_string(f.offset) + "/" + std::to_string(f.width) + " = " +
                         Hex(v & all),
                     std::move(b)});
    }
  }

  Lcg rng{o.seed};
  for (int round = 0; round < o.noise_rounds && size > 0; ++round) {
    std::string b = good;
    const int changes = 1 + int(rng.Next() % 4);
    for (int k = 0; k < changes; ++k) b[rng.Next() % size] = char(rng.Next());
    if (rng.Next() % 8 == 0) b.resize(rng.Next() % size);
    out.push_back({"noise " + std::to_string(round) + " (seed " + std::to_string(o.seed) + ")",
                   std::move(b)});
  }

  if (o.grow) {
    for (size_t n : {size_t(1), size_t(511), size_t(513), size_t(4096)})
      out.push_back({"grown by " + std::to_string(n) + " zeros", good + std::string(n, '\0')});
    out.push_back({"grown by 600 0xFF", good + std::string(600, '\xFF')});
    out.push_back({"twice", good + good});
  }
  return out;
}

// What the runner saw.
struct DamageCounts {
  int read = 0;
  int refused = 0;
};

namespace damaged_detail {

// Runs the reader; true when it read, false when it raised one of Allowed.
template <typename... Allowed>
struct Refusal;

template <>
struct Refusal<> {
  static bool Run(const std::function<void()>& f) {
    f();
    return true;
  }
};

template <typename First, typename... Rest>
struct Refusal<First, Rest...> {
  static bool Run(const std::function<void()>& f) {
    try {
      return Refusal<Rest...>::Run(f);
    } catch (const First&) {
      return false;
    }
  }
};

}  // namespace damaged_detail

// Feeds `image` to `read`; an exception other than Allowed fails the test.
// With no Allowed type the reader must take every image.
template <typename... Allowed>
bool ReadOrRefuse(const DamagedImage& image, const std::function<void(const std::string&)>& read,
                  DamageCounts& counts) {
  try {
    if (damaged_detail::Refusal<Allowed...>::Run([&] { read(image.bytes); }))
      ++counts.read;
    else
      ++counts.refused;
    return true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << image.what << ": unexpected exception: " << e.what();
  } catch (...) {
    ADD_FAILURE() << image.what << ": unexpected exception of an unknown type";
  }
  return false;
}

// Every damaged variant of `good`, fed to `read`.
template <typename... Allowed>
DamageCounts ExpectReadOrRefused(const std::string& good, const DamageOptions& options,
                                 const std::function<void(const std::string&)>& read) {
  DamageCounts counts;
  for (const DamagedImage& image : DamagedVariants(good, options)) {
    SCOPED_TRACE(image.what);
    ReadOrRefuse<Allowed...>(image, read, counts);
  }
  return counts;
}

}  // namespace test_support
