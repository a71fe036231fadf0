// The allocation registry: serial numbers, address order, lookups, freeing.
#include "tables/format/mem_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sys/exceptions.h"

namespace {

struct SomeOwner {
  virtual ~SomeOwner() = default;
};
struct DerivedOwner : SomeOwner {};

// Trace: a gets serial 10 and b gets 11. Freeing a removes its entry, and c then gets 12 rather
// than 10. The next serial is 13, and two entries remain.
TEST(MemMgrRegistry, SerialNumbersStartAtTenAndAreNeverReused) {
  TXBDBFMemMgr mgr;
  void* a = mgr.GetMem(nullptr, 8);
  void* b = mgr.GetMemCaption("x", 8);
  mgr.FreeMem(a);
  void* c = mgr.GetMem(nullptr, 8);
  int i = 0;
  ASSERT_TRUE(mgr.FindAlloc(b, i));
  EXPECT_EQ(mgr.Item(i).SerialNumber, 11u);
  ASSERT_TRUE(mgr.FindAlloc(c, i));
  EXPECT_EQ(mgr.Item(i).SerialNumber, 12u);
  EXPECT_EQ(mgr.NextSerial(), 13u);
  EXPECT_EQ(mgr.Count(), 2);
}

TEST(MemMgrRegistry, EntriesCarryOwnerCaptionAndSize) {
  TXBDBFMemMgr mgr;
  DerivedOwner owner;
  // The owner is passed through a base pointer, yet the caption expected below is the name of the
  // dynamic class DerivedOwner.
  const SomeOwner* base = &owner;
  void* a = mgr.GetMem(base, 100);
  void* b = mgr.GetMemCaption("TProxyStream.LoadFromFile", 61440);
  void* c = mgr.GetMem(nullptr, 3);
  int i = 0;
  ASSERT_TRUE(mgr.FindAlloc(a, i));
  EXPECT_EQ(mgr.Item(i).Caption, "(anonymous namespace)::DerivedOwner");  // dynamic class
  EXPECT_EQ(mgr.Item(i).Owner, &owner);
  EXPECT_EQ(mgr.Item(i).Size, 100u);
  ASSERT_TRUE(mgr.FindAlloc(b, i));
  EXPECT_EQ(mgr.Item(i).Caption, "TProxyStream.LoadFromFile");
  EXPECT_EQ(mgr.Item(i).Owner, nullptr);
  ASSERT_TRUE(mgr.FindAlloc(c, i));
  EXPECT_EQ(mgr.Item(i).Caption, "");
  std::memset(a, 0xAB, 100);  // the whole size is usable
  std::memset(b, 0xAB, 61440);
}

TEST(MemMgrRegistry, ZeroSizeRaisesAndLeavesTheRegistryUnchanged) {
  TXBDBFMemMgr mgr;
  DerivedOwner owner;
  try {
    mgr.GetMem(&owner, 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBDBFOneAlloc: Can not allocate 0 bytes memory!");
    EXPECT_EQ(e.ClassName(), "Exception");
  }
  EXPECT_THROW(mgr.GetMemCaption("c", 0), Exception);
  EXPECT_EQ(mgr.Count(), 0);
  // A refused request consumes no serial, so the counter still stands at its starting value of 10.
  EXPECT_EQ(mgr.NextSerial(), 10u);
  mgr.GetMem(nullptr, 1);  // the lock was released
  EXPECT_EQ(mgr.Count(), 1);
}

TEST(MemMgrRegistry, FreeingNullOrUnknownAddressesChangesNothing) {
  TXBDBFMemMgr mgr;
  void* a = mgr.GetMem(nullptr, 16);
  int local = 0;
  mgr.FreeMem(nullptr);
  mgr.FreeMem(&local);
  mgr.FreeMem(static_cast<char*>(a) + 1);  // inside a buffer, not its address
  EXPECT_EQ(mgr.Count(), 1);
  mgr.FreeMem(a);
  mgr.FreeMem(a);  // twice: the second is unknown by now
  EXPECT_EQ(mgr.Count(), 0);
}

TEST(MemMgrRegistry, KeepsAddressOrderWhateverTheAllocationOrder) {
  TXBDBFMemMgr mgr;
  std::vector<void*> addresses;
  // Sizes 1 + (n*37) % 500 range from 1 to 500, so the allocation order gives no guarantee of
  // address order.
  for (int n = 0; n < 200; ++n) addresses.push_back(mgr.GetMem(nullptr, 1 + (n * 37) % 500));
  for (int i = 1; i < mgr.Count(); ++i) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(mgr.Item(i - 1).Address),
              reinterpret_cast<uintptr_t>(mgr.Item(i).Address));
  }
  // Lower bound: every address is found at its place; a missing one gives
  // the insertion point.
  std::vector<void*> sorted = addresses;
  // Sorting a copy gives the index each address must have in the registry's address-ordered list.
  std::sort(sorted.begin(), sorted.end(), std::less<void*>());
  for (size_t k = 0; k < sorted.size(); ++k) {
    int i = -1;
    ASSERT_TRUE(mgr.FindAlloc(sorted[k], i));
    EXPECT_EQ(i, static_cast<int>(k));
  }
  int i = -1;
  // sorted[5] + 1 lies above sorted[5] and below sorted[6], so the search fails and reports
  // insertion point 6.
  EXPECT_FALSE(mgr.FindAlloc(static_cast<char*>(sorted[5]) + 1, i));
  EXPECT_EQ(i, 6);
  // A null address is below every registered address, so its insertion point is 0.
  EXPECT_FALSE(mgr.FindAlloc(nullptr, i));
  EXPECT_EQ(i, 0);
  // Free in an order unrelated to both: every one is found and freed.
  for (size_t k = 0; k < addresses.size(); k += 2) mgr.FreeMem(addresses[k]);
  for (size_t k = 1; k < addresses.size(); k += 2) mgr.FreeMem(addresses[k]);
  EXPECT_EQ(mgr.Count(), 0);
}

TEST(MemMgrRegistry, EmptyRegistrySearchFindsNothingAtZero) {
  TXBDBFMemMgr mgr;
  int i = -1;
  int local = 0;
  // With no entries, the search fails and still overwrites the index, which started at -1, with 0.
  EXPECT_FALSE(mgr.FindAlloc(&local, i));
  EXPECT_EQ(i, 0);
}

TEST(MemMgrRegistry, DestroyingTheRegistryFreesWhatWasNeverHandedBack) {
  // Run under the address sanitizer's leak check, a buffer left in a
  // destroyed registry would be reported.
  auto mgr = std::make_unique<TXBDBFMemMgr>();
  for (int n = 0; n < 10; ++n) mgr->GetMem(nullptr, 1000);
  // The registry is destroyed while all ten 1000-byte buffers are still registered.
  mgr.reset();
  SUCCEED();
}

TEST(MemMgrRegistry, ParallelUseKeepsTheListConsistent) {
  TXBDBFMemMgr mgr;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mgr] {
      std::vector<void*> mine;
      for (int n = 0; n < 500; ++n) mine.push_back(mgr.GetMem(nullptr, 32));
      for (void* p : mine) mgr.FreeMem(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mgr.Count(), 0);
  // Four threads each take 500 allocations, so 2000 serials are consumed from 10, leaving 2010. An
  // empty list and this exact count show that no entry or serial was lost between threads.
  EXPECT_EQ(mgr.NextSerial(), 10u + 2000u);
}

TEST(MemMgrRegistry, HolderHandsTheBufferBackOnEveryPath) {
  // The holders register in the process-wide registry, so counts are taken relative to whatever it
  // already held.
  TXBDBFMemMgr& global = XBDBFGlobalMemMgr();
  const int before = global.Count();
  try {
    xb::RegistryBuffer a(nullptr, 64);
    xb::RegistryBuffer b(std::string("caption"), 64);
    EXPECT_EQ(global.Count(), before + 2);
    // After the move only c owns the first buffer. When the exception unwinds b and c, the count
    // returns to its earlier value.
    xb::RegistryBuffer c = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(c);
    throw Exception("leave");
  } catch (const Exception&) {
  }
  EXPECT_EQ(global.Count(), before);
}

}  // namespace
