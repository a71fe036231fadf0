// An NTX index: the read-ahead of table records in index order, for walks
// and ranges.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/db/variant.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_locking.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/ntx_index.h"

using ntx::kPageSize;
using xb::Finally;

// --- read-ahead --------------------------------------------------------------------------------

bool TXBNTXIndex::ReadOneRecord(TProxyStream* stream, uint8_t* buffer, uint32_t record_size,
                                uint32_t header_length, uint32_t recno) {
  if (recno == 0 || stream == nullptr) return false;
  // The table's own records are read as a search reads the one it found:
  // one record, from the table's mapping of its file where it keeps one.
  xb::IndexHost* host = Table();
  if (host != nullptr && stream == host->HostRecordStream() &&
      record_size == host->HostRecordSize())
    return host->HostReadSingle(recno, buffer);
  int64_t at = int64_t(header_length) + int64_t(recno - 1) * record_size;
  if (xb::ReadPositioned(*stream, at, buffer, record_size) != int64_t(record_size)) return false;
  TXBDBFCrypt* crypt = host != nullptr ? host->HostCrypt() : nullptr;
  if (crypt != nullptr && crypt->GetActive()) crypt->Decrypt(recno, buffer, int32_t(record_size));
  return true;
}

namespace {

// The ends of an active range as a walk in index order meets them: `top`
// first, `bottom` last (on a descending index the high key comes first).
// An empty end does not limit the walk.
struct RangeEnds {
  ntx::KeyBuffer top{}, bottom{};
  uint32_t top_len = 0, bottom_len = 0;
};

// Whether the item with the stored key lies beyond the range's end that a
// walk forwards (bottom) or backwards (top) meets.
bool BeyondRange(ntx::Tree& tree, const RangeEnds& ends, const uint8_t* stored, bool forward) {
  if (forward)
    return ends.bottom_len > 0 && tree.TextVsItem(ends.bottom.data(), stored, ends.bottom_len) < 0;
  return ends.top_len > 0 && tree.TextVsItem(ends.top.data(), stored, ends.top_len) > 0;
}

}  // namespace

// Reads the records of the items from the one the path ends on onwards (or
// backwards) until `max_count` records are in the buffer; with an active
// range the walk ends at the first item beyond it.
uint32_t TXBNTXIndex::ReadRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  ntx::Tree::Path& path, bool forward, uint32_t count) {
  const bool ranged = range_.Active();
  RangeEnds ends;
  if (ranged) {
    std::string lo, hi;
    range_.Bounds(lo, hi);
    const std::string& top = key_order_.desc ? hi : lo;
    const std::string& bottom = key_order_.desc ? lo : hi;
    const size_t ks = size_t(key_order_.key_size);
    ends.top = TextKey(top);
    ends.bottom = TextKey(bottom);
    ends.top_len = uint32_t(std::min(top.size(), ks));
    ends.bottom_len = uint32_t(std::min(bottom.size(), ks));
  }
  ntx::KeyBuffer stored{};
  bool ok = !path.empty();
  while (ok && count < max_count) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    if (ranged && BeyondRange(*tree_, ends, stored.data(), forward)) break;
    if (ReadOneRecord(stream, buffer + size_t(count) * record_size, record_size, header_length,
                      n)) {
      recnos[count] = n;
      ++count;
    }
    ok = forward ? tree_->StepForward(path) : tree_->StepBackward(path);
  }
  return count;
}

// The records of the items after (or before) the current item.
uint32_t TXBNTXIndex::ReadBesideCurrent(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                        uint32_t record_size, uint32_t* recnos,
                                        uint32_t header_length, bool forward) {
  if (!IsOpen() || max_count == 0) return 0;
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  ntx::KeyBuffer text = TextKey(current_key_);
  if (!tree_->Locate(path, text.data(), current_rec_,
                     forward ? ntx::Tree::Which::kLast : ntx::Tree::Which::kFirst))
    return 0;
  if (!(forward ? tree_->StepForward(path) : tree_->StepBackward(path))) return 0;
  return ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path, forward,
                     0);
}

uint32_t TXBNTXIndex::GetNextRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                     uint32_t record_size, uint32_t* recnos,
                                     uint32_t header_length) {
  return ReadBesideCurrent(stream, buffer, max_count, record_size, recnos, header_length, true);
}

uint32_t TXBNTXIndex::GetPriorRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                      uint32_t record_size, uint32_t* recnos,
                                      uint32_t header_length) {
  return ReadBesideCurrent(stream, buffer, max_count, record_size, recnos, header_length, false);
}

// The first item of the active range a walk forwards (or backwards) meets:
// the first item not before its top end (the last not after its bottom end).
bool TXBNTXIndex::SeekRangeStart(ntx::Tree::Path& path, bool forward) {
  std::string lo, hi;
  range_.Bounds(lo, hi);
  const std::string& end = (key_order_.desc == forward) ? hi : lo;
  const uint32_t len = uint32_t(std::min(end.size(), size_t(key_order_.key_size)));
  ntx::KeyBuffer text = TextKey(end);
  if (forward)
    return len == 0 ? tree_->WalkFirst(path) : tree_->SeekPath(path, text.data(), len, 0, false);
  if (len == 0) return tree_->WalkLast(path);
  if (tree_->SeekPath(path, text.data(), len, 0, true)) return tree_->StepBackward(path);
  return tree_->WalkLast(path);
}

// From the first (or last) item of the index onwards (backwards); with an
// active range from its first (last) item, which becomes the current item.
// A range without a high key holds nothing.
uint32_t TXBNTXIndex::ReadFromEnd(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  bool first) {
  if (!IsOpen() || max_count == 0) return 0;
  if (!update_mode_) ReadHeaderIfChanged();
  ntx::Tree::Path path;
  if (!range_.Active())
    return (first ? tree_->WalkFirst(path) : tree_->WalkLast(path))
               ? ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path,
                             first, 0)
               : 0;
  if (range_.HiKey.empty() || !SeekRangeStart(path, first)) return 0;
  ntx::Tree::Path start = path;
  uint32_t count =
      ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path, first, 0);
  if (count > 0) SetCurrent(start);
  return count;
}

uint32_t TXBNTXIndex::GetFirstRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                      uint32_t record_size, uint32_t* recnos,
                                      uint32_t header_length) {
  return ReadFromEnd(stream, buffer, max_count, record_size, recnos, header_length, true);
}

uint32_t TXBNTXIndex::GetLastRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                     uint32_t record_size, uint32_t* recnos,
                                     uint32_t header_length) {
  return ReadFromEnd(stream, buffer, max_count, record_size, recnos, header_length, false);
}
