#include "tables/indexes/ntx_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/large_pages.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"

namespace {
constexpr uint32_t kPage = 1024;
const char kNoBuffers[] =
    "TXBNTXBuffers.GetNTXBuffer: There is no enough free NTX page buffers! Increase LimitPages "
    "property.";
}  // namespace

uint8_t* TXBNTXNode::page() const { return block->memory(index); }

// --- page store ------------------------------------------------------------------------

namespace {
constexpr uint64_t kFirstChunk = uint64_t(64) << 10;
constexpr uint64_t kLastChunk = uint64_t(8) << 20;
}  // namespace

uint8_t* TXBNTXPageStore::Take(uint32_t bytes) {
  for (size_t i = free_.size(); i-- > 0;)
    if (free_[i].bytes == bytes) {
      uint8_t* slice = free_[i].slice;
      free_.erase(free_.begin() + ptrdiff_t(i));
      return slice;
    }
  if (uint64_t(end_ - next_) < bytes) {
    // The next chunk: as big as all before it (64 KiB at first, at most
    // 8 MiB), and never smaller than the slice.
    uint64_t size = std::clamp<uint64_t>(taken_, kFirstChunk, kLastChunk);
    size = std::max<uint64_t>(size, bytes);
    void* chunk = XBDBFGlobalMemMgr().GetMemFor(owner_, "TXBNTXBuffers", uint32_t(size));
    chunks_.push_back(chunk);
    next_ = static_cast<uint8_t*>(chunk);
    end_ = next_ + size;
    taken_ += size;
  }
  uint8_t* slice = next_;
  next_ += bytes;
  return slice;
}

void TXBNTXPageStore::Give(uint8_t* slice, uint32_t bytes) { free_.push_back({slice, bytes}); }

void TXBNTXPageStore::Clear() {
  free_.clear();
  // Last first: the registry closes the gap each entry leaves.
  while (!chunks_.empty()) {
    XBDBFGlobalMemMgr().FreeMem(chunks_.back());
    chunks_.pop_back();
  }
  next_ = end_ = nullptr;
  taken_ = 0;
}

// --- blocks ----------------------------------------------------------------------------

TXBNTXBuffer::TXBNTXBuffer(uint32_t offset, int pages, uint8_t* memory)
    : offset_(offset), pages_(pages), memory_(memory), nodes_(size_t(pages)) {
  std::memset(memory_, 0, size_t(pages) * kPage);
  MoveTo(offset);
}

bool TXBNTXBuffer::Dirty() const {
  for (const TXBNTXNode& n : nodes_)
    if (n.dirty) return true;
  return false;
}

void TXBNTXBuffer::SetAllDirty() {
  for (TXBNTXNode& n : nodes_) n.dirty = true;
}

void TXBNTXBuffer::MoveTo(uint32_t offset) {
  offset_ = offset;
  for (int i = 0; i < pages_; ++i) {
    TXBNTXNode& n = nodes_[size_t(i)];
    n.block = this;
    n.offset = offset + uint32_t(i) * kPage;
    n.index = i;
    n.dirty = false;
    n.checked = false;
    n.loaded = false;
  }
}

void TXBNTXBuffers::SetPagesPerBuffer(int pages) {
  pages = std::clamp(pages, 1, TXBNTXBuffer::kMaxPages);
  if (pages == pages_per_buffer_) return;
  // Blocks of another size would overlap those in the image: the image is
  // closed, and its blocks are found through the block table alone.
  if (!blocks_.empty()) {
    DropDirectories();
    image_open_ = false;
    image_bits_.clear();
    image_blocks_ = 0;
    for (auto& b : blocks_) b->in_image = false;
  }
  // Blocks of the old size are not found by the new numbering; the index
  // changes the size only on an empty cache.
  pages_per_buffer_ = pages;
  block_shift_ = std::has_single_bit(BlockSize()) ? std::countr_zero(BlockSize()) : -1;
  by_number_.clear();
  for (auto& b : blocks_)
    if (b->pages() == pages && b->offset() % BlockSize() == 0) Enter(b.get());
}

void TXBNTXBuffers::Enter(TXBNTXBuffer* block) {
  const size_t i = block->offset() / BlockSize();
  if (i >= by_number_.size()) by_number_.resize(std::max(i + 1, by_number_.size() * 2));
  uint64_t checked = 0;
  for (int p = 0; p < std::min(block->pages(), kMaskPages); ++p)
    if (block->node(p).checked) checked |= uint64_t(1) << p;
  by_number_[i] = {block, block->memory(0), &block->node(0), checked};
}

void TXBNTXBuffers::SetChecked(TXBNTXNode* node) {
  node->checked = true;
  if (node->block->in_image) {
    const size_t page = node->offset / kPage;
    if (page / 64 >= image_bits_.size()) image_bits_.resize(page / 64 + 1 + page / 256);
    image_bits_[page / 64] |= uint64_t(1) << (page % 64);
  }
  const size_t i = node->block->offset() / BlockSize();
  if (node->index < kMaskPages && i < by_number_.size() && by_number_[i].block == node->block)
    by_number_[i].checked |= uint64_t(1) << node->index;
}

void TXBNTXBuffers::SetImageBits(const TXBNTXBuffer* block, bool on) {
  for (int p = 0; p < block->pages(); ++p) {
    const size_t page = block->offset() / kPage + size_t(p);
    if (page / 64 >= image_bits_.size()) {
      if (!on) continue;
      image_bits_.resize(page / 64 + 1 + page / 256);
    }
    const uint64_t bit = uint64_t(1) << (page % 64);
    image_bits_[page / 64] = on ? image_bits_[page / 64] | bit : image_bits_[page / 64] & ~bit;
  }
}

uint8_t* TXBNTXBuffers::ImagePlace(uint32_t offset) {
  const size_t piece = offset >> kImageShift;
  if (piece >= image_.size()) image_.resize(piece + 1, nullptr);
  if (image_[piece] == nullptr) {
    // Only the parts of a piece that blocks come into are ever touched, so
    // the system backs those alone.
    void* chunk = XBDBFGlobalMemMgr().GetMemFor(this, "TXBNTXBuffers", uint32_t(1) << kImageShift);
    image_pieces_.push_back(chunk);
    image_[piece] = static_cast<uint8_t*>(chunk);
    // A file past its first piece is big enough for large pages: a search at
    // random then misses the address translation cache far less. A small
    // file keeps small pages, so only the parts its blocks touch are backed.
    if (piece > 0 && !image_large_) {
      image_large_ = true;
      for (uint8_t* p : image_)
        if (p != nullptr) xb::AskForLargePages(p, uint64_t(1) << kImageShift);
    } else if (image_large_) {
      xb::AskForLargePages(chunk, uint64_t(1) << kImageShift);
    }
  }
  return image_[piece] + (offset & ((uint32_t(1) << kImageShift) - 1));
}

void TXBNTXBuffers::Leave(TXBNTXBuffer* block) {
  if (block->in_image) SetImageBits(block, false);
  for (int p = 0; p < block->pages(); ++p) DropDirectory(block->offset() + uint32_t(p) * kPage);
  const size_t i = block->offset() / BlockSize();
  if (i < by_number_.size() && by_number_[i].block == block) by_number_[i] = {};
}

void TXBNTXBuffers::SortBlocks() const {
  if (sorted_) return;
  std::sort(blocks_.begin(), blocks_.end(),
            [](const auto& a, const auto& b) { return a->offset() < b->offset(); });
  sorted_ = true;
}

void TXBNTXBuffers::Unlink(TXBNTXBuffer* block) {
  (block->newer != nullptr ? block->newer->older : newest_) = block->older;
  (block->older != nullptr ? block->older->newer : oldest_) = block->newer;
  block->newer = block->older = nullptr;
}

void TXBNTXBuffers::LinkNewest(TXBNTXBuffer* block) {
  block->older = newest_;
  block->newer = nullptr;
  (newest_ != nullptr ? newest_->newer : oldest_) = block;
  newest_ = block;
}

void TXBNTXBuffers::Touch(TXBNTXBuffer* block) {
  if (++clock_ == 0xFFFFFFFFu) {
    // Renumber so the five most recent blocks keep their order.
    for (auto& b : blocks_) {
      uint32_t s = b->stamp;
      b->stamp = s >= 0xFFFFFFFAu ? s - 0xFFFFFFF9u : 0;
    }
    clock_ = 6;
    wrapped_ = true;
  }
  block->stamp = clock_;
  // Only a cache that recycles needs the order of use.
  if (limit_type == lbtUnlimited) {
    listed_ = false;
  } else if (listed_ && newest_ != block) {
    if (block->newer != nullptr || block->older != nullptr || oldest_ == block) Unlink(block);
    LinkNewest(block);
  }
}

// The unpinned block with the smallest use stamp (on equal stamps the last
// in offset order), null when every block is pinned. Stamps follow the order
// of use until the clock goes round, so the oldest unpinned block of that
// order is the one.
TXBNTXBuffer* TXBNTXBuffers::Victim() const {
  if (listed_ && !wrapped_) {
    for (TXBNTXBuffer* b = oldest_; b != nullptr; b = b->newer)
      if (b->pins() == 0) return b;
    return nullptr;
  }
  SortBlocks();
  TXBNTXBuffer* victim = nullptr;
  for (const auto& b : blocks_) {
    if (b->pins() > 0) continue;
    if (victim == nullptr || b->stamp <= victim->stamp) victim = b.get();
  }
  return victim;
}

void TXBNTXBuffers::Load(TProxyStream& stream, TXBNTXBuffer* block, uint32_t offset) {
  if (PageByPage()) {
    const int i = int((offset - block->offset()) / kPage);
    LoadPages(stream, block, i, i);
  } else {
    LoadPages(stream, block, 0, block->pages() - 1);
  }
}

void TXBNTXBuffers::LoadPages(TProxyStream& stream, TXBNTXBuffer* block, int first, int last) {
  const uint32_t at = block->offset() + uint32_t(first) * kPage;
  uint8_t* mem = block->memory(first);
  if (on_read) on_read(at, last - first + 1);
  // Read what the file holds of the pages; pages past its end read as zero.
  const uint32_t bytes = uint32_t(last - first + 1) * kPage;
  int64_t got = map_reads_ && ReadMapped(stream, at, mem, bytes)
                    ? int64_t(bytes)
                    : xb::ReadPositioned(stream, at, mem, int64_t(bytes));
  std::memset(mem + got, 0, size_t(int64_t(bytes) - got));
  int whole = int(got / kPage);
  if (crypt != nullptr && crypt->GetActive())
    for (int i = 0; i < whole; ++i)
      crypt->Decrypt(at + uint32_t(i) * kPage, mem + size_t(i) * kPage, int32_t(kPage));
  for (int i = first; i <= last; ++i) block->node(i).loaded = true;
}

bool TXBNTXBuffers::ReadMapped(TProxyStream& stream, uint32_t offset, uint8_t* dest,
                               uint32_t bytes) {
  return view_.Read(stream.Handle(), offset, dest, bytes);
}

void TXBNTXBuffers::SetMappedReads(bool on) {
  map_reads_ = on;
  if (!on) view_.Reset();
}

TXBNTXNode* TXBNTXBuffers::Hand(TXBNTXBuffer* block, uint32_t offset, uint8_t** page) {
  return Hand(block, int((offset - block->offset()) / kPage), page);
}

TXBNTXNode* TXBNTXBuffers::Hand(TXBNTXBuffer* block, int index, uint8_t** page) {
  block->Pin();
  ++pinned_;
  // The page may be changed through the pin.
  DropDirectory(block->node(index).offset);
  Touch(block);
  *page = block->memory(index);
  return &block->node(index);
}

TXBNTXNode* TXBNTXBuffers::GetNTXBuffer(TProxyStream& stream, uint32_t offset, bool read,
                                        uint8_t** page) {
  const uint32_t size = BlockSize();
  const uint32_t number = block_shift_ >= 0 ? offset >> block_shift_ : offset / size;
  const uint32_t base = number * size;
  if (number < by_number_.size()) {
    const Place& place = by_number_[number];
    if (place.block != nullptr) {
      // The caller searches the page next: all of its lines are asked for at
      // once, so that a page far out in memory costs one wait, not one for
      // every line its search touches.
      // The block's counters and the page's handle are asked for with them.
      const uint8_t* bytes = place.memory + (offset - base);
      for (uint32_t line = 0; line < kPage; line += 64) __builtin_prefetch(bytes + line);
      __builtin_prefetch(place.block, 1);
      const int index = int((offset - base) / kPage);
      if (!place.nodes[index].loaded) LoadPages(stream, place.block, index, index);
      return Hand(place.block, index, page);
    }
  }
  bool grow = limit_type == lbtUnlimited || int(blocks_.size()) < LimitBuffers;
  if (grow) {
    // A block lies in the image when it does not cross a piece's end.
    const bool image = limit_type == lbtUnlimited && image_open_ &&
                       (base >> kImageShift) == ((base + size - 1) >> kImageShift);
    uint8_t* memory = image ? ImagePlace(base) : store_.Take(size);
    std::unique_ptr<TXBNTXBuffer> fresh;
    try {
      fresh = std::make_unique<TXBNTXBuffer>(base, pages_per_buffer_, memory);
      Load(stream, fresh.get(), offset);  // on failure nothing is cached
    } catch (...) {
      if (!image) store_.Give(memory, size);
      throw;
    }
    TXBNTXBuffer* b = fresh.get();
    b->in_image = image;
    image_blocks_ += image ? 1 : 0;
    blocks_.push_back(std::move(fresh));
    sorted_ = sorted_ && (blocks_.size() < 2 || blocks_[blocks_.size() - 2]->offset() < base);
    Enter(b);
    return Hand(b, offset, page);
  }
  // Recycle the least recently used unpinned block.
  TXBNTXBuffer* b = Victim();
  if (b == nullptr) throw Exception(kNoBuffers);
  // A block that moves leaves its place in the image for good: no block
  // goes into the image any more, so no two blocks share memory.
  image_open_ = false;
  if (b->Dirty()) Flash(stream, b);
  RenewKept(b);
  Leave(b);
  if (b->in_image) {
    b->in_image = false;
    --image_blocks_;
  }
  b->MoveTo(base);
  sorted_ = false;
  try {
    Load(stream, b, offset);
  } catch (...) {
    // The block held nothing worth keeping any more: drop it.
    if (listed_) Unlink(b);
    if (!b->in_image) store_.Give(b->memory(0), uint32_t(b->pages()) * kPage);
    blocks_.erase(
        std::find_if(blocks_.begin(), blocks_.end(), [b](const auto& p) { return p.get() == b; }));
    throw;
  }
  Enter(b);
  return Hand(b, offset, page);
}

const uint8_t* TXBNTXBuffers::Peek(uint32_t offset) {
  if (limit_type == lbtUnlimited) {
    // An unlimited cache never reads its use clock.
    if (const uint8_t* bytes = PeekImage(offset)) return bytes;
    // Not in the image: in a block of the store, or not at hand.
    if (image_blocks_ == blocks_.size()) return FindKept(offset);
  }
  const uint32_t size = BlockSize();
  const uint32_t number = block_shift_ >= 0 ? offset >> block_shift_ : offset / size;
  if (number < by_number_.size()) {
    const Place& place = by_number_[number];
    if (place.block != nullptr) {
      const uint32_t index = (offset - number * size) / kPage;
      const uint8_t* bytes = place.memory + size_t(index) * kPage;
      for (uint32_t line = 0; line < kPage; line += 64) __builtin_prefetch(bytes + line);
      const bool checked = pages_per_buffer_ <= kMaskPages ? (place.checked >> index) & 1
                                                           : place.nodes[index].checked;
      if (!checked) return nullptr;
      // Only a cache that recycles needs to know which block was used last.
      if (limit_type != lbtUnlimited) Touch(place.block);
      return bytes;
    }
  }
  return FindKept(offset);
}

void TXBNTXBuffers::Keep(uint32_t offset, const uint8_t* page) {
  if (limit_type == lbtUnlimited || kept_count_ >= kKeptPages) return;
  const size_t i = offset / kPage;
  if (i >= kept_slot_.size()) kept_slot_.resize(std::max(i + 1, kept_slot_.size() * 2));
  if (kept_slot_[i] != 0) return;
  const uint32_t slot = kept_count_;
  if (slot / kChunkPages >= kept_chunks_.size())
    kept_chunks_.emplace_back(this, kChunkPages * kPage);
  std::memcpy(KeptPage(slot), page, kPage);
  kept_slot_[i] = slot + 1;
  ++kept_count_;
}

void TXBNTXBuffers::RenewKept(TXBNTXBuffer* block) {
  if (kept_count_ == 0) return;
  // A page that was not checked since it was read is what the file held
  // when the copy was made (every page this cache changes is checked): its
  // copy stays as it is, so that no unchecked layout is ever kept.
  for (int i = 0; i < block->pages(); ++i) {
    const size_t n = block->node(i).offset / kPage;
    if (block->node(i).checked && n < kept_slot_.size() && kept_slot_[n] != 0)
      std::memcpy(KeptPage(kept_slot_[n] - 1), block->memory(i), kPage);
  }
}

void TXBNTXBuffers::MarkDirty(uint32_t offset) {
  const uint32_t base = offset - offset % BlockSize();
  // (A page never read into its block holds nothing to write.)
  if (TXBNTXBuffer* b = Find(base)) {
    TXBNTXNode& n = b->node(int((offset - base) / kPage));
    if (n.loaded) n.dirty = true;
  }
}

void TXBNTXBuffers::Flash(TProxyStream& stream, TXBNTXBuffer* block) {
  int first = -1, last = -1;
  for (int i = 0; i < block->pages(); ++i)
    if (block->node(i).dirty) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) throw Exception("TXBNTXBuffers.Flash: Internal Error!");
  // The dirty range goes in one write: a page between its dirty pages that
  // was never asked for is read first, so the write gives it back as the
  // file holds it.
  for (int i = first + 1; i < last; ++i)
    if (!block->node(i).loaded) {
      int end = i;
      while (end + 1 < last && !block->node(end + 1).loaded) ++end;
      LoadPages(stream, block, i, end);
      i = end;
    }
  const size_t bytes = size_t(last - first + 1) * kPage;
  const uint8_t* out = block->memory(first);
  if (crypt != nullptr && crypt->GetActive()) {
    scratch_.resize(bytes);
    std::memcpy(scratch_.data(), out, bytes);
    for (int i = first; i <= last; ++i)
      crypt->Encrypt(block->offset() + uint32_t(i) * kPage,
                     scratch_.data() + size_t(i - first) * kPage, int32_t(kPage));
    out = scratch_.data();
  }
  if (on_write) on_write(block->offset() + uint32_t(first) * kPage, last - first + 1);
  ++writes_;
  xb::WritePositioned(stream, block->offset() + int64_t(first) * kPage, out, int64_t(bytes));
  view_.Wrote(block->offset() + int64_t(last + 1) * kPage);
  for (int i = first; i <= last; ++i) block->node(i).dirty = false;
}

void TXBNTXBuffers::Flush(TProxyStream& stream) {
  // From the end of the file backwards: the pages a change added at the end
  // reach the file before the pages that point to them. A writer stopped
  // between two writes (killed, the machine down) then leaves no pointer
  // past the end of the file, which would keep the index from being opened
  // at all; at worst keys are missing, which its check reports and Reindex
  // restores.
  SortBlocks();
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
    if ((*it)->Dirty()) Flash(stream, it->get());
}

void TXBNTXBuffers::Clear() {
  view_.Reset();
  DropBlocks();
}

void TXBNTXBuffers::DropPages(int64_t file_size) {
  DropBlocks();
  view_.KnownSize(file_size);
}

uint8_t* TXBNTXBuffers::NewDirectory(uint32_t offset, uint32_t bytes) {
  if (pinned_ > 0 || limit_type != lbtUnlimited || !ImageChecked(offset) || bytes == 0 ||
      bytes > kDirectoryBytes)
    return nullptr;
  // The caller's bytes and the cache's eight, in whole lines.
  bytes = (bytes + 8 + 63) & ~63u;
  // One size of slot a cache: the tree's layout, which does not change
  // while the cache holds pages.
  if (bytes != directory_bytes_) {
    DropDirectories();
    directory_bytes_ = bytes;
  }
  DropDirectory(offset);
  uint8_t* slot = nullptr;
  if (!free_directories_.empty()) {
    slot = free_directories_.back();
    free_directories_.pop_back();
  } else {
    if (directory_slots_ % kDirectorySlotsAChunk == 0) {
      directory_memory_.emplace_back(this, kDirectorySlotsAChunk * bytes + 64);
      const uint64_t at = reinterpret_cast<uint64_t>(directory_memory_.back().data());
      directory_chunks_.push_back(reinterpret_cast<uint8_t*>((at + 63) & ~uint64_t(63)));
    }
    slot = directory_chunks_.back() + size_t(directory_slots_ % kDirectorySlotsAChunk) * bytes;
    xb::StoreLE32(slot + bytes - 4, directory_slots_++);
  }
  xb::StoreLE32(slot + bytes - 8, offset);
  const size_t page = offset / kPage;
  if (page >= directories_.size()) directories_.resize(page + 1 + page / 4, nullptr);
  directories_[page] = slot;
  ++directory_count_;
  return slot;
}

void TXBNTXBuffers::DropDirectories() {
  directories_.clear();
  free_directories_.clear();
  directory_chunks_.clear();
  directory_memory_.clear();
  directory_slots_ = 0;
  directory_bytes_ = 0;
  directory_count_ = 0;
}

void TXBNTXBuffers::DropBlocks() {
  DropDirectories();
  pinned_ = 0;
  blocks_.clear();
  store_.Clear();
  image_.clear();
  image_bits_.clear();
  while (!image_pieces_.empty()) {
    XBDBFGlobalMemMgr().FreeMem(image_pieces_.back());
    image_pieces_.pop_back();
  }
  image_open_ = true;
  image_large_ = false;
  image_blocks_ = 0;
  by_number_.clear();
  kept_slot_.clear();
  kept_chunks_.clear();
  kept_count_ = 0;
  sorted_ = true;
  newest_ = oldest_ = nullptr;
  listed_ = true;
  wrapped_ = false;
}
