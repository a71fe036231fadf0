#include "tables/indexes/ntx_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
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

TXBNTXBuffer::TXBNTXBuffer(uint32_t offset, int pages)
    : offset_(offset),
      pages_(pages),
      memory_(this, uint32_t(pages) * kPage),
      nodes_(size_t(pages)) {
  std::memset(memory_.data(), 0, size_t(pages) * kPage);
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
  }
}

void TXBNTXBuffers::SetPagesPerBuffer(int pages) {
  pages_per_buffer_ = std::clamp(pages, 1, TXBNTXBuffer::kMaxPages);
}

size_t TXBNTXBuffers::LowerBound(uint32_t base) const {
  size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (blocks_[mid]->offset() < base)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TXBNTXBuffers::Touch(TXBNTXBuffer* block) {
  if (++clock_ == 0xFFFFFFFFu) {
    // Renumber so the five most recent blocks keep their order.
    for (auto& b : blocks_) {
      uint32_t s = b->stamp;
      b->stamp = s >= 0xFFFFFFFAu ? s - 0xFFFFFFF9u : 0;
    }
    clock_ = 6;
  }
  block->stamp = clock_;
}

void TXBNTXBuffers::Load(TProxyStream& stream, TXBNTXBuffer* block, bool read) {
  const int pages = block->pages();
  uint8_t* mem = block->memory(0);
  // Read what the file holds of the block; pages past its end read as zero.
  int64_t got = xb::ReadAt(stream, block->offset(), mem, int64_t(pages) * kPage);
  if (got < 0) got = 0;
  std::memset(mem + got, 0, size_t(int64_t(pages) * kPage - got));
  int whole = int(got / kPage);
  if (crypt != nullptr && crypt->GetActive())
    for (int i = 0; i < whole; ++i)
      crypt->Decrypt(block->offset() + uint32_t(i) * kPage, block->memory(i), int32_t(kPage));
  (void)read;
}

TXBNTXNode* TXBNTXBuffers::GetNTXBuffer(TProxyStream& stream, uint32_t offset, bool read,
                                        uint8_t** page) {
  const uint32_t block_size = uint32_t(pages_per_buffer_) * kPage;
  const uint32_t base = offset - offset % block_size;
  const int index = int((offset - base) / kPage);
  size_t pos = LowerBound(base);
  if (pos < blocks_.size() && blocks_[pos]->offset() == base) {
    TXBNTXBuffer* b = blocks_[pos].get();
    b->Pin();
    Touch(b);
    *page = b->memory(index);
    return &b->node(index);
  }
  bool grow = limit_type == lbtUnlimited || int(blocks_.size()) < LimitBuffers;
  if (grow) {
    auto fresh = std::make_unique<TXBNTXBuffer>(base, pages_per_buffer_);
    TXBNTXBuffer* b = fresh.get();
    blocks_.insert(blocks_.begin() + ptrdiff_t(pos), std::move(fresh));
    try {
      Load(stream, b, read);
    } catch (...) {
      blocks_.erase(blocks_.begin() + ptrdiff_t(LowerBound(base)));
      throw;
    }
    b->Pin();
    Touch(b);
    *page = b->memory(index);
    return &b->node(index);
  }
  // Recycle the least recently used unpinned block (the last of equals).
  size_t victim = blocks_.size();
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const TXBNTXBuffer* b = blocks_[i].get();
    if (b->pins() > 0) continue;
    if (victim == blocks_.size() || b->stamp <= blocks_[victim]->stamp) victim = i;
  }
  if (victim == blocks_.size()) throw Exception(kNoBuffers);
  TXBNTXBuffer* b = blocks_[victim].get();
  if (b->Dirty()) Flash(stream, b);
  std::unique_ptr<TXBNTXBuffer> owned = std::move(blocks_[victim]);
  blocks_.erase(blocks_.begin() + ptrdiff_t(victim));
  owned->MoveTo(base);
  Load(stream, b, read);  // on failure the block is dropped with `owned`
  blocks_.insert(blocks_.begin() + ptrdiff_t(LowerBound(base)), std::move(owned));
  b->Pin();
  Touch(b);
  *page = b->memory(index);
  return &b->node(index);
}

void TXBNTXBuffers::MarkDirty(uint32_t offset) {
  const uint32_t block_size = uint32_t(pages_per_buffer_) * kPage;
  const uint32_t base = offset - offset % block_size;
  size_t pos = LowerBound(base);
  if (pos < blocks_.size() && blocks_[pos]->offset() == base)
    blocks_[pos]->node(int((offset - base) / kPage)).dirty = true;
}

void TXBNTXBuffers::Flash(TProxyStream& stream, TXBNTXBuffer* block) {
  int first = -1, last = -1;
  for (int i = 0; i < block->pages(); ++i)
    if (block->node(i).dirty) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) throw Exception("TXBNTXBuffers.Flash: Internal Error!");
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
  xb::WriteAt(stream, block->offset() + int64_t(first) * kPage, out, int64_t(bytes));
  for (int i = first; i <= last; ++i) block->node(i).dirty = false;
}

void TXBNTXBuffers::Flush(TProxyStream& stream) {
  for (auto& b : blocks_)
    if (b->Dirty()) Flash(stream, b.get());
}

void TXBNTXBuffers::Clear() { blocks_.clear(); }
