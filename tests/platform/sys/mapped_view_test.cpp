// Read-only views of files: what a read would give, a file cut shorter
// refused instead of a fault, and no byte-range lock of the descriptor kept
// by the view.
#include "platform/sys/mapped_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/files.h"

namespace fs = std::filesystem;

namespace {

class MappedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_view_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/v.ntx";
    const int fd = xb::CreateFile(path_);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4096);
    ASSERT_EQ(xb::WriteFileAt(fd, 0, bytes.data(), kSize), kSize);
    xb::CloseFile(fd);
    expected_ = bytes;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Asks for a range past what the view knew the file held until the view
  // takes the file's new size: the number of refusals before it did.
  static int AskUntilRead(xb::FileReadView& reads, int fd, int64_t at, uint8_t* dest,
                          size_t count) {
    int asked = 0;
    while (!reads.Read(fd, at, dest, count) && asked < 1000) ++asked;
    EXPECT_LT(asked, 1000) << "the view never took the file's new size";
    return asked;
  }

  static constexpr int64_t kSize = 5 * 4096;
  std::string dir_, path_;
  std::vector<uint8_t> expected_;
};

TEST_F(MappedViewTest, CopiesWhatAReadGivesAndRefusesWhatTheFileNoLongerHolds) {
  const int fd = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
  ASSERT_GE(fd, 0);
  xb::MappedView view;
  ASSERT_TRUE(view.Map(fd));
  EXPECT_EQ(view.size(), kSize);
  EXPECT_EQ(view.fd(), fd);
  std::vector<uint8_t> got(kSize);
  ASSERT_TRUE(view.Copy(4096, got.data(), 4096));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, expected_.begin() + 4096));
  // A write through the descriptor shows at once.
  const uint8_t changed[3] = {1, 2, 3};
  ASSERT_EQ(xb::WriteFileAt(fd, 4097, changed, 3), 3);
  ASSERT_TRUE(view.Copy(4096, got.data(), 8));
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got[3], 3);
  // Ranges outside the view.
  EXPECT_FALSE(view.Copy(kSize - 10, got.data(), 11));
  EXPECT_FALSE(view.Copy(-1, got.data(), 1));
  EXPECT_TRUE(view.Copy(kSize - 10, got.data(), 10));
  // Cut short: whole pages past the new end are refused, again and again,
  // and the pages still there copy as before.
  ASSERT_TRUE(xb::TruncateFile(fd, 2 * 4096));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(view.Copy(3 * 4096, got.data(), 4096));
    EXPECT_FALSE(view.Copy(4096, got.data(), 4096 + 100));
  }
  ASSERT_TRUE(view.Copy(0, got.data(), 4096));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, expected_.begin()));

  // Mapped with room past the end: what is written there later shows, what
  // is not yet written is refused.
  xb::MappedView roomy;
  ASSERT_TRUE(roomy.Map(fd, 8 * 4096));
  EXPECT_EQ(roomy.size(), 2 * 4096);
  EXPECT_EQ(roomy.length(), 10 * 4096);
  EXPECT_FALSE(roomy.Copy(3 * 4096, got.data(), 16));
  const std::vector<uint8_t> later(4096, 0x5A);
  ASSERT_EQ(xb::WriteFileAt(fd, 3 * 4096, later.data(), 4096), 4096);
  ASSERT_TRUE(roomy.Copy(3 * 4096, got.data(), 4096));
  EXPECT_TRUE(std::equal(later.begin(), later.end(), got.begin()));
  EXPECT_FALSE(roomy.Copy(5 * 4096, got.data(), 16));
  EXPECT_FALSE(roomy.Copy(9 * 4096, got.data(), 4097));
  xb::CloseFile(fd);
}

TEST_F(MappedViewTest, TheViewHoldsNoShareLockOfItsDescriptor) {
  xb::MappedView view;
  {
    const int fd = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(view.Map(fd));
    EXPECT_LT(xb::OpenFile(path_, xb::kOpenRead | xb::kShareDenyNone), 0);
    xb::CloseFile(fd);
  }
  // The descriptor is closed while the view is still there: the file is
  // free for the next open.
  const int again = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
  EXPECT_GE(again, 0);
  std::vector<uint8_t> got(16);
  EXPECT_TRUE(view.Copy(0, got.data(), 16));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected_.begin()));
  xb::CloseFile(again);
}

TEST_F(MappedViewTest, WhatCannotBeMappedLeavesTheViewEmpty) {
  xb::MappedView view;
  EXPECT_FALSE(view.Map(-1));
  const int fd = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(xb::TruncateFile(fd, 0));
  EXPECT_FALSE(view.Map(fd));  // empty
  EXPECT_FALSE(view.mapped());
  xb::CloseFile(fd);
  // A descriptor opened for writing only gives no reads, nor does a view.
  const int write_only = xb::OpenFile(path_, xb::kOpenWrite | xb::kShareExclusive);
  ASSERT_GE(write_only, 0);
  const uint8_t b[4] = {9, 9, 9, 9};
  ASSERT_EQ(xb::WriteFileAt(write_only, 0, b, 4), 4);
  EXPECT_FALSE(view.Map(write_only));
  xb::CloseFile(write_only);
}

// A file read through a FileReadView while it grows and is cut: only what
// the file is known to hold comes from the view, a range past it is left to
// a read until the view takes the file's new size, and a range the file
// no longer holds is left to a read (never a fault), the view mapped again.
TEST_F(MappedViewTest, AFileReadViewGivesOnlyWhatTheFileHolds) {
  const int fd = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
  ASSERT_GE(fd, 0);
  xb::FileReadView reads;
  std::vector<uint8_t> got(4096);
  EXPECT_FALSE(reads.Read(-1, 0, got.data(), 16));
  EXPECT_FALSE(reads.mapped());
  ASSERT_TRUE(reads.Read(fd, kSize - 100, got.data(), 100));
  EXPECT_TRUE(reads.mapped());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, expected_.end() - 100));
  EXPECT_FALSE(reads.Read(fd, -1, got.data(), 1));

  // Grown by a write the view is not told of: left to a read, until the
  // view asks for the file's size after a number of such ranges.
  const std::vector<uint8_t> grown(300, 0x77);
  ASSERT_EQ(xb::WriteFileAt(fd, kSize, grown.data(), 300), 300);
  EXPECT_GT(AskUntilRead(reads, fd, kSize, got.data(), 300), 0)
      << "read through the view before it knew the file had grown";
  EXPECT_TRUE(std::equal(grown.begin(), grown.end(), got.begin()));
  // Grown by its owner, who says so: at once.
  ASSERT_EQ(xb::WriteFileAt(fd, kSize + 300, grown.data(), 100), 100);
  reads.Wrote(kSize + 400);
  EXPECT_TRUE(reads.Read(fd, kSize + 300, got.data(), 100));

  // Cut to two pages: the pages past the end are left to a read, again and
  // again, and what the file still holds comes as before.
  ASSERT_TRUE(xb::TruncateFile(fd, 2 * 4096));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(reads.Read(fd, 3 * 4096, got.data(), 16));
    EXPECT_FALSE(reads.Read(fd, 4096, got.data(), 4096 + 1));
  }
  ASSERT_TRUE(reads.Read(fd, 4096, got.data(), 4096));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected_.begin() + 4096));
  // The owner knows the size: nothing past it is asked of the view.
  reads.KnownSize(4096 + 10);
  EXPECT_FALSE(reads.Read(fd, 4096, got.data(), 11));
  EXPECT_TRUE(reads.Read(fd, 4096, got.data(), 10));
  reads.Reset();
  EXPECT_FALSE(reads.mapped());
  xb::CloseFile(fd);
}

// Ranges past the file's end do not map it again while it has not grown
// (pages an index is about to add at its end are asked for there), growth
// within the room the view keeps past the old end comes into view without a
// new mapping, and only a file that outgrew that room is mapped anew. Each
// mapping drops the faulted-in pages of the one before.
TEST_F(MappedViewTest, AFileReadViewMapsAgainOnlyWhenTheFileOutgrewIt) {
  const int fd = xb::OpenFile(path_, xb::kOpenReadWrite | xb::kShareExclusive);
  ASSERT_GE(fd, 0);
  xb::FileReadView reads;
  std::vector<uint8_t> got(1024);
  ASSERT_TRUE(reads.Read(fd, 0, got.data(), 1024));
  EXPECT_EQ(reads.mappings(), 1u);
  for (int i = 0; i < 1000; ++i)
    EXPECT_FALSE(reads.Read(fd, kSize + 1024 * (i % 7), got.data(), 1024));
  EXPECT_EQ(reads.mappings(), 1u) << "mapped again for a file that had not grown";

  // Grown within the room: the new bytes come through the same mapping.
  const std::vector<uint8_t> grown(3000, 0x5A);
  ASSERT_EQ(xb::WriteFileAt(fd, kSize, grown.data(), 3000), 3000);
  AskUntilRead(reads, fd, kSize + 1000, got.data(), 1000);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, grown.begin()));
  EXPECT_FALSE(reads.Read(fd, kSize + 2000, got.data(), 1001)) << "past the new end";
  EXPECT_EQ(reads.mappings(), 1u);

  // Grown past the room (the view keeps at least 16 MiB): mapped anew.
  const int64_t far = (int64_t(20) << 20) - 4;
  ASSERT_EQ(xb::WriteFileAt(fd, far, grown.data(), 4), 4);
  AskUntilRead(reads, fd, far, got.data(), 4);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4, grown.begin()));
  EXPECT_EQ(reads.mappings(), 2u);
  ASSERT_TRUE(reads.Read(fd, 4096, got.data(), 1024));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected_.begin() + 4096));
  xb::CloseFile(fd);
}

// Views stand in for reads of files other processes write only where the
// system keeps one copy of the file for both: a local disk or memory file
// system, not a network one nor one it does not know.
TEST_F(MappedViewTest, OnlyLocalFileSystemsShowEveryWriteThroughAView) {
  struct Case {
    const char* path;
    bool local;
  };
  for (const Case& c :
       {Case{"/dev/shm", true}, Case{"/proc/self/status", false}, Case{"/sys/kernel", false}}) {
    const int fd = ::open(c.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // not on this system
    EXPECT_EQ(xb::ViewSeesEveryWrite(fd), c.local) << c.path;
    ::close(fd);
  }
  EXPECT_FALSE(xb::ViewSeesEveryWrite(-1));
}

}  // namespace
