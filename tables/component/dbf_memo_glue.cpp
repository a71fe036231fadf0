// Memo values of the table: the memo file opened, created, cut and replaced
// with the table, blob streams for the data-access layer, and the write of
// changed values as a step of the post.
//
// A changed value lives in memory (staged per field) until the record is
// posted: the post writes each staged value to the memo file under the memo
// lock, puts the new reference into the record, writes the record, and only
// then frees the dBase IV blocks of the old value. A value that cannot be
// written makes the post fail; cancelling the edit drops the staged values.
#include <cstring>

#include "platform/sys/exceptions.h"
#include "tables/component/dbf_dataset.h"

namespace {

// The data-access layer's view of a memo value: a blob stream over the
// value's memory stream. Closing it hands a changed value to the table.
class TableBlobStream : public TBlobStream {
 public:
  TableBlobStream(TBlobField* field, TBlobStreamMode mode, std::unique_ptr<TXBDBTStream> value)
      : TBlobStream(field, mode), value_(std::move(value)) {}
  int64_t Read(void* buffer, int64_t count) override { return value_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return value_->Write(buffer, count); }
  int64_t Seek(int64_t offset, int origin) override { return value_->Seek(offset, origin); }
  int64_t GetSize() override { return value_->GetSize(); }
  void SetSize(int64_t size) override { value_->SetSize(size); }

 private:
  std::unique_ptr<TXBDBTStream> value_;
};

}  // namespace

xb::MemoField TXBSmartDBF::MemoKindOf(TXBDBFFieldDef* def) {
  xb::MemoField kind;
  kind.field_type = def->Getfield_type();
  kind.extend_type = def->Getextend_type();
  kind.binary_column = def->FieldFlag().GetBinaryColumn();
  return kind;
}

void TXBSmartDBF::ConfigureMemo() {
  memo_->Configure(storage_type_, access_mode_.GetAccessMode(), lob_outer_stream_);
  memo_->SetTableFileName(dbf_file_name_);
  memo_->SetLobVersion(lob_version_);
  memo_->SetCrypt(GetCrypt());
  memo_->SetLocker(lob_locker_.get());
  memo_->SetLobBlockSize(lob_block_size_);
  if (oem_)
    memo_->Translate = [](char* data, size_t size, bool to_oem) {
      ::TranslateBuff(data, data, int(size), to_oem, true);
    };
  else
    memo_->Translate = nullptr;
}

void TXBSmartDBF::CreateLobStream() {
  if (!memo_) memo_ = std::make_unique<xb::MemoFile>();
  ConfigureMemo();
}

void TXBSmartDBF::CreateLobFile(uint8_t version_byte, bool has_memo) {
  CreateLobStream();
  memo_->CreateLobFile(version_byte, has_memo);
}

void TXBSmartDBF::OpenLobFile(uint8_t version_byte) {
  CreateLobStream();
  memo_->OpenLobFile(version_byte);
  if (memo_->IsOpen()) lob_block_size_ = memo_->GetLobBlockSize();
}

bool TXBSmartDBF::CloseLobFile() { return memo_ == nullptr || memo_->CloseLobFile(); }

void TXBSmartDBF::FreeLobStream() {
  if (memo_) memo_->FreeStream();
}

void TXBSmartDBF::WriteLobHeader(uint8_t version_byte, TProxyStream* stream) {
  if (memo_ && stream != nullptr) memo_->WriteLobHeader(version_byte, *stream);
}

TProxyStream* TXBSmartDBF::LobStream() { return memo_ ? memo_->Stream() : nullptr; }

void TXBSmartDBF::PackLobHandlerCreate() {
  if (memo_) memo_->PackLobHandlerCreate();
}

void TXBSmartDBF::PackLobHandlerOpen(const std::string& tmp_name) {
  if (memo_) memo_->PackLobHandlerOpen(tmp_name);
}

void TXBSmartDBF::PackLobHandlerClose(const std::string& memo_name, const std::string& tmp_name) {
  if (memo_ && !tmp_name.empty()) memo_->PackLobHandlerClose(memo_name, tmp_name);
}

void TXBSmartDBF::PackLobHandlerFree() {
  if (memo_) memo_->PackLobHandlerFree();
}

TProxyStream* TXBSmartDBF::PackLobTargetStream() {
  return memo_ ? memo_->PackLobTargetStream() : nullptr;
}

TProxyStream* TXBSmartDBF::PackLobSourceStream() {
  return memo_ ? memo_->PackLobSourceStream() : nullptr;
}

void TXBSmartDBF::StageLobValue(TField* field, std::string bytes) {
  staged_lobs_[field] = std::move(bytes);
}

std::unique_ptr<TBlobStream> TXBSmartDBF::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  TXBDBFFieldDef* def = FieldDefOf(field);
  uint8_t* rec = GetActiveRecBuf();
  auto* blob = dynamic_cast<TBlobField*>(field);
  std::unique_ptr<TXBDBTStream> stream;
  xb::MemoFile* memo = LobFile();
  if (def == nullptr || rec == nullptr || memo == nullptr) {
    stream = std::make_unique<TXBDBTStream>(this, field);
    if (mode == bmWrite) stream->SetModified(true);
  } else if (stream) {
  } else if (auto staged = staged_lobs_.find(field);
             staged != staged_lobs_.end() && mode != bmWrite) {
    // A value changed in this edit reads back as changed.
    stream = std::make_unique<TXBDBTStream>(this, field);
    stream->xb::MemoryStream::Write(staged->second.data(), int64_t(staged->second.size()));
    stream->Seek(0, 0);
    stream->SetModified(false);
  } else {
    std::span<const uint8_t> ref(rec + def->GetOffset(), def->RecordWidth);
    stream = memo->CreateBlobStream(this, field, MemoKindOf(def), ref, mode == bmWrite);
  }
  // A stream that was written hands its bytes to the post when it is closed.
  stream->OnRelease = [this](TXBDBTStream& s) {
    const auto& bytes = s.Bytes();
    StageLobValue(s.Field(), std::string(bytes.begin(), bytes.end()));
  };
  return std::make_unique<TableBlobStream>(blob, mode, std::move(stream));
}

bool TXBSmartDBF::ReadNestedStream(TField* field, xb::Stream& dest) {
  TXBDBFFieldDef* def = FieldDefOf(field);
  if (def == nullptr || !ExtendedTypeOf(def->Getextend_type()).nested ||
      def->Getfield_type() != 'E')
    throw Exception("TXBSmartDBF: Nested stream create error!");
  if (auto staged = staged_lobs_.find(field); staged != staged_lobs_.end()) {
    // An image waiting for this table's post is the current value.
    const std::string& bytes = staged->second;
    if (bytes.empty()) return false;
    dest.SetSize(0);
    dest.Seek(0, 0);
    if (dest.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
      xb::ThrowWriteError();
    dest.Seek(0, 0);
    return true;
  }
  uint8_t* rec = GetActiveRecBuf();
  xb::MemoFile* memo = LobFile();
  if (rec == nullptr || BufRecNo(rec) == 0 || memo == nullptr) return false;
  return memo->ReadNestedStream(
      MemoKindOf(def), std::span<const uint8_t>(rec + def->GetOffset(), def->RecordWidth), dest);
}

void TXBSmartDBF::SaveLobStream(TXBDBTStream* stream, TField* field) {
  TXBDBFFieldDef* def = FieldDefOf(field);
  uint8_t* rec = GetActiveRecBuf();
  xb::MemoFile* memo = LobFile();
  if (def == nullptr || rec == nullptr || memo == nullptr) return;
  const auto& bytes = stream->Bytes();
  std::span<uint8_t> ref(rec + def->GetOffset(), def->RecordWidth);
  auto blocks =
      memo->SaveLobStream(MemoKindOf(def), ref, std::span<const char>(bytes.data(), bytes.size()));
  lob_blocks_to_free_.insert(lob_blocks_to_free_.end(), blocks.begin(), blocks.end());
  if (State() == dsEdit) lobs_saved_in_edit_.insert(def);
}

// First half of a post: every staged value goes to the memo file; the record gets the
// new references.
void TXBSmartDBF::WriteStagedLobValues(uint8_t* record) {
  lob_blocks_to_free_.clear();
  if (staged_lobs_.empty()) return;
  xb::MemoFile* memo = LobFile();
  if (memo == nullptr || !memo->IsOpen()) throw Exception("TXBSmartDBF: Lob stream save error!");
  for (auto& [field, bytes] : staged_lobs_) {
    TXBDBFFieldDef* def = FieldDefOf(field);
    if (def == nullptr) continue;
    std::span<uint8_t> ref(record + def->GetOffset(), def->RecordWidth);
    auto blocks = memo->SaveLobStream(MemoKindOf(def), ref,
                                      std::span<const char>(bytes.data(), bytes.size()));
    lob_blocks_to_free_.insert(lob_blocks_to_free_.end(), blocks.begin(), blocks.end());
  }
}

// Second half of a post, after the record is written: the old values' blocks go back to
// the free list, and the staged values are done.
void TXBSmartDBF::FinishStagedLobValues() {
  staged_lobs_.clear();
  lobs_saved_in_edit_.clear();
  for (TField* field : Fields())
    if (field->IsBlob()) static_cast<TBlobField*>(field)->SetModified(false);
  if (lob_blocks_to_free_.empty()) return;
  std::vector<uint32_t> blocks;
  blocks.swap(lob_blocks_to_free_);
  ReleaseLobBlocks(std::move(blocks));
}

void TXBSmartDBF::ReleaseLobBlocks(std::vector<uint32_t> blocks) {
  xb::MemoFile* memo = LobFile();
  if (blocks.empty() || memo == nullptr) return;
  // A free list that cannot take the old blocks only leaves them unused until
  // the next Pack, which rebuilds the memo file.
  try {
    memo->FreeBlocks(blocks);
  } catch (const Exception&) {
  }
}
