// Pack: removes deleted records for good and rebuilds the memo file with the
// values of the kept records only.
//
// Nothing is changed in place. The packed table and memo file are written to
// temporary files ("XBT...") in the table's own folder and put in place by
// whole-file replacements (platform/sys/file_replacement.h): both are flushed
// to the disk first, then the memo file is renamed over the old one and the
// table file over the old table. Should the table's rename fail, the old memo
// file is put back (it got a second name first); where it can't be, the old
// table must not be used beside the packed memo file: the table is closed and
// the message names the file kept to make it whole again (the old memo file,
// or without one the packed table). A failure before that point deletes the
// temporary files and leaves the table as it was. Tables kept in memory or in
// a caller's stream get their packed image copied over once it is complete;
// should a stream refuse it, the streams get their old bytes back, and where
// they can't, the table is closed as well.
//
// Pack runs only as the table's sole user (BeginSoleUse): an open elsewhere
// would go on reading and writing the old files and lose what it writes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"
#include "platform/sys/scope_exit.h"
#include "tables/component/dbf_dataset.h"
#include "tables/format/dbf_pack.h"
#include "tables/format/dbf_util.h"

namespace {

using xb::Finally;

std::string FolderOf(const std::string& path) {
  std::filesystem::path p(path);
  std::string folder = p.parent_path().string();
  return folder.empty() ? "." : folder;
}

// The temporary file of one of the pack's replacements, raised in the
// pack's own words.
std::unique_ptr<xb::ReplacementFile> PackTarget(const std::string& target) {
  try {
    return std::make_unique<xb::ReplacementFile>(target);
  } catch (const xb::FileReplaceError& e) {
    throw Exception("TXBSmartDBF.Pack: Can not create a temporary file for \"" + target +
                    "\": " + e.reason());
  }
}

// A pack that left the table's files apart (the memo file replaced, the
// table not): the table is closed before the failure goes on.
class FilesLeftApart : public Exception {
 public:
  using Exception::Exception;
};

// Raises FilesLeftApart with the message of the exception being handled
// and `what_now` after it.
[[noreturn]] void ThrowFilesLeftApart(const char* what_now) {
  std::string failure = "TXBSmartDBF.Pack: Can not store the packed table.";
  try {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  throw FilesLeftApart(failure + what_now);
}

// The whole content of a stream; false when it can't be read.
bool ReadImage(TProxyStream& stream, std::vector<char>& image) {
  const int64_t size = stream.GetSize();
  if (size < 0) return false;
  image.assign(size_t(size), 0);
  return size == 0 || xb::ReadAt(stream, 0, image.data(), size) == size;
}

// Gives a stream `image` as its whole content (a stream that holds just that
// is left alone); false when the stream refuses.
bool PutImageBack(TProxyStream& stream, const std::vector<char>& image) {
  try {
    std::vector<char> now;
    if (ReadImage(stream, now) && now == image) return true;
    xb::WriteAt(stream, 0, image.data(), int64_t(image.size()));
    return stream.SetEndOfFile();
  } catch (...) {
    return false;
  }
}

}  // namespace

void TXBSmartDBF::Pack(bool use_table_folder) {
  (void)use_table_folder;  // the temporary files always go beside the table
  CheckActive();
  CheckBrowseMode();
  if (!LockHeader()) throw Exception("TXBSmartDBF.Pack: Can not lock DBF header.");
  try {
    Finally unlock([this] { UnlockHeader(); });
    // The new files replace the old ones by rename: another open would go on
    // writing into the old ones and lose what it writes.
    BeginSoleUse("TXBSmartDBF.Pack");
    Finally sole([this] { EndSoleUse(); });
    PackLocked();
  } catch (const FilesLeftApart&) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
  Refresh();
}

void TXBSmartDBF::PackLocked() {
  const bool file_storage = storage_type_ == pstFile;
  const std::string folder = file_storage ? FolderOf(dbf_file_name_) : kSystemTmpPath;
  const bool has_memo = memo_ && memo_->IsOpen();

  // The new table image.
  auto target = std::make_unique<TProxyStream>();
  std::unique_ptr<xb::ReplacementFile> new_table;
  std::string tmp_dbf;
  if (file_storage) {
    new_table = PackTarget(dbf_file_name_);
    tmp_dbf = new_table->name();
    target->SetFileName(tmp_dbf);
    target->SetProxyStreamType(pstFile);
  } else {
    target->SetProxyStreamType(pstInnerStream);
  }
  Finally close_target([&] {
    if (target) target->Close();
  });
  if (target->CreateProxyStream() < 0 || !target->IsOpen())
    throw Exception("TXBSmartDBF.Pack: Can not create file \"" + tmp_dbf + "\"");

  // The new memo file.
  std::unique_ptr<xb::ReplacementFile> new_memo;
  std::string tmp_memo;
  std::string memo_name;
  if (has_memo) {
    memo_name = memo_->LobFileName(dbf_header_[0]);
    PackLobHandlerCreate();
    if (file_storage) {
      new_memo = PackTarget(memo_name);
      tmp_memo = new_memo->name();
    } else {
      tmp_memo = GetTmpFileName(folder);
    }
    PackLobHandlerOpen(tmp_memo);
  }
  Finally free_memo([&] {
    if (has_memo) PackLobHandlerFree();
  });

  std::vector<TXBDBFFieldDef*> lob_defs;
  if (has_memo)
    for (int i = 0; i < field_defs_->Count(); ++i)
      if (LivesInMemoFile(field_defs_->Items(i).Getfield_type(),
                          field_defs_->Items(i).Getextend_type(), lob_version_))
        lob_defs.push_back(&field_defs_->Items(i));

  std::vector<TIndex*> indexes;
  if (indexes_ != nullptr)
    for (int i = 0; i < indexes_->Count(); ++i) indexes.push_back(indexes_->Items(i));
  for (TIndex* index : indexes) index->BeginRebuild();
  bool placed = false;
  Finally end_rebuild([&] {
    reads_.set_probe(nullptr);
    if (!placed) {
      // The pack failed while the old table was still in place: the
      // indexes, already cleared for the packed one, are built again from
      // the table as it stays. Should that fail too, the indexes are left
      // for Reindex, and their check reports them damaged.
      try {
        if (!indexes.empty()) RebuildIndexesFromTable(indexes);
      } catch (...) {
      }
      for (TIndex* index : indexes) {
        try {
          index->EndRebuild();
        } catch (...) {
        }
      }
    }
    reads_.set_probe(nullptr);
    packing_ = false;
  });
  packing_ = true;

  // BufferSize may have changed since the open; the work area is as large
  // as it was then.
  uint32_t per_block =
      std::min(uint32_t(std::max(buffer_size_, 0)), block_buffer_.size()) / record_size_;
  if (per_block < 1) throw Exception("TXBSmartDBF.Pack: Record size too large");

  xb::PackCallbacks callbacks;
  callbacks.before_write = pack_write_hook;
  callbacks.keep = [&](uint8_t* rec, uint32_t, uint32_t new_n) {
    reads_.set_probe(rec);
    Finally unprobe([this] { reads_.set_probe(nullptr); });
    for (TXBDBFFieldDef* def : lob_defs)
      memo_->PackCopyValue(MemoKindOf(def),
                           std::span<uint8_t>(rec + def->GetOffset(), def->RecordWidth));
    for (TIndex* index : indexes) index->RebuildAddCurrent(new_n);
  };
  uint32_t kept = xb::PackRecords(io_, *target, RegistryBytes(block_buffer_), per_block, callbacks);

  // Everything is written; now the new files take the old ones' places. The
  // table file is flushed (and given the old one's group, ACL and
  // permissions) before anything is renamed.
  if (file_storage) {
    if (pack_write_hook) pack_write_hook();
    try {
      new_table->Flush();
    } catch (const xb::FileReplaceError& e) {
      errno = e.error();
      xb::ThrowWriteError();
    }
  }
  CommitPack(std::move(target), new_table.get(), memo_name, tmp_memo);
  placed = true;
  xb::StoreLE32(dbf_header_ + 4, kept);
  // The packed table is in place; its indexes are written out now, each of
  // them, and the first failure is the Pack's.
  reads_.set_probe(nullptr);
  std::exception_ptr failed;
  for (TIndex* index : indexes) {
    try {
      index->EndRebuild();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

void TXBSmartDBF::RebuildIndexesFromTable(const std::vector<TIndex*>& indexes) {
  for (TIndex* index : indexes) {
    index->EndRebuild();
    index->BeginRebuild();
  }
  Finally unprobe([this] { reads_.set_probe(nullptr); });
  std::vector<uint8_t> rec(record_size_);
  const uint32_t count = io_.RecordCount();
  for (uint32_t n = 1; n <= count; ++n) {
    if (!io_.ReadRecord(n, rec.data())) break;
    reads_.set_probe(rec.data());
    for (TIndex* index : indexes) index->RebuildAddCurrent(n);
  }
}

void TXBSmartDBF::CommitPack(std::unique_ptr<TProxyStream> target, xb::ReplacementFile* new_table,
                             const std::string& memo_name, const std::string& tmp_memo) {
  const bool file_storage = storage_type_ == pstFile;
  io_.Invalidate();
  if (!file_storage) {
    // Copy the complete image over the stream that holds the table.
    int64_t size = target->GetSize();
    std::vector<char> bytes(size_t(std::max<int64_t>(size, 0)));
    if (xb::ReadAt(*target, 0, bytes.data(), size) != size)
      throw Exception("TXBSmartDBF.Pack: Can not read packed table.");
    if (!tmp_memo.empty()) {
      // The memo stream takes the packed memo file before the table's stream
      // takes the packed table. Should either refuse its new bytes (a
      // caller's stream may), both get their old bytes back; where they
      // can't, the old table must not be used beside the packed memo, whose
      // values lie where the packed records put them: the table is closed.
      std::vector<char> old_table, old_memo;
      TProxyStream* lob = LobStream();
      if (lob == nullptr || !ReadImage(*dbf_stream_, old_table) || !ReadImage(*lob, old_memo))
        throw Exception("TXBSmartDBF.Pack: Can not read the table's streams.");
      try {
        PackLobHandlerClose(memo_name, tmp_memo);
        xb::WriteAt(*dbf_stream_, 0, bytes.data(), size);
        if (!dbf_stream_->SetEndOfFile()) xb::ThrowWriteError();
      } catch (...) {
        if (PutImageBack(*dbf_stream_, old_table) && PutImageBack(*lob, old_memo)) {
          CloseLobFile();
          OpenLobFile(dbf_header_[0]);
          throw;
        }
        CloseLobFile();
        ThrowFilesLeftApart(
            " The table's stream and its memo stream could not be given their old bytes back, "
            "and may no longer go together. The table is closed.");
      }
      return;
    }
    // A table kept in memory takes the unpacked image back when it cannot
    // be stored where it is kept.
    std::optional<ImageState> before;
    if (storage_type_ == pstInnerStream) before = SaveImageState();
    // A caller's stream may refuse the packed table part way: it gets its
    // old bytes back, and where it can't, the table (half packed there) is
    // closed.
    std::vector<char> old_table;
    const bool callers_stream = storage_type_ == pstOuterStream;
    if (callers_stream && !ReadImage(*dbf_stream_, old_table))
      throw Exception("TXBSmartDBF.Pack: Can not read the table's stream.");
    try {
      xb::WriteAt(*dbf_stream_, 0, bytes.data(), size);
      if (!dbf_stream_->SetEndOfFile()) xb::ThrowWriteError();
    } catch (...) {
      if (!callers_stream || PutImageBack(*dbf_stream_, old_table)) throw;
      ThrowFilesLeftApart(
          " The table's stream could not be given its old bytes back and may hold the packed "
          "table in part. The table is closed.");
    }
    // Without a memo file of its own the memo side has the last word here:
    // a table kept inside another table's value is written back there.
    try {
      PackLobHandlerClose(std::string(), std::string());
    } catch (...) {
      if (before) RestoreImageState(*before);
      throw;
    }
    return;
  }

  // A second name for the old memo file, so it can come back if the table's
  // rename fails after the memo file was replaced. A memo file's name that
  // is a symbolic link is followed, as the replacement follows it: the
  // second name goes to the file it names, not to the link, which would
  // lead to the packed memo file once that is in place.
  const std::string& tmp_dbf = new_table->name();
  const std::string memo_file = tmp_memo.empty() ? std::string() : xb::ResolvedTarget(memo_name);
  std::string memo_backup;
  int link_error = 0;
  if (!tmp_memo.empty()) {
    memo_backup = tmp_dbf + ".memo";
    link_error = xb::LinkFile(memo_file, memo_backup);
    if (link_error != 0) memo_backup.clear();
  }
  Finally drop_backup([&] {
    if (!memo_backup.empty()) std::remove(memo_backup.c_str());
  });
  target->Close();
  // The new table file is opened, and claimed for this sole use, under its
  // temporary name: once renamed it is the table, and another process that
  // opens it must wait until the indexes are rebuilt and the sole use ends.
  auto reopened = std::make_unique<TProxyStream>();
  reopened->SetFileName(tmp_dbf);
  reopened->AccessMode().SetAccessMode(access_mode_.GetAccessMode());
  reopened->SetProxyStreamType(pstFile);
  if (reopened->Open() < 0 || !reopened->IsOpen())
    throw Exception("TXBSmartDBF.Pack: Can not open file \"" + tmp_dbf + "\"");
  if (sole_use_depth_ > 0 && !xb::ClaimSoleOpen(reopened->Handle(), access_mode_.GetAccessMode()))
    throw Exception("TXBSmartDBF.Pack: Can not claim file \"" + tmp_dbf + "\"");
  if (!tmp_memo.empty()) PackLobHandlerClose(memo_name, tmp_memo);
  try {
    new_table->Commit();
  } catch (const xb::FileReplaceError& e) {
    reopened.reset();
    std::string failure = "TXBSmartDBF.Pack: Can not rename file \"" + tmp_dbf + "\" to \"" +
                          dbf_file_name_ + "\": " + e.reason();
    if (tmp_memo.empty()) throw Exception(failure);
    const int back_error = memo_backup.empty() ? 0 : xb::RenameFile(memo_backup, memo_file);
    if (!memo_backup.empty() && back_error == 0) {
      memo_backup.clear();
      CloseLobFile();
      OpenLobFile(dbf_header_[0]);
      throw Exception(failure);
    }
    // The memo file holds the packed values, laid out for the packed records:
    // the old table's references would read other records' values there, and
    // a write could overwrite them. The memo file is left closed and Pack
    // closes the table; the files that go together are named for the user.
    failure += ". The memo file \"" + memo_name + "\" was already replaced by the packed one";
    if (!memo_backup.empty()) {
      // Its second name is all the old memo file has now: it stays.
      failure += " and the old one could not be renamed back (" + xb::ErrorText(back_error) +
                 "): the old memo file is kept as \"" + memo_backup +
                 "\" and must be renamed to \"" + memo_file + "\" before the table is used again.";
      memo_backup.clear();
    } else {
      // No copy of the old memo file is left: the packed table is the one
      // that goes with the memo file now.
      new_table->Keep();
      const bool indexed = indexes_ != nullptr && indexes_->Count() > 0;
      failure += " and no second name of the old one could be made (" + xb::ErrorText(link_error) +
                 "): the packed table is kept as \"" + tmp_dbf + "\" and must be renamed to \"" +
                 xb::ResolvedTarget(dbf_file_name_) + "\"" +
                 (indexed ? ", and the table's indexes rebuilt (Reindex)," : "") +
                 " before the table is used again.";
    }
    CloseLobFile();
    throw FilesLeftApart(failure + " The table is closed.");
  }
  reopened->SetFileName(dbf_file_name_);

  // The header lock moves with the table: take it on the new file before the
  // old descriptor (and its lock) goes.
  {
    std::lock_guard<std::recursive_mutex> guard(locks_.mutex());
    locks_.Reset();
    locks_.LockHeader(*reopened);
  }
  dbf_stream_->Close();
  dbf_stream_ = std::move(reopened);
  io_.Bind(dbf_stream_.get(), GetCrypt(), header_size_, record_size_);
}
