// The allocation registry of the table and index engines.
//
// Every working buffer of the engines (record buffers, the read cache, index
// pages, sorter blocks, name buffers) is taken from the one global registry
// XBDBFGlobalMemMgr() and handed back to it, so each live buffer is known with
// its owner, a caption (the owner's class name or a caller's text), its size
// and a serial number. Entries are kept ordered by address, so handing a
// buffer back is a binary search plus the list's shift.
//
// Hold registry buffers in an xb::RegistryBuffer: it hands the buffer back on
// every path out of a scope, exceptions included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

// One registered buffer. Destroying the entry frees the buffer.
class TXBDBFOneAlloc {
 public:
  // Takes `size` bytes from the heap (contents undefined). Raises Exception
  // "TXBDBFOneAlloc: Can not allocate 0 bytes memory!" for size 0 and
  // EOutOfMemory when the heap has nothing left.
  TXBDBFOneAlloc(const void* owner, std::string caption, uint32_t size, uint64_t serial);
  ~TXBDBFOneAlloc();
  TXBDBFOneAlloc(const TXBDBFOneAlloc&) = delete;
  TXBDBFOneAlloc& operator=(const TXBDBFOneAlloc&) = delete;

  void* Address = nullptr;      // nullptr once freed
  const void* Owner = nullptr;  // object the buffer was taken for, may be null
  std::string Caption;          // owner's class name or the caller's caption
  uint32_t Size = 0;            // bytes asked for
  uint64_t SerialNumber = 0;    // registry counter at allocation
};

class TXBDBFMemMgr {
 public:
  TXBDBFMemMgr() = default;
  // Frees every buffer still registered.
  ~TXBDBFMemMgr();
  TXBDBFMemMgr(const TXBDBFMemMgr&) = delete;
  TXBDBFMemMgr& operator=(const TXBDBFMemMgr&) = delete;

  // A new buffer of `size` bytes registered for `owner`, captioned with the
  // owner's dynamic class name (empty for a null owner). Size 0 raises.
  template <class T>
  void* GetMem(const T* owner, uint32_t size) {
    return GetMemFor(owner, owner ? ClassNameOf(typeid(*owner)) : std::string(), size);
  }
  void* GetMem(std::nullptr_t, uint32_t size) { return GetMemFor(nullptr, {}, size); }

  // A new buffer registered with a caption and no owner. Size 0 raises too.
  void* GetMemCaption(const std::string& caption, uint32_t size);

  // Hands a buffer back. Null and unregistered addresses are ignored.
  void FreeMem(void* address);

  // Lower-bound search: true when `address` is registered; `index` is its
  // position, or the position at which it would be inserted.
  bool FindAlloc(const void* address, int& index) const;

  // Inspection (the registry lock is taken; the entry stays owned here).
  int Count() const;
  const TXBDBFOneAlloc& Item(int index) const;
  uint64_t NextSerial() const;

  // Registers a buffer with an explicit owner pointer and caption.
  void* GetMemFor(const void* owner, std::string caption, uint32_t size);

  static std::string ClassNameOf(const std::type_info& type);

 private:
  int LowerBound(const void* address) const;
  void* Insert(std::unique_ptr<TXBDBFOneAlloc> entry);

  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TXBDBFOneAlloc>> list_;
  uint64_t next_serial_ = 10;
};

// The one registry of the process. It is created on first use and never
// destroyed, so it outlives every table and index object.
TXBDBFMemMgr& XBDBFGlobalMemMgr();

namespace xb {

// Owns one buffer of the global registry and hands it back when it goes out
// of scope. Movable, not copyable.
class RegistryBuffer {
 public:
  RegistryBuffer() = default;
  template <class T>
  RegistryBuffer(const T* owner, uint32_t size)
      : data_(static_cast<char*>(XBDBFGlobalMemMgr().GetMem(owner, size))), size_(size) {}
  RegistryBuffer(std::nullptr_t, uint32_t size)
      : data_(static_cast<char*>(XBDBFGlobalMemMgr().GetMem(nullptr, size))), size_(size) {}
  RegistryBuffer(const std::string& caption, uint32_t size)
      : data_(static_cast<char*>(XBDBFGlobalMemMgr().GetMemCaption(caption, size))), size_(size) {}
  ~RegistryBuffer() { reset(); }
  RegistryBuffer(RegistryBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  RegistryBuffer& operator=(RegistryBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  RegistryBuffer(const RegistryBuffer&) = delete;
  RegistryBuffer& operator=(const RegistryBuffer&) = delete;

  char* data() const { return data_; }
  uint32_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Hands the buffer back now.
  void reset() {
    if (data_) XBDBFGlobalMemMgr().FreeMem(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace xb
