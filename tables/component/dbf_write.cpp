// Writing records: append, the write-back of an edited record, the deleted
// flag, truncation, and the locks every write takes.
//
// Lock order: an append takes the header lock, then the lock of the new
// record, then the file lock of every index; an edit the record lock, then
// the file locks of the indexes whose keys it changes; a deleted flag the
// record lock alone. Each write releases its locks before it returns, also
// when it fails. The header's
// record count (offset 4) changes with appends, Pack and truncation only;
// an append takes the count from the file size under the header lock, so two
// writers sharing the file never get the same record number.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/scope_exit.h"
#include "tables/component/dbf_dataset.h"

namespace {

using xb::StoreLE32;

using xb::Finally;

// The memory the keys of an append run's records waiting to be filed may
// take (some 100,000 records of one short key) before they are filed.
constexpr size_t kUnfiledKeyBytes = size_t(8) << 20;

const char* const kKeysLeftBehind =
    " The index could not take back the keys of the records the run took back: rebuild the "
    "table's indexes (Reindex).";
const char* const kKeyChangeLeftBehind =
    " An index could not take back the record's key change: rebuild the table's indexes "
    "(Reindex).";
const char* const kEditLeftInTheFile =
    " The record could not be put back as it was: rebuild the table's indexes (Reindex).";

// Raises the exception being handled again, with `advice` added to its
// message unless the message asks for a rebuild already.
[[noreturn]] void RethrowAdvising(const char* advice) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (std::string_view(e.what()).find("(Reindex)") != std::string_view::npos) throw;
  }
  RethrowAdding(advice);
}

}  // namespace

// --- locks --------------------------------------------------------------------------

void TXBSmartDBF::BeginSoleUse(const std::string& who) {
  const bool claims = sole_use_depth_ == 0 && storage_type_ == pstFile && dbf_stream_ != nullptr &&
                      dbf_stream_->IsOpen();
  if (claims && !xb::ClaimSoleOpen(dbf_stream_->Handle(), access_mode_.GetAccessMode()))
    throw Exception(who + ": The table \"" + dbf_file_name_ +
                    "\" is open elsewhere; close it there first.");
  ++sole_use_depth_;
}

void TXBSmartDBF::EndSoleUse() {
  if (sole_use_depth_ == 0 || --sole_use_depth_ > 0) return;
  // (After Pack the stream is the new file's, claimed before it took the
  // table's name.)
  if (storage_type_ == pstFile && dbf_stream_ != nullptr && dbf_stream_->IsOpen())
    xb::ReleaseSoleOpen(dbf_stream_->Handle(), access_mode_.GetAccessMode());
}

bool TXBSmartDBF::LockRecord(uint32_t n, bool reread) {
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  if (!locks_.LockRecord(*dbf_stream_, n)) return false;
  if (reread) {
    uint8_t* rec = GetActiveRecBuf();
    if (rec != nullptr) io_.ReadRecord(n, rec);
  }
  return true;
}

bool TXBSmartDBF::UnlockRecord(uint32_t n) {
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  return locks_.UnlockRecord(*dbf_stream_, n);
}

bool TXBSmartDBF::LockHeader() {
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  if (!locks_.LockHeader(*dbf_stream_)) return false;
  // The writer must see the count and sizes as they are on disk now.
  uint8_t fresh[32];
  if (xb::ReadPositioned(*dbf_stream_, 0, fresh, 32) == 32) std::memcpy(dbf_header_, fresh, 32);
  return true;
}

bool TXBSmartDBF::UnlockHeader() {
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  return locks_.UnlockHeader(*dbf_stream_);
}

bool TXBSmartDBF::LockLob(TProxyStream* stream) {
  if (stream == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  return locks_.LockLob(*stream);
}

bool TXBSmartDBF::UnlockLob(TProxyStream* stream) {
  if (stream == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
  return locks_.UnlockLob(*stream);
}

void TXBSmartDBF::SetLockProtocol(LockProtocolType v) {
  if (Active())
    throw Exception(
        "TXBSmartDBF.SetLockProtocol: Can't change lock protocol while dataset is active!");
  locks_.protocol = v;
}

void TXBSmartDBF::SetLobLockProtocol(LockProtocolType v) {
  if (Active())
    throw Exception(
        "TXBSmartDBF.SetLobLockProtocol: Can't change lock protocol while dataset is active!");
  locks_.lob_protocol = v;
}

// --- header -------------------------------------------------------------------------

void TXBSmartDBF::WriteHeaderBytes() { xb::WritePositioned(*dbf_stream_, 0, dbf_header_, 32); }

// --- append ------------------------------------------------------------------------

// Takes the next auto-increment value from the field's descriptor on disk
// (under the header lock of the append) and writes the advanced value back.
uint32_t TXBSmartDBF::UpdateAutoIncDescriptor(TXBDBFFieldDef* def, int mode) {
  FIELD_REC& desc = def->Descriptor();
  std::vector<uint8_t> bytes(size_t(desc.DescriptorSize()));
  if (xb::ReadAt(*dbf_stream_, def->GetOffsetHD(), bytes.data(), int64_t(bytes.size())) !=
      int64_t(bytes.size()))
    throw Exception("TXBSmartDBF.UpdateAutoIncDescriptor: Can not read field descriptor.");
  desc.LoadImage(bytes.data());
  uint32_t result;
  if (mode == 1) {
    def->SetNextAutoInc(def->GetNextAutoInc() + 1);
    result = def->GetNextAutoInc();
  } else {
    result = def->GetNativeNextAutoInc();
    def->SetNativeNextAutoInc(result + def->GetNativeStepAutoInc());
  }
  xb::WriteAt(*dbf_stream_, def->GetOffsetHD(), desc.Image(), desc.DescriptorSize());
  return result;
}

// The number an appended record gets. The header counts records in 32 bits:
// a full table takes no more (the number would wrap to 0 and the record land
// far past the end of the file).
uint32_t TXBSmartDBF::NextRecordNumber() {
  const uint32_t count = io_.RecordCount();
  if (count == UINT32_MAX)
    throw Exception("TXBSmartDBF.InternalAddRecord: The table \"" + dbf_file_name_ + "\" holds " +
                    std::to_string(count) + " records, the most its header can count.");
  return count + 1;
}

void TXBSmartDBF::InternalAddRecord(TRecordBuffer rb, bool append) {
  uint8_t* buffer = RecordBytes(rb);
  CheckActive();
  // A fast post leaves the cursor where the post put it: after the last
  // record as it was before the append.
  if (fast_post_) SettleLastPlace();
  // A failed append leaves the cursor after the last record, read now (or,
  // when that read is refused too, by the next fetch).
  Finally settle_on_failure([this] {
    if (!last_unread_) return;
    try {
      SettleLastPlace();
    } catch (...) {
      last_unread_ = true;
    }
  });
  OpenBuffer(buffer);
  // A table file held exclusively has no other writer: the header and the
  // new record need no lock, and the header in memory is the one on disk.
  // Its header is then mapped, so that each append's new count reaches the
  // file without a system call of its own (the record's write is the one).
  const bool alone = CacheTrusted() && storage_type_ == pstFile;
  if (alone && !dbf_stream_->HeadMapped()) dbf_stream_->MapHead(32);
  if (!alone && !LockHeader())
    throw Exception("TXBSmartDBF.InternalAddRecord: Can not lock DBF header.");
  Finally unlock_header([this, alone] {
    if (!alone) UnlockHeader();
  });

  const uint32_t n = NextRecordNumber();
  const uint32_t count = n - 1;
  if (!alone && !LockRecord(n, false))
    throw Exception("TXBSmartDBF.InternalAddRecord: Can not lock DBF record.");
  Finally unlock_record([this, n, alone] {
    if (!alone) UnlockRecord(n);
  });
  // Every index gets a key: all their locks before anything is written, so
  // a refused one leaves no trace (not even a used auto-increment value).
  IndexWriteLocks index_locks(AllIndexes(),
                              "TXBSmartDBF.InternalAddRecord: Can not add key to index file "
                              "(FLock is false).");

  // The record as it was handed in, for the way back.
  const std::vector<uint8_t> handed_in(buffer, buffer + record_size_);
  if (field_defs_->AutoIncPresent) {
    generating_autoinc_ = true;
    Finally clear([this] { generating_autoinc_ = false; });
    // Field access must reach the record being appended.
    reads_.set_probe(buffer);
    Finally unprobe([this] { reads_.set_probe(nullptr); });
    for (TField* field : Fields()) {
      if (field->DataType() != ftAutoInc) continue;
      TXBDBFFieldDef* def = FieldDefOf(field);
      if (def == nullptr) continue;
      Variant v(static_cast<int>(UpdateAutoIncDescriptor(def, 2)));
      field->SetValue(v);
    }
  }

  WriteStagedLobValues(buffer);
  SetBufRecNo(buffer, n);
  std::vector<KeyChange> changes = KeyChanges(buffer, nullptr, n);
  try {
    AppendRecordBytes(n, buffer);
    StoreLE32(dbf_header_ + 4, n);
    if (!io_.Gathered(n)) WriteHeaderBytes();  // else the run's flush writes it
    ApplyKeyChanges(changes, n, true);
  } catch (...) {
    // The table ends where it ended: the record and its count go again (the
    // header lock kept everyone else from appending behind it).
    TakeBackAppend(n, count);
    std::memcpy(buffer, handed_in.data(), record_size_);
    SetBufRecNo(buffer, 0);
    lob_blocks_to_free_.clear();
    throw;
  }
  FinishStagedLobValues();

  // The index locks stay until the cursor stands on the record: no other
  // writer can have moved a key since this one's, so the index needs no
  // new lock (nor a new look at its header) to place the cursor.
  PlaceAfterWrite([&] {
    uint32_t show = n;
    bool go_first = false;
    FindAfterKeyChanges(changes, n, show, go_first);
    if (fast_post_) return;
    if (go_first) {
      index_locks.Release();
      InternalFirst();
      return;
    }
    // The record is in memory as the file holds it (the record lock is still
    // ours): no need to read it back. In index order the cache holds the
    // record shown alone; its neighbours, scattered over the file, are read
    // when a walk reaches them, not on every append.
    const bool fresh = show == n;
    if (fresh && CacheTrusted() && ActiveIndex() == nullptr)
      cache_.AppendRecord(n, buffer);
    else
      FillCacheAt(show, true, fresh ? buffer : nullptr);
    index_locks.Release();
    ResyncToVisibleRecord(show, fresh);
  });
}

// Places the cursor after a write that has reached the file and its indexes.
// The write stands whatever happens here: where a damaged index cannot show
// where the record went, the cursor is left on no record (the next walk
// reports the damage) rather than the write reported failed, and so made a
// second time by a user who tries again.
void TXBSmartDBF::PlaceAfterWrite(const std::function<void()>& place) {
  try {
    place();
  } catch (const Exception&) {
    cache_.SetEmpty();
    last_unread_ = false;  // no place is left to read either
  }
}

// Cuts an append that failed after its record was written: the file ends
// after record `count` again and the header says so.
void TXBSmartDBF::TakeBackAppend(uint32_t n, uint32_t count) {
  io_.DropGathered(n);
  // A flush of gathered records that failed on the way has cut the table
  // back to before them and set the header's count: that count stands.
  if (io_.Gathering()) count = std::min(count, xb::LoadLE32(dbf_header_ + 4));
  try {
    const int64_t end = io_.RecordOffset(count + 1);
    if (dbf_stream_->GetSize() > end && dbf_stream_->Seek(end, 0) == end)
      dbf_stream_->SetEndOfFile();
    if (xb::LoadLE32(dbf_header_ + 4) != count) {
      StoreLE32(dbf_header_ + 4, count);
      WriteHeaderBytes();
    }
  } catch (...) {
    // The failure that brought us here is the one reported.
  }
  io_.Invalidate();
  int32_t slot = CacheIndexOf(n);
  if (slot >= 0) cache_.SetEmpty();
}

bool TXBSmartDBF::AppendsLean() {
  if (State() != dsBrowse || !ControlsDisabled() || !GetCanModify() || ActiveBuffer() == nullptr)
    return false;
  if (BeforeInsert || AfterInsert || OnNewRecord || BeforePost || AfterPost || OnPostError ||
      BeforeCancel || AfterCancel || BeforeScroll || AfterScroll || OnCalcFields ||
      (Filtered() && OnFilterRecord))
    return false;
  if (GetDataSource() != nullptr || !master_fields_.empty() || !NestedDataSets().empty() ||
      CalcFieldsSize() != 0 || field_defs_->AutoIncPresent)
    return false;
  if (reads_.probe() != nullptr || reads_.cache_record_mode() || reads_.tmp_record_mode())
    return false;
  for (TField* field : Fields())
    if (field->FieldKind() != fkData || field->Required() || field->IsBlob()) return false;
  return true;
}

// What Append, the fill and Post do to such a record: a new record in the
// active buffer, the fill in insert state, the record written as InternalAddRecord
// writes an append to a table held alone without indexes. The data set's
// buffers are left as they are (the run's last append reads them anew).
void TXBSmartDBF::AppendLean(size_t count, const std::function<void(size_t)>& fill) {
  if (count == 0) return;
  TRecordBuffer rb = ActiveBuffer();
  uint8_t* buffer = RecordBytes(rb);
  const TDataSetState state = SetTempState(dsInsert);
  Finally browse([this, state] { RestoreState(state); });
  if (!dbf_stream_->HeadMapped()) dbf_stream_->MapHead(32);
  // With indexes, each record's keys wait until the record is in the file
  // (a write that fails drops gathered records, and no key may stay behind
  // for one of them), and then for the keys of more records: filed
  // together in key order, they reach the tree's pages in one pass, each
  // page taken into the cache once a pass, not once a key.
  const bool indexed = !AllIndexes().empty();
  std::vector<AppendedKeys> unfiled;
  size_t unfiled_bytes = 0;
  auto file_keys = [&] {
    unfiled_bytes = 0;
    FileAppendedKeys(unfiled);
  };
  try {
    for (size_t i = 0; i < count; ++i) {
      InternalInitRecord(rb);
      fill(i);
      const uint32_t n = NextRecordNumber();
      SetBufRecNo(buffer, n);
      if (indexed) {
        unfiled.push_back({n, KeyChanges(buffer, nullptr, n)});
        unfiled_bytes += sizeof(AppendedKeys);
        for (const KeyChange& c : unfiled.back().changes)
          unfiled_bytes += sizeof(KeyChange) + c.key.size();
      }
      try {
        AppendRecordBytes(n, buffer);
      } catch (...) {
        if (indexed) unfiled.pop_back();
        throw;
      }
      StoreLE32(dbf_header_ + 4, n);
      if (!io_.Gathered(n)) WriteHeaderBytes();
      if (io_.GatheredBytes() >= size_t(xb::TableIo::kReadAhead)) {
        io_.FlushAppends();
        if (indexed && unfiled_bytes >= kUnfiledKeyBytes) file_keys();
      }
    }
    if (indexed) {
      io_.FlushAppends();
      file_keys();
    }
  } catch (...) {
    if (indexed) {
      // As without indexes, what was gathered before the failure is
      // written; the keys of the records the file then holds are filed,
      // those of records it lost are not.
      try {
        io_.FlushAppends();
      } catch (...) {
        // The first failure is the one reported.
      }
      try {
        const uint32_t held = std::min(xb::LoadLE32(dbf_header_ + 4), io_.RecordCountFromSize());
        while (!unfiled.empty() && unfiled.back().n > held) unfiled.pop_back();
        FileAppendedKeys(unfiled);
      } catch (...) {
        // The same.
      }
    }
    throw;
  }
}

// Files the keys of appended records that are in the file. They go in in
// the key order of the first index (keys next to each other in the tree
// go to their pages one after the other), where no index is unique; else in
// record order. A unique index keeps the first record of a key, and the
// keys it takes for one key (under its own comparison, its collation, cut
// to its width) need not be equal bytes, so no order of bytes can be sure
// to bring that record first. Should a key not go in, the records from
// the first one whose keys are not all in are taken back from the file,
// with the keys filed for them, so that the table and its indexes still
// agree.
void TXBSmartDBF::FileAppendedKeys(std::vector<AppendedKeys>& appended) {
  std::vector<AppendedKeys> filing;
  filing.swap(appended);
  if (filing.empty()) return;
  const std::vector<KeyChange>& first = filing.front().changes;
  const bool by_key =
      !first.empty() && std::none_of(first.begin(), first.end(),
                                     [](const KeyChange& c) { return c.index->IsUniqueIndex(); });
  // Sorted by the first 16 bytes of the key held beside the record's place
  // (only equal beginnings look at the rest), then by record.
  struct Sorted {
    uint64_t head[2];
    uint32_t at;
  };
  std::vector<Sorted> order(filing.size());
  for (size_t i = 0; i < filing.size(); ++i) {
    Sorted& o = order[i];
    o.head[0] = o.head[1] = 0;
    o.at = uint32_t(i);
    if (!by_key) continue;
    const std::string& key = filing[i].changes.front().key;
    uint8_t bytes[16] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
    for (int w = 0; w < 2; ++w)
      for (int b = 0; b < 8; ++b) o.head[w] = o.head[w] << 8 | bytes[w * 8 + b];
  }
  if (by_key)
    std::sort(order.begin(), order.end(), [&filing](const Sorted& a, const Sorted& b) {
      if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
      if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
      const int c = filing[a.at].changes.front().key.compare(filing[b.at].changes.front().key);
      return c != 0 ? c < 0 : a.at < b.at;
    });
  std::vector<bool> filed(filing.size(), false);
  for (const Sorted& o : order) {
    const size_t i = o.at;
    try {
      ApplyKeyChanges(filing[i].changes, filing[i].n, true);
      filed[i] = true;
    } catch (...) {
      // (The records are in record order.)
      size_t from = 0;
      while (filed[from]) ++from;
      bool all_out = true;
      for (size_t j = from + 1; j < filing.size(); ++j)
        if (filed[j])
          for (const KeyChange& c : filing[j].changes)
            all_out = TakeBackKey(c, filing[j].n, true) && all_out;
      TakeBackAppend(filing[from].n, filing[from].n - 1);
      if (all_out) throw;
      // The index's own failure (its writes refused) kept it from letting
      // go of keys too: it now files records the table no longer holds.
      RethrowAdvising(kKeysLeftBehind);
    }
  }
}

// Takes the key a write filed for record n out of its index again; after an
// edit the record's old key goes back in. False when the index would not
// (the key is left). Where each change is flushed, a flush that fails
// leaves the pages that take the change back in the index's cache, for its
// next flush to write: the change is taken back.
bool TXBSmartDBF::TakeBackKey(const KeyChange& c, uint32_t n, bool append) {
  const bool bracket = (access_mode_.GetAccessMode() & 0x30) == 0;
  try {
    if (bracket) c.index->StartUpdate(true);
    c.index->DeleteKey(c.key, n);
    if (!append) c.index->AddKey(c.index->old_key, c.index->old_recno);
  } catch (...) {
    return false;
  }
  try {
    if (bracket) c.index->Flush();
  } catch (...) {
  }
  return true;
}

void TXBSmartDBF::AppendRun(size_t count, const std::function<void(size_t)>& fill) {
  CheckActive();
  // Gathered appends: about 256 KiB of records a write. A table with indexes
  // gathers only the records written without the data set's steps (their
  // keys are filed once they are in the file), and only where no index
  // takes records by a condition, which reads the record being filed.
  const std::vector<TIndex*> indexes = AllIndexes();
  const bool keys_apart = std::none_of(indexes.begin(), indexes.end(),
                                       [](TIndex* index) { return index->IsForIndex(); });
  const bool lean_run = count > 1 && AppendsLean();
  const bool gather =
      CacheTrusted() && storage_type_ == pstFile && (indexes.empty() || (lean_run && keys_apart));
  if (gather) io_.GatherAppends(dbf_header_);
  try {
    size_t lean = 0;
    if (gather && lean_run) {
      lean = count - 1;
      AppendLean(lean, fill);
      // The last record is written before its keys are filed, as every
      // append is (AppendLean has written and filed the others).
      if (!indexes.empty()) io_.GatherAppends(nullptr);
    }
    for (size_t i = lean; i < count; ++i) {
      Append();
      try {
        fill(i);
        Post();
      } catch (...) {
        Cancel();
        throw;
      }
      if (io_.GatheredBytes() >= size_t(xb::TableIo::kReadAhead)) io_.FlushAppends();
    }
    io_.FlushAppends();
  } catch (...) {
    if (gather) {
      // What was gathered before the failure is written; a failed flush has
      // cut the file back to the records written before it.
      try {
        io_.FlushAppends();
      } catch (...) {
        // The same: the first failure is reported.
      }
      io_.GatherAppends(nullptr);
      cache_.SetEmpty();
      try {
        First();
      } catch (...) {
        // The failure that brought us here is the one reported.
      }
    }
    throw;
  }
  io_.GatherAppends(nullptr);
}

void TXBSmartDBF::SetTextBytes(TField* field, std::string_view text) {
  TXBDBFFieldDef* def = field != nullptr ? FieldDefOf(field) : nullptr;
  const bool straight =
      def != nullptr && field->DataSet() == this && typeid(*field) == typeid(TStringField) &&
      field->FieldKind() == fkData && !field->ReadOnly() && !field->OnValidate &&
      (State() == dsInsert || State() == dsEdit) && !oem_ && field_defs_->NullFlagsSize == 0 &&
      def->Getfield_type() == 'C' && def->DataType != ftBytes;
  uint8_t* rec = straight ? GetActiveRecBuf() : nullptr;
  if (rec == nullptr) {
    field->SetAsString(std::string(text));
    return;
  }
  // An empty view may hold no address at all: nothing is searched or copied.
  const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  size_t n = zero != nullptr ? size_t(static_cast<const char*>(zero) - text.data()) : text.size();
  n = std::min({n, size_t(std::max(field->Size(), 0)), size_t(def->RecordWidth)});
  uint8_t* f = rec + def->GetOffset();
  if (n > 0) std::memcpy(f, text.data(), n);
  std::memset(f + n, ' ', def->RecordWidth - n);
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Writes the new record n at the end of the file. A write that fails part
// way is cut off again, so that no part of a record stays behind the last
// whole one (the end byte the close adds could otherwise complete it).
void TXBSmartDBF::AppendRecordBytes(uint32_t n, const uint8_t* record) {
  try {
    io_.WriteRecord(n, record, RegistryBytes(write_buffer_));
  } catch (...) {
    const int64_t end = io_.RecordOffset(n);
    if (dbf_stream_->GetSize() > end && dbf_stream_->Seek(end, 0) == end)
      dbf_stream_->SetEndOfFile();
    io_.Invalidate();
    throw;
  }
}

// The key of `index` for `record`, which the expression's field reads see
// while it is presented; the current record comes back whatever happens.
std::string TXBSmartDBF::EvaluateKeyOn(TIndex* index, uint8_t* record) {
  std::string key;
  PresentedRecord presented(*this, record);
  index->EvaluteKey(key);
  return key;
}

// --- index keys of a write ------------------------------------------------------------
//
// A write takes the file lock of every index whose key it changes before it
// writes the record, and keeps them until the keys are changed: a refused
// lock changes nothing, and a reader (who reads keys and records under the
// same lock) never finds a record filed under a key it no longer holds. When
// a key change fails after the record was written (a damaged index, a full
// disk), the record is put back and the keys already changed are changed
// back, so table and index still agree.
//
// What a reader walking an index beside such writers sees: it reads keys and
// records a cache block at a time under the index lock, so the records of
// one block are each filed under the key they hold, in key order. Between
// blocks the table may change: a record whose key moved past the walk's
// position comes again, one whose key moved behind it is not seen again.

std::vector<TIndex*> TXBSmartDBF::AllIndexes() const {
  std::vector<TIndex*> all;
  if (indexes_ != nullptr)
    for (int i = 0; i < indexes_->Count(); ++i) all.push_back(indexes_->Items(i));
  return all;
}

TXBSmartDBF::IndexWriteLocks::IndexWriteLocks(const std::vector<TIndex*>& indexes,
                                              const char* refused) {
  for (TIndex* index : indexes) {
    if (!index->FLock()) {
      Release();
      throw Exception(refused);
    }
    held_.push_back(index);
  }
}

void TXBSmartDBF::IndexWriteLocks::Release() {
  for (TIndex* index : held_) index->FUnLock();
  held_.clear();
}

std::vector<TXBSmartDBF::KeyChange> TXBSmartDBF::KeyChanges(uint8_t* rec, uint8_t* stored,
                                                            uint32_t n) {
  std::vector<KeyChange> changes;
  // Whether the index's FOR condition takes a record.
  auto in_for = [this](TIndex* index, uint8_t* record) {
    if (!index->IsForIndex()) return false;
    reads_.set_probe(record);
    Finally unprobe([this] { reads_.set_probe(nullptr); });
    return index->EvaluteFor();
  };
  for (TIndex* index : AllIndexes()) {
    KeyChange c{index, EvaluateKeyOn(index, rec), false};
    if (stored != nullptr) {
      // The keys the index holds for the record are those of the record as
      // stored now (another process may have changed it since this one
      // read it); a changed FOR result re-keys the record as a changed key
      // does.
      c.in_for = in_for(index, rec);
      index->old_key = EvaluateKeyOn(index, stored);
      index->old_for = in_for(index, stored);
      index->old_recno = n;
      if (c.key == index->old_key && c.in_for == index->old_for) continue;
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

void TXBSmartDBF::ApplyKeyChanges(const std::vector<KeyChange>& changes, uint32_t n, bool append) {
  const bool bracket = (access_mode_.GetAccessMode() & 0x30) == 0;
  size_t done = 0;
  // The index being changed took the new key, and its flush failed.
  bool unflushed = false;
  try {
    for (const KeyChange& c : changes) {
      if (bracket) c.index->StartUpdate(true);
      if (!append) c.index->DeleteKey(c.index->old_key, c.index->old_recno);
      c.index->AddKey(c.key, n);
      unflushed = true;
      if (bracket) c.index->Flush();
      unflushed = false;
      ++done;
    }
  } catch (...) {
    // The index that failed is reported damaged or unwritable as it is; the
    // ones already changed take their old keys back, as does one that took
    // the new key but could not write it (its pages stay in its cache, for
    // its next flush to write).
    bool all_back = true;
    for (size_t i = 0; i < done + (unflushed ? 1 : 0); ++i)
      all_back = TakeBackKey(changes[i], n, append) && all_back;
    if (all_back) throw;
    // An index that had to write a page to make room and was refused kept
    // the change: it files the record under a key the table does not hold.
    RethrowAdvising(kKeyChangeLeftBehind);
  }
  if (append) return;
  for (const KeyChange& c : changes) {
    c.index->old_key = c.key;
    c.index->old_for = c.in_for;
    c.index->old_recno = n;
  }
}

// Where the table shows a written record: an active unique or FOR index may
// file it under another record or not at all.
void TXBSmartDBF::FindAfterKeyChanges(const std::vector<KeyChange>& changes, uint32_t n,
                                      uint32_t& show, bool& go_first) {
  if (fast_post_) return;
  for (const KeyChange& c : changes) {
    TIndex* index = c.index;
    if (index != ActiveIndex() || !(index->IsUniqueIndex() || index->IsForIndex())) continue;
    uint32_t found = index->FindKey(c.key, true, false, 0);
    if (found == 0)
      go_first = true;
    else if (found != n)
      show = found;
  }
}

// --- edit ----------------------------------------------------------------------------

void TXBSmartDBF::InternalEdit() {
  lobs_saved_in_edit_.clear();
  if (indexes_ == nullptr) return;
  uint8_t* rec = GetActiveRecBuf();
  for (int i = 0; i < indexes_->Count(); ++i) {
    TIndex* index = indexes_->Items(i);
    index->EvaluteKey(index->old_key);
    index->old_for = index->IsForIndex() && index->EvaluteFor();
    index->old_recno = rec != nullptr ? BufRecNo(rec) : 0;
  }
}

void TXBSmartDBF::InternalCancel() {
  staged_lobs_.clear();
  lobs_saved_in_edit_.clear();
}

void TXBSmartDBF::InternalPost() {
  CheckActive();
  if (State() == dsInsert) {
    InternalAddRecord(ActiveBuffer(), true);
    return;
  }
  uint8_t* rec = RecordBytes(ActiveBuffer());
  OpenBuffer(rec);
  uint32_t n = BufRecNo(rec);
  int64_t position = dbf_stream_->Seek(0, 1);
  if (!LockRecord(n, false)) throw Exception("TXBSmartDBF.InternalPost: Can not lock DBF record.");
  Finally unlock([this, n, position] {
    UnlockRecord(n);
    dbf_stream_->Seek(position, 0);
  });

  TakeStoredLobReferences(rec, n);
  // The record as edited (its memo references are those of the stored
  // values until the new ones are written).
  const std::vector<uint8_t> edited(rec, rec + record_size_);
  auto back_to_edited = [&] {
    std::memcpy(rec, edited.data(), record_size_);
    lob_blocks_to_free_.clear();
  };
  WriteStagedLobValues(rec);
  // The record as the file holds it now: the keys to change are its keys,
  // and it is put back when a key cannot be changed.
  std::vector<uint8_t> stored;
  std::vector<KeyChange> changes;
  std::optional<IndexWriteLocks> index_locks;
  try {
    if (indexes_ != nullptr && indexes_->Count() > 0) {
      stored.resize(record_size_);
      if (!io_.ReadRecord(n, stored.data())) stored.assign(rec, rec + record_size_);
      // (Under the record lock nobody else changes it.)
      changes = KeyChanges(rec, stored.data(), n);
    }
    index_locks.emplace(IndexesOf(changes),
                        "TDBFDataSet.InternalPost: Can not Delete/add key to index file "
                        "(FLock is false).");
  } catch (...) {
    back_to_edited();  // (the new memo values stay unused until the next Pack)
    throw;
  }
  io_.WriteRecord(n, rec, RegistryBytes(write_buffer_));
  try {
    ApplyKeyChanges(changes, n, false);
  } catch (...) {
    bool put_back = true;
    try {
      if (!changes.empty()) io_.WriteRecord(n, stored.data(), RegistryBytes(write_buffer_));
    } catch (...) {
      put_back = false;
    }
    // The new memo values stay unused (until the next Pack) where the
    // record is put back; else the file's record refers to them. The
    // blocks of the values it referred to before are not given up either
    // way.
    back_to_edited();
    int32_t slot = CacheIndexOf(n);
    if (!put_back) {
      // The file keeps the edited record (or what of it the refused write
      // left) while the indexes took its key changes back: the cache shows
      // the record as the file holds it, or, where it cannot be read, lets
      // the next move read the file.
      if (slot >= 0) {
        bool read = false;
        try {
          read = io_.ReadSingle(n, cache_.slot(slot));
        } catch (...) {
        }
        if (read) {
          cache_.MarkClear(slot);
        } else {
          cache_.SetEmpty();
          CursorPosChanged();
        }
      }
      RethrowAdvising(kEditLeftInTheFile);
    }
    if (slot >= 0 && !changes.empty()) {
      std::memcpy(cache_.slot(slot), stored.data(), record_size_);
      cache_.MarkClear(slot);
    }
    throw;
  }
  int32_t slot = CacheIndexOf(n);
  if (slot >= 0) {
    std::memcpy(cache_.slot(slot), rec, record_size_);
    cache_.MarkClear(slot);
  }
  FinishStagedLobValues();
  index_locks.reset();

  PlaceAfterWrite([&] {
    bool go_first = false;
    uint32_t show = n;
    FindAfterKeyChanges(changes, n, show, go_first);
    if (fast_post_) return;
    if (go_first) {
      InternalFirst();
      return;
    }
    if (show != n) FillCacheAt(show);
    ResyncToVisibleRecord(show);
  });
}

// Where others write the table, the record edited here may have been read
// before another process changed its memo values: the references it holds
// may name blocks given up since, which a dBase IV memo file hands to the
// next value of any record. Under the record lock the references come from
// the record as the file holds it, so the post gives up the blocks of the
// stored values and writes no reference to blocks the record no longer owns.
// A value SaveLobStream wrote during this edit keeps the reference the save
// put into the record: those blocks are the record's own.
void TXBSmartDBF::TakeStoredLobReferences(uint8_t* rec, uint32_t n) {
  if (LobFile() == nullptr || !LobFile()->IsOpen()) return;
  std::vector<uint8_t> fresh;
  if (!ReadWhereShared(n, fresh)) return;
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TXBDBFFieldDef& def = field_defs_->Items(i);
    if (!LivesInMemoFile(def.Getfield_type(), def.Getextend_type(), lob_version_)) continue;
    if (lobs_saved_in_edit_.count(&def) != 0) continue;
    std::memcpy(rec + def.GetOffset(), fresh.data() + def.GetOffset(), def.RecordWidth);
  }
}

bool TXBSmartDBF::ReadWhereShared(uint32_t n, std::vector<uint8_t>& into) {
  if (CacheTrusted()) return false;
  into.resize(record_size_);
  return io_.ReadSingle(n, into.data());
}

std::vector<TIndex*> TXBSmartDBF::IndexesOf(const std::vector<KeyChange>& changes) {
  std::vector<TIndex*> indexes;
  for (const KeyChange& c : changes) indexes.push_back(c.index);
  return indexes;
}

void TXBSmartDBF::InternalRefresh() {
  // Only the number of the record shown: a record a walk read in part must
  // not fetch its other bytes from a file that Pack has replaced since.
  SealRef seal;
  uint8_t* rec = ActiveRecord(seal);
  uint32_t n = rec != nullptr ? BufRecNo(rec) : 0;
  if (n != 0)
    FillCacheAt(n);
  else
    InternalFirst();
}

// --- deleted flag ------------------------------------------------------------------------

void TXBSmartDBF::InternalDelete() { WriteDeletedFlag(true); }

void TXBSmartDBF::WriteDeletedFlag(bool deleted) {
  CheckActive();
  uint8_t* rec = GetActiveRecBuf();
  if (rec == nullptr) return;
  uint32_t n = BufRecNo(rec);
  if (n == 0) return;
  int64_t position = dbf_stream_->Seek(0, 1);
  if (!LockRecord(n, false)) throw Exception("TXBSmartDBF.InternalPost: Can not lock DBF record.");
  {
    Finally unlock([this, n, position] {
      UnlockRecord(n);
      dbf_stream_->Seek(position, 0);
    });
    // The flag changes in memory only once the record is ours to write.
    uint8_t old_flag = rec[0];
    rec[0] = deleted ? '*' : ' ';
    // Where others write the table, the record read here may be older than
    // the file's: the flag goes into the record as the file holds it under
    // the lock, so another process's write since (its key, its memo
    // references) stays. A record in browse state takes the file's values.
    const uint8_t* written = rec;
    std::vector<uint8_t> fresh;
    if (ReadWhereShared(n, fresh)) {
      fresh[0] = rec[0];
      written = fresh.data();
    }
    try {
      io_.WriteRecord(n, written, RegistryBytes(write_buffer_));
    } catch (...) {
      rec[0] = old_flag;
      throw;
    }
    if (written != rec && State() != dsEdit && State() != dsInsert)
      std::memcpy(rec, written, record_size_);
    int32_t slot = CacheIndexOf(n);
    if (slot >= 0) {
      std::memcpy(cache_.slot(slot), written, record_size_);
      cache_.MarkClear(slot);
    }
  }
  if (fast_post_) return;
  PlaceAfterWrite([&] { ResyncToVisibleRecord(n); });
  SetModified(true);
  DataEvent(deRecordChange, 0);
}

// A nested table's image becomes the value of its data-set field. The value
// is written first and the record that refers to it after; the blocks of the
// old value are given back only once the record is written.
void TXBSmartDBF::SaveNestedStream(TField* field, const xb::MemoryStream& image,
                                   bool over_old_place) {
  CheckActive();
  TXBDBFFieldDef* def = FieldDefOf(field);
  if (def == nullptr || !ExtendedTypeOf(def->Getextend_type()).nested ||
      def->Getfield_type() != 'E')
    throw Exception("TXBSmartDBF: Nested stream create error!");
  xb::MemoFile* memo = LobFile();
  if (memo == nullptr || !memo->IsOpen())
    throw Exception("TXBSmartDBF.SaveLobStream: Lob file is not open!");
  const std::vector<char>& bytes = image.Bytes();
  if (State() == dsEdit || State() == dsInsert) {
    StageLobValue(field, std::string(bytes.begin(), bytes.end()));
    return;
  }
  uint8_t* rec = GetActiveRecBuf();
  const uint32_t n = rec != nullptr ? BufRecNo(rec) : 0;
  if (n == 0) throw Exception("TXBSmartDBF: Lob stream save error!");
  std::vector<uint32_t> to_free;
  // The record as the file held it before the save.
  std::vector<uint8_t> previous(rec, rec + record_size_);
  bool written = false;
  {
    int64_t position = dbf_stream_->Seek(0, 1);
    if (!LockRecord(n, false))
      throw Exception("TXBSmartDBF.InternalPost: Can not lock DBF record.");
    Finally unlock([this, n, position] {
      UnlockRecord(n);
      dbf_stream_->Seek(position, 0);
    });
    // Where others write the table, the record read here may be older than
    // the file's: the save starts from the record as the file holds it under
    // the lock, so another process's write since (its key, its memo
    // references) stays, and the value replaced, written over or freed, is
    // the one the file's record refers to, not blocks it gave up since.
    std::vector<uint8_t> fresh;
    if (ReadWhereShared(n, fresh)) previous.swap(fresh);
    // The record changes in memory only once both writes are done.
    std::vector<uint8_t> updated = previous;
    std::span<uint8_t> ref(updated.data() + def->GetOffset(), def->RecordWidth);
    std::span<const char> data(bytes.data(), bytes.size());
    to_free = over_old_place ? memo->SaveNestedTable(MemoKindOf(def), ref, data)
                             : memo->SaveLobStream(MemoKindOf(def), ref, data);
    // A value stored over its old place keeps its reference: the record as
    // stored already refers to it.
    if (updated != previous) {
      io_.WriteRecord(n, updated.data(), RegistryBytes(write_buffer_));
      written = true;
    }
    // The record shown takes the file's values.
    if (std::memcmp(updated.data(), rec, record_size_) != 0) {
      std::memcpy(rec, updated.data(), record_size_);
      int32_t slot = CacheIndexOf(n);
      if (slot >= 0) {
        std::memcpy(cache_.slot(slot), rec, record_size_);
        cache_.MarkClear(slot);
      }
    }
  }
  // (A nested table only notes the blocks here and gives them back once its
  // image with this record is stored.)
  ReleaseLobBlocks(std::move(to_free));
  if (written) {
    try {
      WrittenOutsidePost();
    } catch (...) {
      // Where this table is kept refused its new image: the record refers to
      // the value that is still stored there.
      io_.WriteRecord(n, previous.data(), RegistryBytes(write_buffer_));
      std::memcpy(rec, previous.data(), record_size_);
      int32_t slot = CacheIndexOf(n);
      if (slot >= 0) {
        std::memcpy(cache_.slot(slot), rec, record_size_);
        cache_.MarkClear(slot);
      }
      throw;
    }
  }
}

TXBSmartDBF::ImageState TXBSmartDBF::SaveImageState() {
  ImageState state;
  state.bytes = dbf_stream_->InnerStream().Bytes();
  std::memcpy(state.header, dbf_header_, sizeof state.header);
  return state;
}

void TXBSmartDBF::RestoreImageState(ImageState& state) {
  dbf_stream_->InnerStream().Bytes().swap(state.bytes);
  std::memcpy(dbf_header_, state.header, sizeof state.header);
  io_.Invalidate();
  cache_.SetEmpty();
  // A record being appended has no number until it is stored.
  if (State() == dsInsert) SetBufRecNo(RecordBytes(ActiveBuffer()), 0);
}

// --- truncation ---------------------------------------------------------------------------

void TXBSmartDBF::Truncate() {
  CheckActive();
  if (!LockHeader()) throw Exception("TXBSmartDBF.Truncate: Can not lock DBF header.");
  {
    Finally unlock([this] { UnlockHeader(); });
    // Another open would keep records and memo blocks past the cut.
    BeginSoleUse("TXBSmartDBF.Truncate");
    Finally sole([this] { EndSoleUse(); });
    // A table kept in memory can take the cut back when it cannot be stored
    // where the image is kept.
    std::optional<ImageState> before;
    if (storage_type_ == pstInnerStream) before = SaveImageState();
    io_.Invalidate();
    StoreLE32(dbf_header_ + 4, 0);
    WriteHeaderBytes();
    if (dbf_stream_->Seek(header_size_, 0) != int64_t(header_size_) || !dbf_stream_->SetEndOfFile())
      xb::ThrowWriteError();
    if (memo_) memo_->EmptyLobFile(dbf_header_[0]);
    try {
      WrittenOutsidePost();
    } catch (...) {
      if (before) RestoreImageState(*before);
      throw;
    }
    ReindexAll();
  }
  First();
}

void TXBSmartDBF::ReindexAll() {
  if (indexes_ == nullptr) return;
  for (int i = 0; i < indexes_->Count(); ++i) indexes_->Items(i)->Reindex();
}
