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
  int64_t at = int64_t(header_length) + int64_t(recno - 1) * record_size;
  if (xb::ReadAt(*stream, at, buffer, record_size) != int64_t(record_size)) return false;
  xb::IndexHost* t = Table();
  TXBDBFCrypt* crypt = t != nullptr ? t->HostCrypt() : nullptr;
  if (crypt != nullptr && crypt->GetActive()) crypt->Decrypt(recno, buffer, int32_t(record_size));
  return true;
}

// Reads the records of the items from the one the path ends on onwards (or
// backwards) until `max_count` records are in the buffer; with an active
// range the walk ends at the first item outside it.
uint32_t TXBNTXIndex::ReadRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  ntx::Tree::Path& path, bool forward, uint32_t count) {
  const bool ranged = range_.Active();
  const size_t ks = size_t(key_order_.key_size);
  const uint32_t hi_len = uint32_t(std::min(range_.HiKey.size(), ks));
  ntx::KeyBuffer hi = TextKey(range_.HiKey), lo = TextKey(range_.LoKey), stored{};
  bool ok = !path.empty();
  while (ok && count < max_count) {
    uint32_t n = 0;
    tree_->ItemAt(path, &stored, &n);
    if (ranged && forward && hi_len > 0 && tree_->TextVsItem(hi.data(), stored.data(), hi_len) < 0)
      break;
    if (ranged && !forward && tree_->TextVsItem(lo.data(), stored.data()) > 0) break;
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
  if (!tree_->Locate(path, text.data(), current_rec_)) return 0;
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

bool TXBNTXIndex::SetCurrentFromSeek() {
  if (!seek_valid_) return false;
  const size_t ks = size_t(key_order_.key_size);
  const uint32_t lo_len = uint32_t(std::min(range_.LoKey.size(), ks));
  const uint32_t hi_len = uint32_t(std::min(range_.HiKey.size(), ks));
  ntx::KeyBuffer lo = TextKey(range_.LoKey), hi = TextKey(range_.HiKey);
  if (lo_len > 0 && tree_->TextVsItem(lo.data(), seek_key_.data(), lo_len) > 0) return false;
  if (range_.HiKey.empty()) return false;
  if (tree_->TextVsItem(hi.data(), seek_key_.data(), hi_len) < 0) return false;
  current_key_ = SeekKey();
  current_rec_ = seek_recno_;
  return true;
}

// From the first (or last) item of the index onwards (backwards); with an
// active range from the seek position of its low (high) key, which becomes
// the current item.
uint32_t TXBNTXIndex::ReadFromEnd(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                                  uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                                  bool first) {
  if (!IsOpen() || max_count == 0) return 0;
  if (!range_.Active() || (!first && range_.LoKey.empty())) {
    if (!update_mode_) ReadHeaderIfChanged();
    ntx::Tree::Path path;
    if (!(first ? tree_->WalkFirst(path) : tree_->WalkLast(path))) return 0;
    return ReadRecords(stream, buffer, max_count, record_size, recnos, header_length, path, first,
                       0);
  }
  if (first)
    SeekFirstKey(range_.LoKey, true);
  else
    SeekLastKey(range_.HiKey, true);
  if (!SetCurrentFromSeek()) return 0;
  if (!ReadOneRecord(stream, buffer, record_size, header_length, current_rec_)) return 0;
  recnos[0] = current_rec_;
  return 1 + ReadBesideCurrent(stream, buffer + record_size, max_count - 1, record_size, recnos + 1,
                               header_length, first);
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
