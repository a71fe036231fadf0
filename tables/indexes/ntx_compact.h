// Bottom-up NTX building: the page writer that turns keys in index order into
// a complete NTX file in one pass, the sort block of the compact build, and
// the iterators that read sorted runs back (a spilled sort block or an
// intermediate NTX file).
//
// The writer (TXBNTXCompactIndex) fills leaves from the left and writes each
// page as soon as it is full; the item that no longer fits goes up as the
// separator to a page of the next level, with the written page as its child.
// Close writes the partly filled pages of the right edge, bottom up (the last
// one is the root), writes the header, and then repairs the right edge: a
// page there that holds fewer than half_page keys borrows exactly half_page
// keys from its left sibling, which was written full. Pages are written in
// ascending file order, a batch at a time (the index builds ask for a whole
// number of PagesPerBuffer, at least 64 pages); only the right edge (at most a
// page, its left sibling and its parent per level) is rewritten.
//
// Sort block (B bytes, written whole to a block file, unencrypted):
//   u16 count; u16 offsets[m + 1]; m + 1 slots of (key size + 4) bytes, each
//   u32 record number then the key. The first slot starts at 2m + 4; fresh
//   offsets[i] = 2m + 4 + i x (key size + 4); items are kept in key order
//   through the offsets, the slots stay where they were written.
//   m = (B - (key size + 4) - 4) div (key size + 6), rounded down to even.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sys/byte_order.h"
#include "tables/format/mem_mgr.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/key_sorters.h"

class TXBDBFCrypt;

namespace ntx_build {

constexpr uint32_t kPageSize = 1024;
constexpr int kMaxLevels = 31;
constexpr int kMaxIteratorLevels = 30;

// The page geometry an NTX header states (key size at 14, item size at 12,
// max_item at 18, half_page at 20), checked so that pages can be laid out.
struct PageGeometry {
  uint16_t key_size = 0;
  uint16_t item_size = 0;
  uint16_t max_item = 0;
  uint16_t half_page = 0;
  uint32_t slot_base() const { return 2u * max_item + 4u; }
  // Empty when the geometry fits a 1024-byte page, else what is wrong.
  std::string Check() const;
  static PageGeometry FromHeader(const uint8_t* header);
};

// Items per sort block for a block size and key size; 0 when the block holds
// none. Above 65535 the caller refuses the size.
uint32_t SortBlockItems(uint32_t block_size, uint16_t key_size);

}  // namespace ntx_build

// The bottom-up page writer.
class TXBNTXCompactIndex {
 public:
  // `pages_per_batch` pages are written together when it is 2 or more.
  explicit TXBNTXCompactIndex(uint32_t pages_per_batch);
  ~TXBNTXCompactIndex();
  TXBNTXCompactIndex(const TXBNTXCompactIndex&) = delete;
  TXBNTXCompactIndex& operator=(const TXBNTXCompactIndex&) = delete;

  // Output: a file by name (empty: a temporary name in the temporary folder),
  // or a storage stream to write through (not owned).
  void SetFileName(const std::string& name) { file_name_ = name; }
  const std::string& FileName() const { return file_name_; }
  void SetStream(TProxyStream* stream) { outer_ = stream; }
  // Folder of an unnamed output ("SYSTEM_TMP_PATH": the system's).
  void SetTmpFolder(const std::string& folder) { tmp_folder_ = folder; }
  // Pages are encrypted with the page offset as context when it is active.
  void SetCrypt(TXBDBFCrypt* crypt) { crypt_ = crypt; }

  // Creates the output and writes `header` (1024 bytes) with version 0, root
  // 1024 and no free page. Raises "TXBNTXCompactIndex.CreateEmptyIndex: Index
  // create error" when the file cannot be made.
  void CreateEmptyIndex(const uint8_t* header);
  // Adds the next item in ascending order.
  void AddItem(uint32_t child, uint32_t recno, const uint8_t* key) {
    // Most items go into the current leaf, which has room.
    if (highest_ >= 0) {
      uint8_t* page = pages_[0].get();
      const uint16_t count = xb::LoadLE16(page);
      if (count < g_.max_item) {
        uint8_t* slot = page + xb::LoadLE16(page + 2 + 2 * count);
        xb::StoreLE32(slot, 0);
        xb::StoreLE32(slot + 4, recno);
        CopyKey(slot + 8, key);
        xb::StoreLE16(page, uint16_t(count + 1));
        return;
      }
    }
    AddAt(0, child, recno, key);
  }
  // Writes the right edge and the header, repairs the edge, closes the output.
  void Close();
  // Closes the output without finishing it (a failed build).
  void Abandon();

  uint32_t EndOfFile() const { return eof_; }
  uint32_t Root() const { return xb::LoadLE32(header_ + 4); }

 private:
  void AddAt(int level, uint32_t child, uint32_t recno, const uint8_t* key);
  void CopyKey(uint8_t* to, const uint8_t* key) const {
    TXBSorterAbstract::CopyBytes(to, key, g_.key_size);
  }
  void FreshPage(int level);
  uint8_t* Page(int level) { return pages_[size_t(level)].get(); }
  // Appends a page at the end of the output; answers its offset.
  uint32_t AppendPage(const uint8_t* page);
  void FlushBatch();
  void WriteAt(uint32_t offset, const uint8_t* bytes, uint32_t size, bool encrypt);
  void ReadPage(uint32_t offset, uint8_t* page);
  void RepairRightEdge();
  TProxyStream& Out() { return outer_ ? *outer_ : own_; }

  uint32_t batch_pages_;
  std::string file_name_;
  std::string tmp_folder_ = "SYSTEM_TMP_PATH";
  TProxyStream* outer_ = nullptr;
  TProxyStream own_;
  bool open_ = false;
  TXBDBFCrypt* crypt_ = nullptr;
  uint8_t header_[ntx_build::kPageSize] = {};
  ntx_build::PageGeometry g_;
  std::unique_ptr<uint8_t[]> pages_[ntx_build::kMaxLevels];
  int level_ = -1;
  int highest_ = -1;
  uint32_t eof_ = 0;
  xb::RegistryBuffer batch_;
  uint32_t batch_count_ = 0;
  uint32_t batch_start_ = 0;
  uint8_t crypt_buffer_[ntx_build::kPageSize] = {};
};

// A sorted run read back in order.
class TXBNTXIndexIterator {
 public:
  virtual ~TXBNTXIndexIterator() = default;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Next() = 0;
  bool Eof() const { return eof_; }
  uint32_t RecNo() const { return recno_; }
  const uint8_t* Key() const { return key_; }
  const std::string& FileName() const { return file_name_; }

 protected:
  std::string file_name_;
  bool eof_ = false;
  uint32_t recno_ = 0;
  const uint8_t* key_ = nullptr;
};

// A sort block spilled to a file; the file is deleted on Close and on
// destruction.
class TXBNTXBlockIterator : public TXBNTXIndexIterator {
 public:
  TXBNTXBlockIterator(const std::string& file_name, uint32_t block_size, uint16_t key_size);
  ~TXBNTXBlockIterator() override;
  void Open() override;
  void Close() override;
  void Next() override;

 private:
  void SetCurrent();
  uint32_t block_size_;
  uint16_t key_size_;
  xb::RegistryBuffer block_;
  uint32_t count_ = 0;
  uint32_t position_ = 0;
};

// An intermediate NTX file (unencrypted), read in key order with a stack of
// pages; the file is deleted on Close and on destruction.
class TXBNTXIterator : public TXBNTXIndexIterator {
 public:
  explicit TXBNTXIterator(const std::string& file_name);
  ~TXBNTXIterator() override;
  void Open() override;
  void Close() override;
  void Next() override;

 private:
  uint8_t* Level(int level) {
    return reinterpret_cast<uint8_t*>(stack_.data()) + size_t(level) * ntx_build::kPageSize;
  }
  void LoadPage(int level, uint32_t offset);
  // The page at `offset` from the read window, which is moved there when it
  // does not hold the page; null when the file has no whole page there.
  const uint8_t* WindowPage(uint32_t offset);
  // Descends from the page at `level` through first children to a leaf.
  void DescendLeftmost(int level);
  void SetCurrent();
  [[noreturn]] void Damaged(const std::string& what);

  int fd_ = -1;
  uint64_t file_size_ = 0;
  uint8_t header_[ntx_build::kPageSize] = {};
  ntx_build::PageGeometry g_;
  xb::RegistryBuffer stack_;
  // The file is read in windows of several pages: it is walked nearly in
  // file order (a page comes after the pages below it).
  xb::RegistryBuffer window_;
  uint64_t window_start_ = 0;
  uint64_t window_length_ = 0;
  int positions_[ntx_build::kMaxIteratorLevels] = {};
  int level_ = -1;
  // Items given so far, and the most a file of its size can hold: a page
  // reached twice would otherwise repeat its items without end.
  uint64_t items_ = 0;
  uint64_t max_items_ = 0;
};
