// Walks of the read cache over the table I/O's read-ahead window with sealed
// records, in a file of several windows (so that windows are also read
// beside the walk). The window decrypts the blocks a walk reads for many
// records at once; whatever it did, every byte the cache holds as open must
// be the record's clear byte, and every record read whole must be right:
// across the window's ends, forward and backward, with the walk's reads
// changing, after a write, after a fill elsewhere, and after the cipher
// changed under the window. A file in the clear (the cipher off) gives its
// walks whole records, every byte open. And the reads beside a walk on
// their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tables/format/background_read.h"
#include "tables/format/dbf_cache.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tests/support/temp_files.h"
#include "tests/tables/format/physical_filler.h"

namespace {

using test_support::TempDir;
using test_support::WriteFileBytes;

constexpr uint32_t kHeader = 97;
// Not a multiple of 8 (blocks 0 .. 125, the last of one byte); about 260
// records a window, so that the walks cross several windows.
constexpr uint32_t kRecord = 1001;
constexpr uint32_t kRecords = 1500;
constexpr uint32_t kBlocks = (kRecord + 7) / 8;
constexpr uint32_t kMaskBytes = (kBlocks + 7) / 8;

std::string Plain(uint32_t n, uint32_t salt = 0) {
  std::string r(kRecord, ' ');
  r[0] = n % 5 == 0 ? '*' : ' ';
  for (uint32_t i = 1; i < kRecord; ++i) r[i] = char((n * 131 + i * 7 + salt) & 0xFF);
  return r;
}

std::vector<uint8_t> Mask(const std::vector<uint32_t>& blocks) {
  std::vector<uint8_t> m(kMaskBytes, 0);
  for (uint32_t b : blocks) m[b / 8] |= uint8_t(1u << (b % 8));
  return m;
}

using test_support::PhysicalFiller;

class ReadAheadWalk : public ::testing::TestWithParam<TCryptMethod> {
 protected:
  void SetUp() override {
    SetCipher(crypt, "window");
    SetCipher(reference, "window");
    stream.SetProxyStreamType(pstFile);
    stream.SetFileName(dir.File("walk.dbf"));
    ASSERT_GE(stream.CreateProxyStream(), 0);
    std::string image(kHeader, '\0');
    for (uint32_t n = 1; n <= kRecords; ++n) {
      std::string r = Plain(n);
      crypt.Encrypt(n, r.data(), int32_t(kRecord));
      image += r;
    }
    stream.Write(image.data(), int64_t(image.size()));
    io.Bind(&stream, &crypt, kHeader, kRecord);
    io.SetReadAhead(true);
    a.resize(2 * kRecord);
    b.resize(2 * kRecord);
    cache.Attach(a.data(), b.data(), 2, kRecord);
    cache.SetOpener(&io);
  }

  void SetCipher(TXBDBFCrypt& c, const std::string& password) {
    c.SetActive(false);
    c.SetCryptMethod(GetParam());
    c.SetPassword(password);
    c.SetRecordSize(int32_t(kRecord));
    c.SetActive(GetParam() != cmNone);
  }

  // Record n as the file holds it, decrypted by the reference cipher.
  std::string Expected(uint32_t n) {
    std::string r(kRecord, '\0');
    EXPECT_EQ(stream.ReadAt(kHeader + int64_t(n - 1) * kRecord, r.data(), kRecord), kRecord);
    reference.Decrypt(n, r.data(), int32_t(kRecord));
    return r;
  }

  // Every block the cache holds as open, in every cached record, is clear.
  void CheckOpenBytes() {
    const int32_t saved = cache.position();
    for (int32_t i = cache.first_used(); i < cache.end_used(); ++i) {
      cache.set_position(i);
      const uint32_t n = cache.current_recno();
      const uint8_t* st = cache.current_state();
      const uint8_t* rec = cache.current_bytes();
      const std::string want = Expected(n);
      if (GetParam() == cmNone) ASSERT_EQ(st[0], 0) << "record " << n << " not whole";
      for (uint32_t blk = 0; blk < kBlocks; ++blk) {
        if (st[0] != 0 && ((st[1 + blk / 8] >> (blk % 8)) & 1)) continue;
        const uint32_t from = 8 * blk, len = std::min(8u, kRecord - from);
        ASSERT_EQ(std::memcmp(rec + from, want.data() + from, len), 0)
            << "record " << n << " block " << blk;
      }
    }
    cache.set_position(saved);
  }

  // At each record: the walk's prediction (as the table passes it), the
  // open bytes checked, and every third record read whole.
  void Visit(const std::vector<uint8_t>& predict, int k) {
    cache.OpenPredicted(predict.data());
    CheckOpenBytes();
    if (k % 3 == 0) {
      const uint32_t n = cache.current_recno();
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(cache.current()), kRecord), Expected(n))
          << "record " << n;
    }
  }

  TempDir dir;
  TXBDBFCrypt crypt, reference;
  TProxyStream stream;
  xb::TableIo io;
  std::vector<uint8_t> a, b;
  xb::ReadCache cache;
  PhysicalFiller filler{cache, io};
  // The deleted flag and a field; later a field in the partial last block.
  const std::vector<uint8_t> few = Mask({0, 3, 4, 5, 100});
  const std::vector<uint8_t> more = Mask({0, 3, 4, 5, 100, 124, 125});
};

TEST_P(ReadAheadWalk, ForwardAndBackwardWalksSeeClearBytesOnly) {
  cache.FillFirst(io);
  int k = 0;
  for (cache.Next(filler); !cache.at_eof(); cache.Next(filler), ++k) {
    ASSERT_EQ(cache.current_recno(), uint32_t(k + 1));
    // The walk starts reading one more field half way.
    ASSERT_NO_FATAL_FAILURE(Visit(k < int(kRecords) / 2 ? few : more, k));
  }
  EXPECT_EQ(k, int(kRecords));
  cache.FillLast(io, kRecords);
  k = 0;
  for (cache.Prior(filler); !cache.at_bof(); cache.Prior(filler), ++k) {
    ASSERT_EQ(cache.current_recno(), kRecords - uint32_t(k));
    ASSERT_NO_FATAL_FAILURE(Visit(k < 700 ? more : few, k));
  }
  EXPECT_EQ(k, int(kRecords));
  // The walk turns back inside the second window, reading more than it did
  // going forward.
  cache.FillFirst(io);
  cache.Next(filler);
  for (k = 0; k < 300; ++k, cache.Next(filler)) ASSERT_NO_FATAL_FAILURE(Visit(few, k));
  for (k = 0; !cache.at_bof(); cache.Prior(filler), ++k) ASSERT_NO_FATAL_FAILURE(Visit(more, k));
  EXPECT_EQ(k, 301);
}

TEST_P(ReadAheadWalk, AWriteAndAFillElsewhereInTheMiddleOfAWalk) {
  cache.FillFirst(io);
  cache.Next(filler);
  std::vector<uint8_t> scratch(kRecord);
  for (int k = 0; !cache.at_eof(); cache.Next(filler), ++k) {
    const uint32_t n = cache.current_recno();
    ASSERT_NO_FATAL_FAILURE(Visit(few, k));
    if (n == 40 || n == 420 || n == 1100) {
      // A record the walk reaches later in this window changes.
      const std::string changed = Plain(n + 6, 99);
      io.WriteRecord(n + 6, reinterpret_cast<const uint8_t*>(changed.data()), scratch.data());
      ASSERT_EQ(Expected(n + 6), changed);
    }
    if (n == 200 || n == 900) {
      // The walk goes on from elsewhere, after and before the window.
      cache.FillAt(io, n + 400);
      ASSERT_NO_FATAL_FAILURE(Visit(few, k));
      cache.FillAt(io, n + 100);
      ASSERT_EQ(cache.current_recno(), n + 100);
    }
  }
}

TEST_P(ReadAheadWalk, ACipherChangedUnderTheWindowDecryptsAnew) {
  cache.FillFirst(io);
  cache.Next(filler);
  for (int k = 0; k < 10; ++k, cache.Next(filler)) ASSERT_NO_FATAL_FAILURE(Visit(few, k));
  // The same file bytes now go through another key: what the window opened
  // under the old one must not come back.
  // (The records the cache holds were copied under the old key; the walk
  // goes on from a fill of its own.)
  SetCipher(crypt, "another");
  SetCipher(reference, "another");
  cache.FillAt(io, 30);
  for (int k = 0; k < 10; ++k, cache.Next(filler)) ASSERT_NO_FATAL_FAILURE(Visit(few, k));
}

// A file of `size` bytes of a pattern no two nearby places share, opened
// for reading in pieces beside the taker; the reader and the buffer its
// takes swap in.
struct PiecesFile {
  void Open(size_t size, size_t step, size_t period) {
    bytes.assign(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * step + i / period) & 0xFF);
    const std::string path = dir.File("pieces.bin");
    WriteFileBytes(path, bytes);
    stream.SetProxyStreamType(pstFile);
    stream.SetFileName(path);
    stream.AccessMode().SetAccessMode(0x02);
    ASSERT_GE(stream.Open(), 0);
  }
  TempDir dir;
  std::string bytes;
  TProxyStream stream;
  xb::BackgroundRead reader;
  std::vector<uint8_t> into;
};

// Pieces of a file read beside the taker, one after the other: the right
// bytes after the head room, a short last piece, then nothing; a piece asked
// for out of turn drops what was read ahead.
TEST(BackgroundRead, GivesThePiecesInTurnAndNothingOutOfTurn) {
  PiecesFile f;
  ASSERT_NO_FATAL_FAILURE(f.Open(10 * 1000 + 123, 37, 251));
  for (int depth : {1, 2, 3}) {
    SCOPED_TRACE(depth);
    f.reader.Start(f.stream.Handle(), 2000, 1000, 16, size_t(depth));
    for (int64_t at = 2000; at <= 10000; at += 1000) {
      const int64_t got = f.reader.Take(at, f.into);
      const int64_t want = std::min<int64_t>(1000, int64_t(f.bytes.size()) - at);
      ASSERT_EQ(got, want) << at;
      ASSERT_EQ(f.into.size(), 1016u);
      EXPECT_EQ(std::string(f.into.begin() + 16, f.into.begin() + 16 + want),
                f.bytes.substr(size_t(at), size_t(want)));
    }
    // Past the end: nothing, whether the thread came round to reading
    // there (no bytes) or not (-1).
    EXPECT_LE(f.reader.Take(11000, f.into), 0);
    // Out of turn: the piece at 4000 is not the next one.
    f.reader.Start(f.stream.Handle(), 2000, 1000, 0, size_t(depth));
    EXPECT_EQ(f.reader.Take(4000, f.into), -1);
    EXPECT_EQ(f.reader.Take(2000, f.into), -1);
  }
  // Closing the caller's descriptor does not touch the reads beside.
  f.reader.Start(f.stream.Handle(), 0, 1000, 0, 2);
  f.stream.Close();
  EXPECT_EQ(f.reader.Take(0, f.into), 1000);
  EXPECT_EQ(std::string(f.into.begin(), f.into.begin() + 1000), f.bytes.substr(0, 1000));
  f.reader.Stop();
}

// Any order of starts, takes in and out of turn and drops: a take answers
// the file's bytes at its offset (short at the end) or -1, never bytes of
// another place, and nothing hangs.
TEST(BackgroundRead, AnyOrderOfCallsGivesTheFilesBytesOrNothing) {
  PiecesFile f;
  ASSERT_NO_FATAL_FAILURE(f.Open(64 * 1024 + 77, 131, 509));
  uint32_t seed = 5;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const int64_t piece = 1000, head = 8;
  int64_t at = 0;
  int taken = 0;
  for (int step = 0; step < 3000; ++step) {
    switch (next(8)) {
      case 0:
        at = int64_t(next(70)) * piece;
        f.reader.Start(f.stream.Handle(), at, piece, head, 1 + next(3));
        break;
      case 1:
        f.reader.Drop();
        break;
      case 2:
        at = int64_t(next(70)) * piece;
        [[fallthrough]];
      default: {
        const int64_t got = f.reader.Take(at, f.into);
        if (got >= 0) {
          ++taken;
          const int64_t want = std::clamp<int64_t>(int64_t(f.bytes.size()) - at, 0, piece);
          ASSERT_EQ(got, want) << "step " << step << " at " << at;
          ASSERT_GE(f.into.size(), size_t(head + got));
          ASSERT_EQ(std::memcmp(f.into.data() + head, f.bytes.data() + at, size_t(got)), 0)
              << "step " << step << " at " << at;
        }
        at += piece;
        break;
      }
    }
  }
  f.reader.Stop();
  // The walk in turn took pieces, not only refusals.
  EXPECT_GT(taken, 300);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ReadAheadWalk, ::testing::Values(cmNone, cmXOR, cmGost, cmGost1),
                         [](const auto& info) {
                           return std::string(info.param == cmNone   ? "Off"
                                              : info.param == cmXOR  ? "Xor"
                                              : info.param == cmGost ? "Gost"
                                                                     : "Gost1");
                         });

}  // namespace
