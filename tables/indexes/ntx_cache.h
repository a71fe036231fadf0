// The page cache of one NTX index (TXBNTXBuffers): blocks of PagesPerBuffer
// consecutive 1024-byte pages of the index file, recycled least-recently-used
// when a limit is set, and pinned while a caller works on one of their pages.
//
// A block is found by its number (file offset / block size) in a table as long
// as the file has blocks, so a lookup costs the same at any cache size. The
// list of blocks is put in file-offset order when someone asks for it (Block,
// Flush); a limited cache also keeps its blocks in order of use, newest first,
// so the least recently used unpinned block is found from the end.
//
// A limited cache also keeps copies of the inner pages of the tree that
// searches pass through (up to kKeptPages of them), so that a search
// reads the leaf it ends in and not the levels above it once more. A kept
// copy is read only while its block is not in the cache; when a block
// leaves the cache (after its dirty pages are written) the copies of its
// pages are renewed from it, so a kept copy always holds what the file
// holds. Clear drops them with the blocks.
//
// An unlimited cache lays its blocks out as an image of the file: the page
// at file offset o lives at o within the image, which is made of 4 MiB
// pieces taken from the allocation registry as the file's blocks come in.
// A search then finds a page by its offset alone, with one bit per page to
// say whether it is there and checked, instead of looking its block up
// first. A cache that ever recycles a block, or changes its block size while
// it holds blocks, takes the memory of its later blocks from its page store
// until it is cleared.
//
// While the index holds its file alone, or the file lies where a mapping
// shows every process's writes at once (a local file system), blocks are
// read through a read-only mapping of the file (SetMappedReads) instead of a
// read each: the mapping shows what a read would at that moment, and a block
// it cannot give (past its end, or the file cut shorter since) is read from
// the file as before. A limited cache reading so takes only the page asked
// for into a block it fills or recycles, and each other page of the block
// when it is first asked for: nobody else changes the file meanwhile (it is
// held alone, or another writer's change drops every block, as the header
// tells the index), so the block holds what one read of it would have given.
// A recycled block's neighbour pages are seldom wanted before it goes again
// (a key going into a random leaf), and copying them cost as much as the
// search itself.
//
// Pages in the cache are always plain: a page is decrypted right after it is
// read and encrypted only on its way to the file (in a scratch copy, so the
// cached page never holds cipher text), with the table's cipher and the
// page's file offset as context. The header page is never handled here.
//
// Callers hold pages through PagePin, which unpins on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/mapped_view.h"
#include "tables/format/mem_mgr.h"
#include "tables/indexes/index.h"

class TProxyStream;
class TXBDBFCrypt;

class TXBNTXBuffer;

// Handle of one cached page.
struct TXBNTXNode {
  TXBNTXBuffer* block = nullptr;
  uint32_t offset = 0;  // file offset of the page
  int index = 0;        // page within the block
  bool dirty = false;
  bool checked = false;  // the page layout has been validated since it was read
  bool loaded = false;   // the page holds what the file does (read, or written here)
  uint8_t* page() const;
};

// One cached block.
class TXBNTXBuffer {
 public:
  static constexpr int kMaxPages = 510;
  // `memory`: room for `pages` pages, owned by the cache's page store.
  TXBNTXBuffer(uint32_t offset, int pages, uint8_t* memory);
  uint32_t offset() const { return offset_; }
  int pages() const { return pages_; }
  int pins() const { return pins_; }
  void Pin() { ++pins_; }
  void Unpin() {
    if (pins_ > 0) --pins_;
  }
  uint32_t stamp = 0;
  // The block's memory is its place in the cache's image of the file.
  bool in_image = false;
  // Neighbours in a limited cache's order of use.
  TXBNTXBuffer* newer = nullptr;
  TXBNTXBuffer* older = nullptr;
  bool Dirty() const;
  void SetAllDirty();
  // Renews every node for a block at `offset`.
  void MoveTo(uint32_t offset);
  TXBNTXNode& node(int i) { return nodes_[size_t(i)]; }
  uint8_t* memory(int i) { return memory_ + size_t(i) * 1024; }

 private:
  uint32_t offset_;
  int pages_;
  int pins_ = 0;
  uint8_t* memory_;
  std::vector<TXBNTXNode> nodes_;
};

// The page memory of a cache's blocks: slices of chunks taken from the
// allocation registry (each chunk registered with the cache as its owner and
// handed back when the cache is cleared or destroyed). Chunks grow from
// 64 KiB to 8 MiB as the cache grows, so a big cache is a few registry
// entries and not one a block.
class TXBNTXPageStore {
 public:
  explicit TXBNTXPageStore(const void* owner) : owner_(owner) {}
  ~TXBNTXPageStore() { Clear(); }
  TXBNTXPageStore(const TXBNTXPageStore&) = delete;
  TXBNTXPageStore& operator=(const TXBNTXPageStore&) = delete;
  // A slice of `bytes` (a whole number of pages), contents undefined.
  uint8_t* Take(uint32_t bytes);
  // A slice taken with `bytes`, free for the next Take of that size.
  void Give(uint8_t* slice, uint32_t bytes);
  // Hands every chunk back; every slice is gone.
  void Clear();
  size_t Chunks() const { return chunks_.size(); }

 private:
  const void* owner_;
  std::vector<void*> chunks_;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t taken_ = 0;  // bytes of all chunks so far
  struct Free {
    uint8_t* slice;
    uint32_t bytes;
  };
  std::vector<Free> free_;
};

class TXBNTXBuffers {
 public:
  TXBNTXBuffers() = default;
  ~TXBNTXBuffers() { Clear(); }
  TXBNTXBuffers(const TXBNTXBuffers&) = delete;
  TXBNTXBuffers& operator=(const TXBNTXBuffers&) = delete;

  TXBLimitBuffersType limit_type = lbtUnlimited;
  int LimitBuffers = 0;
  // Settings above 510 are capped at 510, below 1 raised to 1.
  void SetPagesPerBuffer(int pages);
  int PagesPerBuffer() const { return pages_per_buffer_; }
  // The cipher of the table (may be null or inactive) and the file name
  // used in error messages.
  TXBDBFCrypt* crypt = nullptr;

  // The page at `offset`, its block pinned. Read false: the page is being
  // created and is not read. A failed load drops the block from the cache.
  TXBNTXNode* GetNTXBuffer(TProxyStream& stream, uint32_t offset, bool read, uint8_t** page);
  void FreeNTXBuffer(TXBNTXBuffer* block) {
    if (block->pins() > 0) --pinned_;
    block->Unpin();
  }
  // Notes that the layout of the node's page has been validated.
  void SetChecked(TXBNTXNode* node);
  // The page at `offset` for reading when it is at hand and its layout has
  // been checked: in a cached block (touched as GetNTXBuffer touches it) or
  // kept. Null otherwise. The page is not pinned: it stays valid only until
  // the next call of the cache.
  const uint8_t* Peek(uint32_t offset);
  // Peek's quick case, inline: the checked page at `offset` in an unlimited
  // cache's image of the file, its lines asked for at once. Null when it is
  // not there (Peek may still find it).
  const uint8_t* PeekImage(uint32_t offset) const {
    if (limit_type != lbtUnlimited || !ImageChecked(offset)) return nullptr;
    const uint8_t* bytes =
        image_[offset >> kImageShift] + (offset & ((uint32_t(1) << kImageShift) - 1));
    for (uint32_t line = 0; line < 1024; line += 64) __builtin_prefetch(bytes + line);
    return bytes;
  }
  // The directory of the page at `offset` (see NewDirectory), null when
  // there is none. Its owner may note in it what it learns of the page.
  uint8_t* Directory(uint32_t offset) const {
    const size_t page = offset / 1024;
    return page < directories_.size() ? directories_[page] : nullptr;
  }
  // Room for a directory of `bytes` (at most kDirectoryBytes, 64-byte
  // aligned, contents undefined) for the page at `offset`: what a search
  // needs of an inner page of the tree, laid out densely so that a search
  // reads a few lines of it instead of the page. Only an unlimited cache
  // holding the page checked in its image gives room, and only while no
  // page of it is pinned; null otherwise. The caller fills it at once from
  // the page. Every hand-out of the page (which may change it), its block
  // leaving the cache and every drop of the cache's pages drop its
  // directory, so a directory always tells what the page holds.
  uint8_t* NewDirectory(uint32_t offset, uint32_t bytes);
  static constexpr uint32_t kDirectoryBytes = 1024;
  // Directories are also known by a slot number, which a search may keep
  // to find one again without looking its page up: the directory in slot
  // `slot` (null past the slots made), whichever page it belongs to now
  // (DirectoryOwnedBy tells; a directory dropped belongs to none).
  uint8_t* DirectoryInSlot(uint32_t slot) const {
    return slot < directory_slots_ ? directory_chunks_[slot / kDirectorySlotsAChunk] +
                                         size_t(slot % kDirectorySlotsAChunk) * directory_bytes_
                                   : nullptr;
  }
  uint32_t DirectorySlot(const uint8_t* directory) const {
    return xb::LoadLE32(directory + directory_bytes_ - 4);
  }
  bool DirectoryOwnedBy(const uint8_t* directory, uint32_t offset) const {
    return xb::LoadLE32(directory + directory_bytes_ - 8) == offset;
  }
  // Directories held (test seam).
  size_t DirectoryCount() const { return directory_count_; }
  // Keeps a copy of the checked page at `offset` (an inner page of the
  // tree), while there is room; nothing for an unlimited cache, which keeps
  // every block anyway.
  void Keep(uint32_t offset, const uint8_t* page);
  static constexpr uint32_t kKeptPages = 4096;
  uint32_t KeptCount() const { return kept_count_; }
  // Marks the cached page at `offset` dirty (nothing when not cached).
  void MarkDirty(uint32_t offset);
  // Writes the dirty pages of every block.
  void Flush(TProxyStream& stream);
  // Writes the dirty pages of one block.
  void Flash(TProxyStream& stream, TXBNTXBuffer* block);
  // Frees every block; dirty pages are dropped.
  void Clear();
  // The same for the file this cache reads, changed by another writer and
  // now `file_size` bytes long: the mapping stays (it shows the file as it
  // is now) and reads through it what the file holds now.
  void DropPages(int64_t file_size);
  // Blocks are read through a mapping of the file (made at the first read)
  // while on.
  void SetMappedReads(bool on);
  bool MappedReads() const { return map_reads_; }
  // The mapping is there (test seam).
  bool Mapped() const { return view_.mapped(); }
  // `bytes` at `offset` of the file (the header, say) read through the
  // mapping while reads go through it: false when they don't or it cannot
  // give them, and the caller reads the file.
  bool ReadThroughView(TProxyStream& stream, uint32_t offset, uint8_t* dest, uint32_t bytes) {
    return map_reads_ && ReadMapped(stream, offset, dest, bytes);
  }

  int Count() const { return int(blocks_.size()); }
  // Blocks laid out in the image of the file so far (since the last Clear).
  size_t ImageBlocks() const { return image_blocks_; }
  // Block i in file-offset order.
  TXBNTXBuffer* Block(int i) const {
    SortBlocks();
    return blocks_[size_t(i)].get();
  }
  uint32_t clock() const { return clock_; }
  void set_clock(uint32_t v) { clock_ = v; }

  // Called with the block's first offset and its page count whenever a write
  // of the range is about to happen (test seam for write counting).
  std::function<void(uint32_t offset, int pages)> on_write;
  // Called with the first offset and the page count of every range read
  // into a block (test seam).
  std::function<void(uint32_t offset, int pages)> on_read;
  // Writes of dirty pages so far (each Flash that wrote counts once).
  uint64_t writes() const { return writes_; }

 private:
  uint32_t BlockSize() const { return uint32_t(pages_per_buffer_) * 1024u; }
  // A cached block and its page memory.
  struct Place {
    TXBNTXBuffer* block = nullptr;
    uint8_t* memory = nullptr;
    TXBNTXNode* nodes = nullptr;
    // The nodes' checked flags, bit i for page i, while a block has at most
    // 64 pages: a search asks here and not in the node.
    uint64_t checked = 0;
  };
  static constexpr int kMaskPages = 64;
  TXBNTXBuffer* Find(uint32_t base) const {
    const size_t i = base / BlockSize();
    return i < by_number_.size() ? by_number_[i].block : nullptr;
  }
  void Enter(TXBNTXBuffer* block);
  void Leave(TXBNTXBuffer* block);
  void SortBlocks() const;
  void Touch(TXBNTXBuffer* block);
  TXBNTXBuffer* Victim() const;
  void Unlink(TXBNTXBuffer* block);
  void LinkNewest(TXBNTXBuffer* block);
  void DropBlocks();
  // Reads what `block` needs to hand out the page at `offset`: the whole
  // block, or that page alone where a block is filled page by page.
  void Load(TProxyStream& stream, TXBNTXBuffer* block, uint32_t offset);
  // Reads pages first..last of `block`.
  void LoadPages(TProxyStream& stream, TXBNTXBuffer* block, int first, int last);
  bool PageByPage() const { return map_reads_ && limit_type != lbtUnlimited; }
  // `bytes` at `offset` copied from the mapping; false when it cannot give
  // them (the caller reads the file).
  bool ReadMapped(TProxyStream& stream, uint32_t offset, uint8_t* dest, uint32_t bytes);
  TXBNTXNode* Hand(TXBNTXBuffer* block, uint32_t offset, uint8_t** page);
  TXBNTXNode* Hand(TXBNTXBuffer* block, int index, uint8_t** page);

  mutable std::vector<std::unique_ptr<TXBNTXBuffer>> blocks_;
  mutable bool sorted_ = true;
  // by_number_[offset / block size]: the cached block at that offset (null
  // block: none).
  std::vector<Place> by_number_;
  // Order of use of a limited cache (every block listed while `listed_`).
  TXBNTXBuffer* newest_ = nullptr;
  TXBNTXBuffer* oldest_ = nullptr;
  bool listed_ = true;
  // The use clock went round: equal stamps are possible, so the victim is
  // chosen by its stamp again.
  bool wrapped_ = false;
  int pages_per_buffer_ = 4;
  // log2 of the block size when it is a power of two (a shift finds a
  // block's number then), else -1.
  int block_shift_ = 12;
  uint32_t clock_ = 0;
  uint64_t writes_ = 0;
  std::vector<uint8_t> scratch_;
  TXBNTXPageStore store_{this};

  // The image of the file (unlimited caches): image_[offset >> kImageShift]
  // is the piece holding that offset (null: none yet); image_bits_ has bit
  // o / 1024 set while the page at o is in an image block and checked.
  static constexpr int kImageShift = 22;
  uint8_t* ImagePlace(uint32_t offset);
  bool ImageChecked(uint32_t offset) const {
    const size_t page = offset / 1024;
    return page / 64 < image_bits_.size() && (image_bits_[page / 64] >> (page % 64)) & 1;
  }
  void SetImageBits(const TXBNTXBuffer* block, bool on);
  std::vector<uint8_t*> image_;
  std::vector<void*> image_pieces_;  // registry buffers behind image_
  bool image_large_ = false;         // pieces asked for large pages
  std::vector<uint64_t> image_bits_;
  // New blocks may go into the image: nothing recycled or resized yet.
  bool image_open_ = true;
  size_t image_blocks_ = 0;

  // Kept copies: kept_slot_[offset / 1024] is the copy's slot + 1 (0: none);
  // slot s lives in kept_chunks_[s / kChunkPages].
  static constexpr uint32_t kChunkPages = 128;
  uint8_t* KeptPage(uint32_t slot) const {
    return reinterpret_cast<uint8_t*>(kept_chunks_[slot / kChunkPages].data()) +
           size_t(slot % kChunkPages) * 1024;
  }
  const uint8_t* FindKept(uint32_t offset) const {
    const size_t i = offset / 1024;
    return i < kept_slot_.size() && kept_slot_[i] != 0 ? KeptPage(kept_slot_[i] - 1) : nullptr;
  }
  // Renews the kept copies of a block's pages from the block.
  void RenewKept(TXBNTXBuffer* block);
  std::vector<uint32_t> kept_slot_;
  std::vector<xb::RegistryBuffer> kept_chunks_;
  uint32_t kept_count_ = 0;

  // Directories: directories_[offset / 1024] for the page at offset (null:
  // none), in slots of directory_bytes_ (64-byte lines) in registry chunks of
  // kDirectorySlotsAChunk slots; a dropped directory's slot is taken again
  // first. The last eight bytes of a slot are the cache's: the offset of
  // the page it belongs to (0: none) and the slot's number.
  static constexpr uint32_t kDirectorySlotsAChunk = 128;
  void DropDirectory(uint32_t offset) {
    const size_t page = offset / 1024;
    if (page < directories_.size() && directories_[page] != nullptr) {
      xb::StoreLE32(directories_[page] + directory_bytes_ - 8, 0);
      free_directories_.push_back(directories_[page]);
      directories_[page] = nullptr;
      --directory_count_;
    }
  }
  void DropDirectories();
  std::vector<uint8_t*> directories_;
  std::vector<uint8_t*> free_directories_;
  std::vector<uint8_t*> directory_chunks_;
  std::vector<xb::RegistryBuffer> directory_memory_;
  uint32_t directory_slots_ = 0;  // slots made since the last drop of all
  uint32_t directory_bytes_ = 0;
  size_t directory_count_ = 0;
  // Pins held on pages of this cache.
  int pinned_ = 0;

  // Reads through a mapping of the file (SetMappedReads).
  xb::FileReadView view_;
  bool map_reads_ = false;
};

// A pinned page: released when the pin goes out of scope.
class PagePin {
 public:
  PagePin() = default;
  PagePin(TXBNTXBuffers* cache, TXBNTXNode* node, uint8_t* page)
      : cache_(cache), node_(node), page_(page) {}
  ~PagePin() { Release(); }
  PagePin(PagePin&& o) noexcept : cache_(o.cache_), node_(o.node_), page_(o.page_) {
    o.cache_ = nullptr;
    o.node_ = nullptr;
  }
  PagePin& operator=(PagePin&& o) noexcept {
    if (this != &o) {
      Release();
      cache_ = o.cache_;
      node_ = o.node_;
      page_ = o.page_;
      o.cache_ = nullptr;
      o.node_ = nullptr;
    }
    return *this;
  }
  PagePin(const PagePin&) = delete;
  PagePin& operator=(const PagePin&) = delete;

  uint8_t* page() const { return page_; }
  uint32_t offset() const { return node_->offset; }
  TXBNTXNode* node() const { return node_; }
  void MarkDirty() { node_->dirty = true; }
  void Release() {
    if (cache_ != nullptr && node_ != nullptr) cache_->FreeNTXBuffer(node_->block);
    cache_ = nullptr;
    node_ = nullptr;
  }

 private:
  TXBNTXBuffers* cache_ = nullptr;
  TXBNTXNode* node_ = nullptr;
  uint8_t* page_ = nullptr;
};
