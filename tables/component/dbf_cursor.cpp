// Opening and closing a table, record buffers, reading through the cache and
// navigation (first, last, next, prior, record numbers and bookmarks).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/mapped_view.h"
#include "platform/sys/scope_exit.h"
#include "tables/component/dbf_dataset.h"
#include "tables/expr/expr_dataset.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/block_mask.h"
#include "tables/format/dbf_file.h"
#include "tables/indexes/ntx_index.h"

namespace {

using xb::Finally;

constexpr uint8_t kStateFetched = 0;
constexpr uint8_t kStateNew = 2;

[[noreturn]] void ThrowIndexReadLock() {
  throw Exception("TDBFDataSet: Can not read from index file (FLock is false).");
}

[[noreturn]] void ThrowWalkGoesRound(const std::string& index) {
  throw Exception("TXBSmartDBF: The index \"" + index +
                  "\" is damaged: a walk in its order comes back to records it has passed. "
                  "Rebuild the index.");
}

}  // namespace

// A walk in index order over a damaged index can come back round to records
// it has passed (keys out of order, a unique index holding one key twice) and
// so never reach an end. A loop that passes over records the walk does not
// show takes, on a sound walk, at most as many steps as the table has records
// (each record is met once), plus one to meet the end. Past twice that,
// counted afresh in case another process appended meanwhile, the walk is
// going round. The records are counted only once a loop has passed a cache
// block's worth (counting may ask the file its size).
class TXBSmartDBF::StepBudget {
 public:
  explicit StepBudget(TXBSmartDBF& t) : t_(t), limit_(t.cache_.per_block()) {}
  bool GoneRound() {
    if (++steps_ <= limit_) return false;
    limit_ = Limit();
    return steps_ > limit_;
  }
  [[noreturn]] void Raise() const {
    TIndex* index = t_.ActiveIndex();
    ThrowWalkGoesRound(index != nullptr ? index->Name() : t_.dbf_file_name_);
  }

 private:
  uint64_t Limit() const {
    return 2 * (uint64_t(t_.io_.RecordCount()) + t_.cache_.per_block()) + 2;
  }
  TXBSmartDBF& t_;
  uint64_t steps_ = 0;
  uint64_t limit_;
};

// Fills the cache when the walk leaves it: in physical order, or through the
// active index.
class TXBSmartDBF::Filler : public xb::CacheFiller {
 public:
  explicit Filler(TXBSmartDBF* t) : t_(t) {}
  uint32_t FillForward() override { return t_->FillCacheForward(); }
  uint32_t FillBackward() override { return t_->FillCacheBackward(); }

 private:
  TXBSmartDBF* t_;
};

// --- record buffers ------------------------------------------------------------

void TXBSmartDBF::SetBufRecNo(uint8_t* buf, uint32_t n) const {
  std::memcpy(buf + record_size_, &n, 4);
}

int TXBSmartDBF::GetRecordSize() { return int(record_size_); }

TRecordBuffer TXBSmartDBF::AllocRecordBuffer() {
  uint32_t size = SealOffset() + SealBytes();
  auto* buf = static_cast<uint8_t*>(XBDBFGlobalMemMgr().GetMem(this, size));
  std::memset(buf, 0, size);
  return AsRecordBuffer(buf);
}

void TXBSmartDBF::FreeRecordBuffer(TRecordBuffer& buffer) {
  XBDBFGlobalMemMgr().FreeMem(buffer);
  buffer = nullptr;
}

void TXBSmartDBF::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + record_size_, 4);
}

void TXBSmartDBF::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + record_size_, data, 4);
}

TBookmarkFlag TXBSmartDBF::GetBookmarkFlag(TRecordBuffer buffer) {
  return TBookmarkFlag(buffer[record_size_ + 5]);
}

void TXBSmartDBF::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[record_size_ + 5] = uint8_t(value);
}

void TXBSmartDBF::InternalInitRecord(TRecordBuffer rb) {
  uint8_t* buffer = RecordBytes(rb);
  std::memset(buffer, ' ', record_size_);
  // Fields stored in binary form get their empty value instead of blanks.
  for (int i = 0; i < field_defs_->Count(); ++i) {
    const TXBDBFFieldDef& def = field_defs_->Items(i);
    const uint8_t fill = NewRecordFill(def, lob_version_);
    if (fill != ' ' && def.GetOffset() + def.RecordWidth <= record_size_)
      std::memset(buffer + def.GetOffset(), fill, def.RecordWidth);
  }
  SetBufRecNo(buffer, 0);
  buffer[record_size_ + 4] = kStateNew;
  buffer[record_size_ + 5] = uint8_t(bfInserted);
  ClearSeal(buffer);
}

// --- sealed records ------------------------------------------------------------

// Decrypts the still encrypted blocks among those holding bytes [from, to),
// runs of neighbouring blocks in one call.
void TXBSmartDBF::OpenSealedRange(const SealRef& seal, uint8_t* rec, uint32_t from, uint32_t to) {
  if (seal.state[0] == xb::kSealResident) {
    if (!io_.ResidentCovers(from, std::min(to, record_size_))) ReadBeyondResident(seal, rec);
    return;
  }
  uint8_t* bits = seal.state + 1;
  const uint32_t blocks = (record_size_ + 7) / 8;
  const uint32_t lo = std::min(from / 8, blocks);
  const uint32_t hi = std::min((std::min(to, record_size_) + 7) / 8, blocks);
  auto sealed = [bits](uint32_t b) { return (bits[b >> 3] >> (b & 7)) & 1; };
  // What the walk reads, for the records that follow; and whether anything
  // of it is still encrypted.
  const bool track = read_blocks_.size() == SealBytes() - 1;
  bool closed = false;
  for (uint32_t k = lo >> 3; lo < hi && k <= (hi - 1) >> 3; ++k) {
    const uint8_t range = xb::block_mask::RangeBits(k, lo, hi);
    if (track) read_blocks_[k] |= range;
    closed |= (bits[k] & range) != 0;
  }
  if (closed && seal.state[0] == xb::kSealLean) {
    // A record of a lean walk read beyond what the walk reads: its missing
    // blocks come from the file, and it is then sealed as any other.
    uint8_t* record = rec;
    io_.FetchBlocks(1, &seal.recno, &record, bits, 0);
    seal.state[0] = xb::kSealSealed;
  }
  if (closed) {
    // Widened to whole groups of blocks the cipher does at once; the still
    // encrypted blocks among them in one call.
    const uint32_t group = std::max<uint32_t>(io_.OpenGroupBlocks(), 1);
    const uint32_t first = lo / group * group;
    const uint32_t end = std::min((hi + group - 1) / group * group, blocks);
    open_mask_.assign(SealBytes() - 1, 0);
    for (uint32_t b = first; b < end; ++b)
      if (sealed(b)) {
        open_mask_[b >> 3] |= uint8_t(1u << (b & 7));
        bits[b >> 3] &= uint8_t(~(1u << (b & 7)));
      }
    uint8_t* record = rec;
    io_.OpenBlocks(1, &seal.recno, &record, open_mask_.data(), 0);
  }
  if (from == 0 && to >= record_size_) seal.state[0] = 0;
}

// The record field access reads and writes, and its seal (none for records
// that are always in the clear).
uint8_t* TXBSmartDBF::ActiveRecord(SealRef& seal) {
  seal = {};
  if (reads_.probe() != nullptr) {
    if (probe_sealed_) seal = {probe_seal_.data(), probe_recno_};
    return reads_.probe();
  }
  if (reads_.cache_record_mode()) return cache_.current();
  if (reads_.tmp_record_mode()) return RegistryBytes(blank_buffer_);
  uint8_t* rec;
  switch (State()) {
    case dsBrowse:
      if (IsEmpty()) return nullptr;
      rec = RecordBytes(ActiveBuffer());
      break;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue:
      rec = RecordBytes(ActiveBuffer());
      break;
    case dsSetKey:
      return RegistryBytes(key_buffer_);
    case dsCalcFields:
      rec = RecordBytes(CalcBuffer());
      break;
    case dsFilter:
      rec = RegistryBytes(filter_buffer_);
      break;
    default:
      return nullptr;
  }
  if (rec != nullptr) seal = SealOf(rec);
  return rec;
}

uint8_t* TXBSmartDBF::GetActiveRecBuf() { return GetActiveRecBufFor(0, record_size_); }

bool TXBSmartDBF::IsActiveRecordDeleted() {
  uint8_t* rec = GetActiveRecBufFor(0, 1);
  return rec != nullptr && rec[0] == '*';
}

// --- open and close ----------------------------------------------------------------

// Reads and checks the header (a file it does not accept is closed and
// refused); the version byte sets DbfVersion and LobVersion.
void TXBSmartDBF::ReadHeader() {
  DbfFileInfo info = ReadTableHeader(*dbf_stream_, dbf_file_name_);
  std::memcpy(dbf_header_, info.header.bytes.data(), 32);
  fox_table_flag_.SetTableFlag(dbf_header_[28]);
  SetDbfVersion(info.dbf_version);
  lob_version_ = info.lob_version;
  header_size_ = info.header_size;
  record_size_ = info.record_size;
  file_info_ = info;
  io_.Bind(dbf_stream_.get(), GetCrypt(), header_size_, record_size_);
  GetCrypt()->SetRecordSize(int32_t(record_size_));
}

void TXBSmartDBF::InternalOpen() {
  last_unread_ = false;
  locks_.Reset();
  locks_.access_mode = access_mode_.GetAccessMode();
  CloseLobFile();
  dbf_stream_->SetFileName(dbf_file_name_);
  dbf_stream_->AccessMode().SetAccessMode(access_mode_.GetAccessMode());
  dbf_stream_->SetProxyStreamType(storage_type_);
  dbf_stream_->SetOuterStream(outer_stream_);
  dbf_stream_->OnLockEvent = OnOuterStreamLock;
  dbf_stream_->OnUnlockEvent = OnOuterStreamUnlock;
  dbf_stream_->Open();
  if (!dbf_stream_->IsOpen())
    throw Exception("TXBSmartDBF.InternalOpen: Open error \"" + dbf_file_name_ + "\"");
  ReadHeader();

  uint32_t per_block = uint32_t(std::max(buffer_size_, 0)) / record_size_;
  if (per_block == 0) throw Exception("TXBSmartDBF.InternalOpen: BufferSize too small!");
  uint32_t bytes = per_block * record_size_ + 10;
  cache_buffer_ = xb::RegistryBuffer(this, bytes);
  cache_spare_ = xb::RegistryBuffer(this, bytes);
  block_buffer_ = xb::RegistryBuffer(this, uint32_t(buffer_size_));
  cache_.Attach(RegistryBytes(cache_buffer_), RegistryBytes(cache_spare_), per_block, record_size_);
  cache_.SetOpener(&io_);
  io_.SetReadAhead(storage_type_ == pstFile && CacheTrusted());
  // A record a search finds is copied from a mapping of the file where the
  // mapping shows what a read would: nobody else writes the file, or it
  // lies on a local file system, where a mapping shows every process's
  // writes the moment they are made (others append, edit and cut the file
  // as they please; what the mapping cannot show is read).
  io_.SetMappedSingleReads(storage_type_ == pstFile &&
                           (CacheTrusted() || xb::ViewSeesEveryWrite(dbf_stream_->Handle())));

  OpenLobFile(dbf_header_[0]);

  InitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  BindDBFFieldDefs();
  ApplyResidentFields();

  if (GetCrypt()->GetActive()) {
    GetCrypt()->SetActive(false);
    GetCrypt()->SetActive(true);
  }

  if (!creating_ && indexes_ != nullptr) OpenIndexes();

  UpdateMasterLink();
  InternalFirst();
  AllocWorkBuffers();
  filter_parsed_ = false;
  if (Filtered() && !Filter().empty()) ParseFilter();
  cache_.set_bof(true);
  SetBookmarkSize(4);
}

void TXBSmartDBF::OpenIndexes() {
  // An index that does not open would go stale on the next write: the open
  // fails as a whole, and nothing of it stays open.
  auto undo = [this] {
    cache_.Detach();
    cache_buffer_.reset();
    cache_spare_.reset();
    block_buffer_.reset();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    try {
      indexes_->CloseAll();
    } catch (...) {
      // The open's own error is the one reported.
    }
    CloseLobFile();
    dbf_stream_->Close();
  };
  try {
    for (int i = 0; i < indexes_->Count(); ++i) {
      TIndex* index = indexes_->Items(i);
      if (index->IsOpen() || index->Open()) continue;
      throw Exception("TXBSmartDBF.InternalOpen: Can not open index \"" + index->Name() + "\"");
    }
    // Index files defined without an index of their own get one, named like the bag.
    TXBDBFIndexDefs* defs = indexes_->DBFIndexDefs();
    for (int b = 0; defs != nullptr && b < defs->Count(); ++b) {
      TXBNTXBag* bag = defs->Items(b);
      if (bag->IsOpen()) continue;
      TIndex* index = indexes_->Add();
      index->SetName(bag->Name);
      index->SetBagName(bag->Name);
      if (auto* ntx = dynamic_cast<TXBNTXIndex*>(index)) {
        ntx->SetNTXFileName(bag->IndexFileName());
        ntx->SetName(bag->Name);
      }
      if (!index->Open())
        throw Exception("TXBSmartDBF.InternalOpen: Can not open index \"" + index->Name() + "\"");
    }
  } catch (...) {
    undo();
    throw;
  }
}

void TXBSmartDBF::AllocWorkBuffers() {
  auto make = [this](xb::RegistryBuffer& b) {
    uint32_t size = SealOffset() + SealBytes();
    b = xb::RegistryBuffer(this, size);
    std::memset(b.data(), 0, size);
  };
  make(blank_buffer_);
  make(filter_buffer_);
  make(key_buffer_);
  make(write_buffer_);
}

void TXBSmartDBF::FreeWorkBuffers() {
  cache_.Detach();
  cache_buffer_.reset();
  cache_spare_.reset();
  block_buffer_.reset();
  blank_buffer_.reset();
  filter_buffer_.reset();
  key_buffer_.reset();
  write_buffer_.reset();
}

void TXBSmartDBF::InternalClose() {
  last_unread_ = false;
  // Every index, the memo file and the table file are closed whatever an
  // earlier step did: a failed write of an index's pages, or a close the
  // system reports failed (a write a network share had still to finish), is
  // raised after all of them, the first one met.
  std::exception_ptr failure;
  auto step = [&failure](const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (indexes_ != nullptr)
    for (int i = 0; i < indexes_->Count(); ++i) step([&] { indexes_->Items(i)->Flush(); });
  step([this] {
    FreeWorkBuffers();
    staged_lobs_.clear();
    lobs_saved_in_edit_.clear();
    filter_parser_.reset();
    filter_fields_.reset();
    key_fields_.reset();
    filter_parsed_ = false;
    BindFields(false);
    if (DefaultFields()) DestroyFields();
  });
  if (indexes_ != nullptr) step([this] { indexes_->CloseAll(); });
  if (!CloseLobFile()) step([] { xb::ThrowWriteError(); });
  step([this] { CloseTableFile(); });
  if (failure) std::rethrow_exception(failure);
}

// A table opened for reading and writing ends with the byte 0x1A after its
// last record when it is closed. Other processes may be appending right
// now, so the byte is written only under the header lock (no append runs
// then) and only where the header's record count says the records end:
// when the file ends there exactly and its last byte is not 0x1A already.
// A file that holds more or fewer bytes than its count says (a writer
// killed between its record and its header) is left as it is.
bool TXBSmartDBF::WriteEndByte() {
  const bool held = locks_.header_locked();
  if (!held && !LockHeader()) return true;  // busy elsewhere: the end byte can wait
  Finally unlock([this, held] {
    if (!held) UnlockHeader();
  });
  uint8_t header[32];
  if (xb::ReadPositioned(*dbf_stream_, 0, header, 32) != 32) return true;
  const int64_t end = int64_t(header_size_) + int64_t(xb::LoadLE32(header + 4)) * record_size_;
  if (dbf_stream_->GetSize() != end) return true;
  const uint8_t eof = 0x1A;
  // The file's last byte may already be 0x1A: the header's own end byte of
  // a table with no record, or the last byte of the last record.
  uint8_t last = 0;
  if (end > 0 && xb::ReadPositioned(*dbf_stream_, end - 1, &last, 1) == 1 && last == eof)
    return true;
  errno = 0;
  return dbf_stream_->Seek(end, 0) == end && dbf_stream_->Write(&eof, 1) == 1;
}

void TXBSmartDBF::CloseTableFile() {
  io_.SetReadAhead(false);
  io_.SetMappedSingleReads(false);
  if (!dbf_stream_->IsOpen()) return;
  bool written = true;
  if ((access_mode_.GetAccessMode() & 0x03) == 0x02) written = WriteEndByte();
  const int write_error = errno;
  // The file is closed in any case; a failed end byte is still reported,
  // before a failure the close itself reports.
  const bool closed = dbf_stream_->Close();
  if (!written) errno = write_error;
  if (!written || !closed) xb::ThrowWriteError();
}

bool TXBSmartDBF::IsCursorOpen() { return dbf_stream_ != nullptr && dbf_stream_->IsOpen(); }

void TXBSmartDBF::DoAfterOpen() {
  for (TDataSet* nested : NestedDataSets()) {
    nested->Close();
    nested->Open();
  }
  TDataSet::DoAfterOpen();
}

Variant TXBSmartDBF::GetStateFieldValue(TDataSetState state, TField* field) {
  if (state == dsNewValue || state == dsOldValue || state == dsCurValue)
    return TDataSet::GetStateFieldValue(state, field);
  return Variant();
}

// --- record count, numbers and bookmarks --------------------------------------------

uint32_t TXBSmartDBF::HostRecordCount() { return IsCursorOpen() ? io_.RecordCount() : 0; }

bool TXBSmartDBF::HostReadRecord(uint32_t n, uint8_t* buffer) {
  return IsCursorOpen() && n >= 1 && io_.ReadRecord(n, buffer);
}

bool TXBSmartDBF::HostReadSingle(uint32_t n, uint8_t* buffer) {
  return IsCursorOpen() && n >= 1 && io_.ReadSingle(n, buffer);
}

uint32_t TXBSmartDBF::HostReadRecords(uint32_t first, uint32_t count, uint8_t* buffer) {
  return IsCursorOpen() && first >= 1 ? io_.ReadRecords(first, count, buffer) : 0;
}

int TXBSmartDBF::GetRecordCount() {
  if (!IsCursorOpen()) return 0;
  uint32_t n = io_.RecordCount();
  xb::StoreLE32(dbf_header_ + 4, n);
  return int(n);
}

int TXBSmartDBF::GetRecNo() {
  SealRef seal;  // the number needs no decryption
  uint8_t* buf = ActiveRecord(seal);
  if (buf == nullptr) return -1;
  return int(BufRecNo(buf));
}

void TXBSmartDBF::SetRecNo(int value) {
  CheckBrowseMode();
  if (value <= 0 || !AcceptTmpRecord(uint32_t(value))) return;
  MoveToRecord(uint32_t(value));
}

void TXBSmartDBF::MoveToRecord(uint32_t n) {
  DoBeforeScroll();
  FillCacheAt(n);
  Resync({});
  DoAfterScroll();
}

bool TXBSmartDBF::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() < 4) return false;
  uint32_t n;
  std::memcpy(&n, bookmark.data(), 4);
  const uint32_t count = xb::LoadLE32(dbf_header_ + 4);
  return n != 0 && n <= count;
}

int TXBSmartDBF::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  bool has_a = a.size() >= 4, has_b = b.size() >= 4;
  if (!has_a && !has_b) return 0;
  if (!has_a) return -1;
  if (!has_b) return 1;
  uint32_t x, y;
  std::memcpy(&x, a.data(), 4);
  std::memcpy(&y, b.data(), 4);
  return x < y ? -1 : x > y ? 1 : 0;
}

void TXBSmartDBF::InternalGotoBookmark(const void* bookmark) {
  uint32_t n;
  std::memcpy(&n, bookmark, 4);
  FillCacheAt(n);
}

void TXBSmartDBF::InternalSetToRecord(TRecordBuffer buffer) {
  SettleLastPlace();
  uint32_t n = BufRecNo(RecordBytes(buffer));
  if (!CacheSeek(n)) FillCacheAt(n);
}

// --- fetching -----------------------------------------------------------------------

void TXBSmartDBF::BlankInto(uint8_t* buffer, TBookmarkFlag flag) {
  uint8_t* blank = RegistryBytes(blank_buffer_);
  InternalInitRecord(AsRecordBuffer(blank));
  std::memcpy(buffer, blank, record_size_);
  SetBufRecNo(buffer, 0);
  buffer[record_size_ + 4] = kStateFetched;
  buffer[record_size_ + 5] = uint8_t(flag);
  ClearSeal(buffer);
}

// A walk reads the same fields of every record: what it read of the sealed
// record fetched before is opened at once in every sealed record of the cache
// block, the blocks of all of them through the cipher kernel together (the
// whole records when it read whole records). A walk that read nothing of it
// opens nothing ahead; a field it did not read before is opened on demand.
void TXBSmartDBF::OpenWhatTheWalkReads() {
  const size_t mask_bytes = SealBytes() - 1;
  if (read_blocks_.size() != mask_bytes) {
    read_blocks_.assign(mask_bytes, 0);
    last_read_blocks_.assign(mask_bytes, 0);
    walk_blocks_.assign(mask_bytes, 0);
    fetched_sealed_ = false;
  }
  // The reads of the two records fetched before: a walk that reads a field
  // only for some records (a condition on another) keeps it.
  if (fetched_sealed_) {
    std::memcpy(walk_blocks_.data(), read_blocks_.data(), mask_bytes);
    xb::block_mask::OrInto(walk_blocks_.data(), last_read_blocks_.data(), mask_bytes);
    std::memcpy(last_read_blocks_.data(), read_blocks_.data(), mask_bytes);
  }
  std::memset(read_blocks_.data(), 0, mask_bytes);
  const uint8_t* state = cache_.current_state();
  if (state == nullptr || state[0] == 0) return;
  if (xb::block_mask::Any(walk_blocks_.data(), mask_bytes))
    cache_.OpenPredicted(walk_blocks_.data());
}

TGetResult TXBSmartDBF::FetchRecord(uint8_t* buffer, TGetMode mode) {
  SettleLastPlace();
  if (mode == gmNext) {
    CacheNext();
    if (cache_.at_eof()) {
      BlankInto(buffer, bfEOF);
      return grEOF;
    }
  } else if (mode == gmPrior) {
    CachePrior();
    if (cache_.at_bof()) {
      BlankInto(buffer, bfBOF);
      return grBOF;
    }
  } else if (cache_.at_bof() || cache_.at_eof() || cache_.current() == nullptr) {
    BlankInto(buffer, bfEOF);
    return grError;
  }
  const uint8_t* state = cache_.current_state();
  // A walk over records in the clear has nothing to open ahead.
  if (fetched_sealed_ || state[0] != 0) OpenWhatTheWalkReads();
  cache_.CopyCurrent(buffer);
  SetBufRecNo(buffer, cache_.current_recno());
  buffer[record_size_ + 4] = kStateFetched;
  buffer[record_size_ + 5] = uint8_t(bfCurrent);
  fetched_sealed_ = state[0] != 0;
  if (fetched_sealed_)
    std::memcpy(buffer + SealOffset(), state, SealBytes());
  else
    ClearSeal(buffer);
  GetCalcFields(AsRecordBuffer(buffer));
  return grOK;
}

TGetResult TXBSmartDBF::GetRecord(TRecordBuffer rb, TGetMode mode, bool do_check) {
  uint8_t* buffer = RecordBytes(rb);
  if (!Filtered() && !set_deleted_) return FetchRecord(buffer, mode);
  if (!Filtered()) {
    // Deleted records only are skipped: the deleted flag is read in the
    // buffer itself.
    StepBudget budget(*this);
    for (;;) {
      const TGetResult result = FetchRecord(buffer, mode);
      if (result != grOK) return result;
      OpenRange(SealOf(buffer), buffer, 0, 1);
      if (buffer[0] != '*') return grOK;
      if (mode == gmCurrent) return grError;
      if (budget.GoneRound()) budget.Raise();
    }
  }
  uint8_t* probe = RegistryBytes(filter_buffer_);
  size_t whole = SealOffset() + SealBytes();
  TGetResult result;
  StepBudget budget(*this);
  for (;;) {
    result = FetchRecord(probe, mode);
    if (result != grOK) break;
    bool visible;
    TDataSetState saved = SetTempState(dsFilter);
    try {
      visible = RecordVisible();
    } catch (...) {
      // A record on which the filter cannot be evaluated is hidden:
      // browsing never fails because of one record.
      visible = false;
    }
    RestoreState(saved);
    if (visible) break;
    if (mode == gmCurrent) {
      result = grError;
      break;
    }
    if (budget.GoneRound()) budget.Raise();
  }
  // On success the record, else the blank of the end reached (of a lean
  // record only its open blocks).
  const uint8_t* seal = probe + SealOffset();
  if (seal[0] == xb::kSealLean) {
    xb::CopyOpenBlocks(buffer, probe, seal + 1, record_size_);
    std::memcpy(buffer + record_size_, probe + record_size_, whole - record_size_);
  } else {
    std::memcpy(buffer, probe, whole);
  }
  return result;
}

// --- the cache walk ---------------------------------------------------------------------

void TXBSmartDBF::CacheNext() {
  SettleLastPlace();
  Filler filler(this);
  cache_.Next(filler);
}

void TXBSmartDBF::CachePrior() {
  SettleLastPlace();
  Filler filler(this);
  cache_.Prior(filler);
}

TIndex* TXBSmartDBF::ActiveIndex() const {
  return indexes_ != nullptr ? indexes_->ActiveIndex() : nullptr;
}

void TXBSmartDBF::LockIndexForRead(TIndex* index) {
  if (!index->FLock()) ThrowIndexReadLock();
}

namespace {

// Records an index read backwards lie nearest-first from slot 0; the cache
// keeps them in index order at its tail.
void MoveReversedToTail(xb::ReadCache& cache, uint8_t* buf, uint32_t k) {
  if (k == 0) return;  // nothing read (an empty index or range)
  uint32_t per = cache.per_block(), rs = cache.record_size();
  std::vector<uint8_t> tmp(size_t(k) * rs);
  std::vector<uint32_t> nos(k);
  for (uint32_t i = 0; i < k; ++i) {
    std::memcpy(&tmp[size_t(k - 1 - i) * rs], buf + size_t(i) * rs, rs);
    nos[k - 1 - i] = cache.recnos()[i];
  }
  std::memcpy(buf + size_t(per - k) * rs, tmp.data(), tmp.size());
  std::copy(nos.begin(), nos.end(), cache.recnos() + (per - k));
}

}  // namespace

void TXBSmartDBF::InternalFirst() {
  last_unread_ = false;
  TIndex* index = ActiveIndex();
  if (index == nullptr) {
    cache_.FillFirst(io_);
    return;
  }
  uint32_t k;
  {
    LockIndexForRead(index);
    Finally unlock([index] { index->FUnLock(); });
    k = index->GetFirstRecords(dbf_stream_.get(), cache_.buffer(), cache_.per_block(), record_size_,
                               cache_.recnos(), header_size_);
  }
  cache_.SetContent(k, false, -1);
  cache_.set_bof(true);
  cache_.set_eof(k == 0);
}

void TXBSmartDBF::InternalLast() {
  last_unread_ = false;
  TIndex* index = ActiveIndex();
  if (index == nullptr) {
    uint32_t n = uint32_t(GetRecordCount());
    // Nobody else writes an exclusively opened file: a cache that already
    // ends with the last record needs no new read (appends go this way).
    if (CacheTrusted() && n > 0 && cache_.EndsWith(n)) {
      cache_.MoveAfterLast();
      return;
    }
    cache_.FillLast(io_, n);
    return;
  }
  // A record being appended goes after the last one only to have a place
  // (its post positions the cursor anew): the place is read only when
  // something looks at it before then.
  if (State() == dsInsert) {
    last_unread_ = true;
    return;
  }
  FillLastFromIndex(index, cache_.per_block());
}

// Read then, the last record alone marks the place, and a walk back from
// there fills the cache as it goes.
void TXBSmartDBF::SettleLastPlace() {
  if (!last_unread_) return;
  last_unread_ = false;
  if (TIndex* index = ActiveIndex()) FillLastFromIndex(index, 1);
}

void TXBSmartDBF::FillLastFromIndex(TIndex* index, uint32_t want) {
  uint32_t k;
  {
    LockIndexForRead(index);
    Finally unlock([index] { index->FUnLock(); });
    k = index->GetLastRecords(dbf_stream_.get(), cache_.buffer(), want, record_size_,
                              cache_.recnos(), header_size_);
  }
  MoveReversedToTail(cache_, cache_.buffer(), k);
  cache_.SetContent(k, true, int32_t(cache_.per_block()));
  cache_.set_eof(true);
  cache_.set_bof(k == 0);
}

uint32_t TXBSmartDBF::FillCacheForward() {
  if (ActiveIndex() == nullptr) return cache_.FillForward(io_);
  return FillCacheFromIndex(true);
}

uint32_t TXBSmartDBF::FillCacheBackward() {
  if (ActiveIndex() == nullptr) return cache_.FillBackward(io_);
  return FillCacheFromIndex(false);
}

// The next block in index order after the cache's last record (forward) or
// before its first (backward); when nothing comes the index and the
// position are put back as they were.
uint32_t TXBSmartDBF::FillCacheFromIndex(bool forward) {
  TIndex* index = ActiveIndex();
  if (cache_.count() == 0) return 0;
  LockIndexForRead(index);
  int32_t saved_position = cache_.position();
  std::string saved_key;
  index->GetCurrentKey(saved_key);
  uint32_t saved_rec = index->GetCurrentRec();
  uint32_t k = 0;
  Finally unlock([index] { index->FUnLock(); });
  Finally leave_record_mode([this] { reads_.set_cache_record_mode(false); });
  cache_.set_position(forward ? cache_.end_used() - 1 : cache_.first_used());
  reads_.set_cache_record_mode(true);
  bool positioned = index->SetToRecordByRecNo(cache_.current_recno());
  reads_.set_cache_record_mode(false);
  if (positioned) {
    std::vector<uint32_t> nos(cache_.per_block());
    k = forward ? index->GetNextRecords(dbf_stream_.get(), cache_.spare(), cache_.per_block(),
                                        record_size_, nos.data(), header_size_)
                : index->GetPriorRecords(dbf_stream_.get(), cache_.spare(), cache_.per_block(),
                                         record_size_, nos.data(), header_size_);
    if (k > 0) {
      cache_.SwapSpare();
      std::copy(nos.begin(), nos.begin() + k, cache_.recnos());
      if (forward) {
        cache_.SetContent(k, false, 0);
      } else {
        MoveReversedToTail(cache_, cache_.buffer(), k);
        cache_.SetContent(k, true, int32_t(cache_.per_block()) - 1);
      }
      cache_.set_bof(false);
      cache_.set_eof(false);
      if (!forward) index->SetToRecord();
    }
  }
  if (k == 0) {
    index->SetToRecordByKey(saved_key, saved_rec);
    cache_.set_position(saved_position);
  }
  return k;
}

void TXBSmartDBF::FillCacheAt(uint32_t n, bool alone, const uint8_t* written) {
  last_unread_ = false;
  TIndex* index = ActiveIndex();
  if (index == nullptr) {
    cache_.FillAt(io_, n);
    return;
  }
  LockIndexForRead(index);
  Finally unlock([index] { index->FUnLock(); });
  Finally leave_record_mode([this] { reads_.set_cache_record_mode(false); });
  // In index order the records are read one by one, as a key search reads
  // the one it found: the read-ahead window, which serves walks in file
  // order, is not filled for them.
  uint8_t* slot0 = cache_.slot(0);
  bool ok = true;
  if (written != nullptr)
    std::memcpy(slot0, written, record_size_);
  else
    ok = io_.ReadSingle(n, slot0);
  if (ok) {
    cache_.recnos()[0] = n;
    cache_.SetContent(1, false, 0);
    reads_.set_cache_record_mode(true);
    ok = index->SetToRecordByRecNo(n);
    reads_.set_cache_record_mode(false);
  }
  if (ok) {
    uint32_t current = index->GetCurrentRec();
    if (current != n && current != 0) {
      ok = io_.ReadSingle(current, slot0);
      cache_.recnos()[0] = current;
    }
  }
  if (!ok) {
    cache_.SetEmpty();
  } else if (alone) {
    cache_.SetContent(1, false, 0);
    cache_.set_bof(false);
    cache_.set_eof(false);
  } else {
    uint32_t k = index->GetNextRecords(dbf_stream_.get(), cache_.slot(1), cache_.per_block() - 1,
                                       record_size_, cache_.recnos() + 1, header_size_);
    cache_.SetContent(k + 1, false, 0);
    cache_.set_bof(false);
    cache_.set_eof(false);
  }
}

// After a write: the cursor goes to the nearest record that is still visible,
// forward first, then backward.
void TXBSmartDBF::ResyncToVisibleRecord(uint32_t n, bool fresh) {
  auto visible_here = [this]() {
    reads_.set_probe(cache_.current());
    bool v;
    try {
      v = RecordVisible();
    } catch (...) {
      v = false;
    }
    reads_.set_probe(nullptr);
    return v;
  };
  if (!CacheSeek(n)) FillCacheAt(n);
  if (cache_.at_bof() && cache_.at_eof()) return;
  // The record is written: over a damaged index that leads the walk round,
  // the cursor is left on no record rather than the write reported failed.
  uint32_t found = 0;
  bool round = false;
  StepBudget forward(*this);
  for (;;) {
    if (cache_.current() != nullptr && visible_here()) {
      found = cache_.current_recno();
      break;
    }
    CacheNext();
    if (cache_.at_eof()) break;
    if ((round = forward.GoneRound())) break;
  }
  if (found == 0 && !round) {
    FillCacheAt(n);
    StepBudget backward(*this);
    while (!(cache_.at_bof() && cache_.at_eof())) {
      if (cache_.current() != nullptr && visible_here()) {
        found = cache_.current_recno();
        break;
      }
      CachePrior();
      if (cache_.at_bof()) break;
      if (backward.GoneRound()) break;
    }
  }
  if (found == 0)
    cache_.SetEmpty();
  else if (!((CacheTrusted() || (fresh && found == n)) && CacheSeek(found)))
    FillCacheAt(found);
}

// With the file opened exclusively no other writer can change records behind
// the cache, so what it holds is what the file holds.
bool TXBSmartDBF::CacheTrusted() const {
  uint32_t share = access_mode_.GetAccessMode() & 0xF0;
  return share == 0 || share == 0x10;
}

// --- the temporary record ---------------------------------------------------------------

bool TXBSmartDBF::ReadSingleRecord(uint32_t n, uint8_t* dest) { return io_.ReadSingle(n, dest); }

void TXBSmartDBF::SetTmpRecord(uint32_t n) {
  uint8_t* blank = RegistryBytes(blank_buffer_);
  if (!ReadSingleRecord(n, blank)) InternalInitRecord(AsRecordBuffer(blank));
  SetBufRecNo(blank, n);
  blank[record_size_ + 5] = uint8_t(bfCurrent);
  reads_.set_tmp_record_mode(true);
  saved_fast_post_ = fast_post_;
  fast_post_ = true;
}

void TXBSmartDBF::CloseTmpRecord() {
  reads_.set_tmp_record_mode(false);
  fast_post_ = saved_fast_post_;
}

// --- FindFirst, FindNext, FindPrior, FindLast ---------------------------------------------

bool TXBSmartDBF::FindRecord(bool restart, bool go_forward) {
  if (!Filtered() && !Filter().empty()) ParseFilter();
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  if (restart) {
    if (go_forward)
      InternalFirst();
    else
      InternalLast();
  } else {
    InternalSetToRecord(ActiveBuffer());
  }
  uint8_t* probe = RegistryBytes(filter_buffer_);
  TGetMode mode = go_forward ? gmNext : gmPrior;
  StepBudget budget(*this);
  while (FetchRecord(probe, mode) == grOK) {
    if (budget.GoneRound()) budget.Raise();
    TDataSetState saved = SetTempState(dsFilter);
    bool accept = false;
    try {
      accept = EvaluateFilter();
    } catch (...) {
      accept = false;
    }
    RestoreState(saved);
    if (accept) {
      found = true;
      break;
    }
  }
  if (found) {
    uint32_t n = BufRecNo(probe);
    FillCacheAt(n);
    Resync({});
    DoAfterScroll();
  } else {
    InternalSetToRecord(ActiveBuffer());
  }
  return found;
}
