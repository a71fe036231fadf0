/*
 * Implements the buffer registry: each TXBDBFOneAlloc takes its heap block on construction and
 * frees it on destruction, and TXBDBFMemMgr owns these entries in a vector sorted by address.
 * GetMemFor builds an entry under the recursive lock and Insert places it at its lower bound;
 * FreeMem finds it by the same search and erases it.
 */
#include "tables/format/mem_mgr.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>

#include "platform/sys/exceptions.h"

TXBDBFOneAlloc::TXBDBFOneAlloc(const void* owner, std::string caption, uint32_t size,
                               uint64_t serial)
    : Owner(owner), Caption(std::move(caption)), Size(size), SerialNumber(serial) {
  if (size == 0) throw Exception("TXBDBFOneAlloc: Can not allocate 0 bytes memory!");
  // A buffer of 4 MiB or more starts on a 2 MiB boundary, so that large-page
  // advice (platform/sys/large_pages.h) can cover it whole.
  constexpr uint32_t kLarge = uint32_t(2) << 20;
  // For example 4194304 bytes takes the aligned branch; a failed posix_memalign leaves Address
  // null, which the check below turns into EOutOfMemory.
  if (size >= 2 * kLarge) {
    void* p = nullptr;
    Address = posix_memalign(&p, kLarge, size) == 0 ? p : nullptr;
  } else {
    Address = std::malloc(size);
  }
  if (!Address) throw EOutOfMemory("Out of memory");
}

TXBDBFOneAlloc::~TXBDBFOneAlloc() {
  if (Address) std::free(Address);
  Address = nullptr;
  Size = 0;
}

TXBDBFMemMgr::~TXBDBFMemMgr() { list_.clear(); }

std::string TXBDBFMemMgr::ClassNameOf(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // __cxa_demangle returns a malloc'd string, or null on failure, when the mangled name is kept;
  // free on null does nothing.
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  return name;
}

int TXBDBFMemMgr::LowerBound(const void* address) const {
  const auto less = std::less<const void*>();
  const int count = static_cast<int>(list_.size());
  if (count < 1) return 0;
  // An address not above the first entry belongs at index 0, which makes the loop's invariant true
  // from the start.
  if (!less(list_[0]->Address, address)) return 0;
  // list_[lo] < address <= list_[hi] (hi == count meaning "past the end")
  int lo = 0, hi = count;
  // Stops once hi is lo + 1. Example: entries A < B < C and address B: mid 1 is not below B, so hi
  // becomes 1 and 1 is returned.
  while ((hi - lo) / 2 > 0) {
    const int mid = (lo + hi) / 2;
    if (less(list_[mid]->Address, address)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

bool TXBDBFMemMgr::FindAlloc(const void* address, int& index) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  index = LowerBound(address);
  return index < static_cast<int>(list_.size()) && list_[index]->Address == address;
}

void* TXBDBFMemMgr::Insert(std::unique_ptr<TXBDBFOneAlloc> entry) {
  void* address = entry->Address;
  const int index = LowerBound(address);
  list_.insert(list_.begin() + index, std::move(entry));
  return address;
}

void* TXBDBFMemMgr::GetMemFor(const void* owner, std::string caption, uint32_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A size 0 throws here, before the counter moves, so a failed request uses no serial.
  auto entry = std::make_unique<TXBDBFOneAlloc>(owner, std::move(caption), size, next_serial_);
  ++next_serial_;
  return Insert(std::move(entry));
}

void* TXBDBFMemMgr::GetMemCaption(const std::string& caption, uint32_t size) {
  return GetMemFor(nullptr, caption, size);
}

void TXBDBFMemMgr::FreeMem(void* address) {
  if (!address) return;
  // Declared outside the locked block, so the entry and its buffer are freed after the lock is
  // released.
  std::unique_ptr<TXBDBFOneAlloc> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int index = 0;
    if (!FindAlloc(address, index)) return;
    gone = std::move(list_[index]);
    list_.erase(list_.begin() + index);
  }
}

int TXBDBFMemMgr::Count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int>(list_.size());
}

const TXBDBFOneAlloc& TXBDBFMemMgr::Item(int index) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index < 0 || index >= static_cast<int>(list_.size())) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *list_[index];
}

uint64_t TXBDBFMemMgr::NextSerial() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return next_serial_;
}

TXBDBFMemMgr& XBDBFGlobalMemMgr() {
  // Never destroyed: buffers may be handed back by objects that die during
  // static destruction; the process's end returns the memory.
  static TXBDBFMemMgr* const registry = new TXBDBFMemMgr();
  return *registry;
}
