// TXBSmartDBF, the table component: a data set over one dBase table file and
// its memo file, and TXBDBFNTX, the same with an index collection and
// Clipper locking (the class of every table of the program).
//
// Record buffer of the component (one per buffer of the data set):
//
//   offset            width  content
//   0                 rs     the record in the clear, deleted flag first
//   rs                4      the physical record number (the bookmark); 0 new
//   rs + 4            1      state: 0 fetched from the file, 2 new record
//   rs + 5            1      bookmark flag: 0 current, 1 before first,
//                            2 after last, 3 inserted
//   rs + 6            calc   calculated and lookup fields
//   rs + 6 + calc     1 + b  seal: byte 1 while blocks of the record are still
//                            encrypted, then one bit a block of 8 bytes (b =
//                            ceil(rs / 64) bytes), set while that block is
//                            still encrypted
//
// With a cipher that can decrypt parts of a record, records come into the
// buffers as the file holds them and only the blocks a caller reads are
// decrypted: a field read decrypts the blocks of its field, a walk that reads
// the deleted flag only its first block. Whoever takes the record as a whole
// (GetActiveRecBuf, editing, writing) gets it decrypted whole.
//
// (rs = the record size of the header.) Records come from the file through a
// read cache of BufferSize bytes, decrypted there with their record number as
// the cipher's context; writes go under the byte-range locks of the lock
// protocol. The parts live in dbf_cursor.cpp (open, close, reading and
// navigation), dbf_write.cpp (append, post, delete flag, truncation),
// dbf_pack_table.cpp (Pack), dbf_filter.cpp (visibility, Locate, Lookup,
// master link) and dbf_memo_glue.cpp (memo values).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"
#include "tables/expr/expr_dataset.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_cache.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_file.h"
#include "tables/format/dbf_locking.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/field_defs.h"
#include "tables/format/field_values.h"
#include "tables/format/mem_mgr.h"
#include "tables/format/memo_file.h"
#include "tables/format/proxy_stream.h"
#include "tables/indexes/index.h"
#include "tables/indexes/index_defs.h"
#include "tables/indexes/index_host.h"

namespace xb {
class ReplacementFile;
}

class TXBSmartDBF;
class TXBDBTStream;
class TXBDBFExprParser;
namespace xb {
class ExprDataSetFields;
}  // namespace xb

// The table's link to a master data source.
class TXBDataLink : public TDataLink {
 public:
  explicit TXBDataLink(TXBSmartDBF* table) : table_(table) {}
  TXBSmartDBF* Table() const { return table_; }

 protected:
  void DataEvent(TDataEvent event, intptr_t info) override;
  void DataSetScrolled(int distance) override;

 private:
  TXBSmartDBF* table_;
};

class TXBSmartDBF : public TDataSet, public xb::IndexHost {
 public:
  TXBSmartDBF();
  ~TXBSmartDBF() override;

  // --- published properties --------------------------------------------
  const std::string& DBFFileName() const { return dbf_file_name_; }
  void SetDBFFileName(const std::string& name) { dbf_file_name_ = name; }
  TProxyStreamType StorageType() const { return storage_type_; }
  void SetStorageType(TProxyStreamType t) { storage_type_ = t; }
  // Table and memo streams of pstOuterStream storage (not owned).
  xb::Stream* OuterStream() const { return outer_stream_; }
  void SetOuterStream(xb::Stream* s) { outer_stream_ = s; }
  xb::Stream* LobOuterStream() const { return lob_outer_stream_; }
  void SetLobOuterStream(xb::Stream* s) { lob_outer_stream_ = s; }
  TLockEvent OnOuterStreamLock;
  TUnlockEvent OnOuterStreamUnlock;

  TAccessMode& AccessMode() { return access_mode_; }
  TXBDBFCrypt& Crypt() { return crypt_; }
  virtual TXBDBFCrypt* GetCrypt() { return &crypt_; }
  TXBDBFFieldDefs& DBFFieldDefs() { return *field_defs_; }
  void SetDBFFieldDefs(const TXBDBFFieldDefs& defs);
  TTableFlag& FoxTableFlag() { return fox_table_flag_; }

  int BufferSize() const { return buffer_size_; }
  void SetBufferSize(int v) { buffer_size_ = v; }
  int WaitBusyRes() const { return locks_.tries; }
  void SetWaitBusyRes(int v) { locks_.tries = v; }
  bool OEM() const { return oem_; }
  void SetOEM(bool v) {
    oem_ = v;
    UpdatePlainTable();
  }
  bool GetSetDeleted() const { return set_deleted_; }
  void SetSetDeleted(bool v);
  bool FastPostRecord() const { return fast_post_; }
  void SetFastPostRecord(bool v) { fast_post_ = v; }
  bool TrimInLocate() const { return trim_in_locate_; }
  void SetTrimInLocate(bool v) { trim_in_locate_ = v; }
  bool TrimCType() const { return trim_c_type_; }
  void SetTrimCType(bool v) { trim_c_type_ = v; }
  TLocateOptions LookupOptions() const { return lookup_options_; }
  void SetLookupOptions(TLocateOptions v) { lookup_options_ = v; }
  LockProtocolType LockProtocol() const { return locks_.protocol; }
  void SetLockProtocol(LockProtocolType v);
  LockProtocolType LobLockProtocol() const { return locks_.lob_protocol; }
  void SetLobLockProtocol(LockProtocolType v);
  xBaseVersion DbfVersion() const { return dbf_version_; }
  void SetDbfVersion(xBaseVersion v);
  xBaseVersion LobVersion() const { return lob_version_; }
  int LobBlockSize() const { return lob_block_size_; }
  void SetLobBlockSize(int v) { lob_block_size_ = (v / 128) * 128; }
  bool CreateNow() const { return create_now_; }
  void SetCreateNow(bool v);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& v);
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() override;

  // Cipher events, forwarded to the Crypt object.
  void SetOnEncrypt(TOnCrypt e) { crypt_.OnEncrypt = std::move(e); }
  void SetOnDecrypt(TOnCrypt e) { crypt_.OnDecrypt = std::move(e); }
  void SetOnCryptActivate(xb::CryptNotifyEvent e) { crypt_.OnActivateCrypt = std::move(e); }
  void SetOnCryptDeActivate(xb::CryptNotifyEvent e) { crypt_.OnDeactivateCrypt = std::move(e); }
  std::function<void(TXBSmartDBF*)> OnDBEval;  // published; nothing calls it

  // --- table operations ---------------------------------------------------
  void CreateTable();
  // Appends `count` records, the i-th with the fields `fill(i)` sets (as
  // between Append and Post). On a table file held exclusively the records
  // go to the file together in long writes, each followed by the header
  // with the count of the records written, instead of one write per record;
  // elsewhere each is appended on its own. A table with indexes gathers so
  // only the records written without the data set's steps (below) and only
  // where no index has a FOR condition: each record's keys are filed after
  // the write that took it to the file, together with those of the records
  // before it, in key order, once they take some megabytes and at the end
  // of the run (a `fill` that searches this table's indexes may not find
  // the run's records yet). The records appended before a failure stay,
  // with their keys; the failure is raised. A cipher
  // without events encrypts the records of a long write together as it is
  // written: `fill` must not activate the table's cipher anew (the run then
  // fails as a failed write does). Where nothing could see the data set's
  // steps around each append (no event handler of inserts, posts, cancels,
  // scrolls or of a filter in force, the controls disabled, no master, only
  // plain data fields that are neither required, blobs nor auto-increments,
  // the data set browsing),
  // every record but the last is filled in the record buffer and written
  // without them, the last through Append and Post: the bytes written and
  // the state the run leaves are the same.
  void AppendRun(size_t count, const std::function<void(size_t)>& fill);
  // Sets the character field `field` of the record being appended or edited
  // to the code-page bytes `text`, as SetAsString(text) sets it (at most the
  // field's width, cut at a zero byte, blanks after): for a plain field of a
  // table without OEM texts or null flags, whose field has no OnValidate and
  // is not read-only, the bytes go straight into the record (the field's
  // change notice still follows); otherwise through SetAsString.
  void SetTextBytes(TField* field, std::string_view text);
  // Removes every record whose deleted flag is not a blank. The packed table
  // and memo are built in temporary files in the table's folder and replace
  // the originals only when complete (the argument is kept for callers; the
  // temporary files never go elsewhere).
  void Pack(bool use_table_folder = false);
  void Truncate();
  void EmptyTable() { Truncate(); }
  void MarkDeleted() { WriteDeletedFlag(true); }
  virtual void WriteDeletedFlag(bool deleted);

  // --- locks ---------------------------------------------------------------
  // Sole use of the table file for work that replaces or cuts its files
  // (Pack, truncation, index rebuilds): raises "<who>: The table "<file>" is
  // open elsewhere; close it there first." while another open of the file
  // exists, in this process or another, and keeps later opens out until
  // EndSoleUse. Calls nest; tables kept in streams have nothing to claim.
  void BeginSoleUse(const std::string& who);
  void EndSoleUse();
  bool LockRecord(uint32_t n, bool reread);
  bool UnlockRecord(uint32_t n);
  bool LockHeader();
  bool UnlockHeader();
  bool LockLob(TProxyStream* stream);
  bool UnlockLob(TProxyStream* stream);
  const xb::TableLocks& LockState() const { return locks_; }

  // --- records ---------------------------------------------------------------
  // The record field access reads and writes, decrypted whole.
  uint8_t* GetActiveRecBuf();
  // The same record with at least bytes [from, to) decrypted.
  uint8_t* GetActiveRecBufFor(uint32_t from, uint32_t to) {
    SealRef seal;
    uint8_t* rec = ActiveRecord(seal);
    if (rec != nullptr) OpenRange(seal, rec, from, to);
    return rec;
  }
  bool IsActiveRecordDeleted();
  void SetTmpRecord(uint32_t n);
  // Record n alone into dest, decrypted, past the read-ahead window; false
  // when it is not in the file whole.
  bool ReadSingleRecord(uint32_t n, uint8_t* dest);
  void CloseTmpRecord();
  bool AcceptTmpRecord(uint32_t n);
  bool RecordVisible();
  virtual bool FoxLockByRecordNumber() { return true; }
  uint32_t RecordSize() const { return record_size_; }
  uint32_t HeaderSize() const { return header_size_; }
  const uint8_t* DBFHeader() const { return dbf_header_; }
  TProxyStream* DBFStream() { return dbf_stream_.get(); }
  TProxyStream* LobStream();

  // --- the index host: what an index sees of its table -------------------------
  bool HostIsOpen() override { return Active(); }
  const std::string& HostFileName() const override { return dbf_file_name_; }
  TProxyStreamType HostStorageType() const override { return storage_type_; }
  const TAccessMode& HostAccessMode() const override { return access_mode_; }
  const TLockEvent& HostStreamLockEvent() const override { return OnOuterStreamLock; }
  const TUnlockEvent& HostStreamUnlockEvent() const override { return OnOuterStreamUnlock; }
  uint32_t HostRecordCount() override;
  uint32_t HostRecordSize() const override { return record_size_; }
  bool HostReadRecord(uint32_t n, uint8_t* buffer) override;
  const TProxyStream* HostRecordStream() const override { return dbf_stream_.get(); }
  bool HostReadSingle(uint32_t n, uint8_t* buffer) override;
  uint32_t HostReadRecords(uint32_t first, uint32_t count, uint8_t* buffer) override;
  xb::ExprFieldSource* KeyFieldSource() override;
  void PresentRecord(uint8_t* record) override { reads_.set_probe(record); }
  LockProtocolType HostLockProtocol() const override { return locks_.protocol; }
  int HostLockTries() const override { return locks_.tries; }
  TXBDBFCrypt* HostCrypt() override { return GetCrypt(); }
  bool HostAcceptRecord(uint32_t n) override { return AcceptTmpRecord(n); }
  void HostBeginSoleUse(const std::string& who) override { BeginSoleUse(who); }
  void HostEndSoleUse() override { EndSoleUse(); }
  uint32_t HostRecNo() override;
  void HostGoToRecord(uint32_t n) override { MoveToRecord(n); }
  void HostFirst() override { First(); }
  bool HostOEM() const override { return oem_; }
  void HostTranslate(const char* src, char* dst, int len, bool to_oem) override {
    TranslateBuff(src, dst, len, to_oem);
  }

  // --- indexes (TXBDBFNTX owns a collection) ---------------------------------
  TIndexes* Indexes() { return indexes_.get(); }
  std::string IndexName() const;
  void SetIndexName(const std::string& name);
  void IndexActivated(TIndex* index) override;
  void IndexDeactivated() override;
  void ReindexAll();
  // Key ranges: a plain table has no index and does nothing.
  virtual void SetRangeValue(const std::string& key_fields, const xb::ConstArray& values) {}
  virtual void SetRangeFieldValue(const std::string& key_fields, const Variant& values) {}
  virtual void SetRangeValues(const std::string& key_fields, const xb::ConstArray& low,
                              const xb::ConstArray& high) {}
  virtual void SetRangeFieldValues(const std::string& key_fields, const Variant& low,
                                   const Variant& high) {}
  virtual void CancelRange() {}

  // --- memo values -------------------------------------------------------------
  virtual void CreateLobStream();
  virtual void CreateLobFile(uint8_t version_byte, bool has_memo);
  virtual void OpenLobFile(uint8_t version_byte);
  // False, with errno set, when the system reported the memo file's close
  // failed (closed all the same).
  virtual bool CloseLobFile();
  virtual void FreeLobStream();
  virtual void WriteLobHeader(uint8_t version_byte, TProxyStream* stream);
  virtual void SaveLobStream(TXBDBTStream* stream, TField* field);
  // The memo side of Pack: a temporary memo file receives the kept values
  // and then takes the memo file's place.
  virtual void PackLobHandlerCreate();
  virtual void PackLobHandlerOpen(const std::string& tmp_name);
  virtual void PackLobHandlerClose(const std::string& memo_name, const std::string& tmp_name);
  virtual void PackLobHandlerFree();
  virtual TProxyStream* PackLobTargetStream();
  virtual TProxyStream* PackLobSourceStream();
  xb::MemoFile* Memo() { return memo_.get(); }
  // The memo file the values of this table's memo fields go to: its own, or
  // for a nested table its master's.
  virtual xb::MemoFile* LobFile() { return memo_.get(); }
  // Blocks of old values that no stored record refers to any more go back to
  // the memo file's free list (dBase IV); a failure there only leaves them
  // unused until the next Pack. A nested table keeps them until its image is
  // stored in the master.
  virtual void ReleaseLobBlocks(std::vector<uint32_t> blocks);
  // A changed memo value waiting for the post (the memo stream of a field
  // hands it over when it is closed).
  void StageLobValue(TField* field, std::string bytes);
  // Tables nested in a data-set field of this one (TXBNestedDBF). Read: the
  // current record's image into `dest`; false when it has none. Save: the
  // image becomes the field's value (over its old place when asked and it
  // still fits) and the record with the new reference is written; while this
  // table is being edited the image is staged for its own post instead.
  bool ReadNestedStream(TField* field, xb::Stream& dest);
  void SaveNestedStream(TField* field, const xb::MemoryStream& image, bool over_old_place);

  // --- resident columns (dbf_resident.cpp) ------------------------------------------
  // Fields whose values of every record are kept in memory, beside the
  // deleted flags, while the table file is held alone (opened exclusively,
  // as a file): made by one pass over the file when first needed, kept
  // current by this object's own writes, dropped by anything else that
  // changes the file (Pack, truncation, a failed write, a new cipher) and
  // at close. A shared table holds none. Unknown names are left out.
  void SetResidentFields(std::vector<std::string> names);
  // Visits in record order every record a walk without filter shows (with
  // SetDeleted the records not deleted), without moving the cursor: during
  // visit(n) the fields read the values of record n (the given ones from
  // memory, any other data field from the file). False, having visited
  // nothing, when the fields are not all held in memory now or the table
  // is not in browse state; the caller then walks.
  bool WalkResident(const std::vector<TField*>& fields, const std::function<void(uint32_t)>& visit);
  // The same walk for a caller that reads each field's value once for each
  // distinct stored value: the values of each field are numbered 0, 1, ...
  // as they are first met. On a first meeting first_seen(i, id, stored)
  // runs with record n's fields readable (the caller reads fields[i] and
  // keeps what it reads as value `id`; `stored` is the field's bytes in the
  // record without the blanks at their end); then visit(n, ids) with ids[i]
  // the number of fields[i]'s value in record n, the fields no longer
  // readable. Records with the same bytes in a field have the same number,
  // records with different bytes different numbers. False, having visited
  // nothing, as WalkResident, and when a field is not held as a column of
  // its own.
  bool WalkResidentDistinct(
      const std::vector<TField*>& fields,
      const std::function<void(size_t, uint32_t, std::string_view)>& first_seen,
      const std::function<void(uint32_t, const uint32_t*)>& visit);
  // In physical order without index, from memory when the deleted flags and
  // every field the filter reads are held.
  bool CollectVisibleRecNos(std::vector<int>& recnos) override;

  // --- field values ------------------------------------------------------------
  bool GetFieldData(TField* field, void* buffer) final;
  bool GetFieldData(TField* field, void* buffer, bool native_format) final;

 private:
  // A field read: the quick form of a walk's record inline, the rest in
  // GetFieldDataGeneral.
  bool ReadFieldData(TField* field, void* buffer);
  bool GetFieldDataGeneral(TField* field, void* buffer);
  [[gnu::noinline]] bool ReadSealedField(const TXBDBFFieldDef& def, void* buffer);
  // The quick read of each kind (xb::quick::Kind) of field, from the bytes of
  // a record in the clear.
  using QuickReader = bool (*)(TXBSmartDBF&, const TXBDBFFieldDef&, const uint8_t*, void*);
  template <int Kind>
  static bool QuickRead(TXBSmartDBF& t, const TXBDBFFieldDef& def, const uint8_t* rec,
                        void* buffer);
  static const QuickReader kQuickReaders[7];
  // Every quick read, then the general conversion for the texts it does not
  // take (out of line).
  static bool QuickReadRest(TXBSmartDBF& t, const TXBDBFFieldDef& def, const uint8_t* rec,
                            void* buffer);

 public:
  void SetFieldData(TField* field, const void* buffer) override;
  int TranslateBuff(const char* src, char* dest, int length, bool to_oem);
  int Translate(const char* src, char* dest, bool to_oem) override;
  void DataConvert(TField* field, const void* source, void* dest, bool to_native) override;
  std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // --- data-set operations -----------------------------------------------------
  void SetRecNo(int value) override;
  void SetFiltered(bool value) override;
  // While the component is read from a stored form, Active, IndexName and
  // CreateNow are remembered; Loaded applies them in the order index name,
  // table creation, opening.
  void SetActive(bool value) override;
  void Loaded() override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool Locate(const std::string& key_fields, const Variant& key_values,
              TLocateOptions options) override;
  Variant Lookup(const std::string& key_fields, const Variant& key_values,
                 const std::string& result_fields) override;

  // Test seam: called before every write of Pack into its new files.
  std::function<void()> pack_write_hook;

  // The field definition a field object is bound to (its Tag); only data
  // fields are bound: a calculated or lookup field's Tag is its owner's.
  TXBDBFFieldDef* FieldDefOf(TField* field) const {
    return field != nullptr && field->FieldKind() == fkData
               ? reinterpret_cast<TXBDBFFieldDef*>(field->Tag())
               : nullptr;
  }
  // Binds every field object to its field definition by name (nested
  // definitions by their parents' names joined with ".").
  void BindDBFFieldDefs();
  static TXBDBFFieldDef* FindDefByFullName(TXBDBFFieldDefs& defs, const std::string& name,
                                           const std::string& prefix);

 protected:
  int GetRecordCount() override;
  int GetRecNo() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  int GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalPost() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool FindRecord(bool restart, bool go_forward) override;
  void DoAfterOpen() override;
  Variant GetStateFieldValue(TDataSetState state, TField* field) override;

  void HiddenInitFieldDefs(TFieldDefs* defs, TXBDBFFieldDefs& target, bool build,
                           const std::string& prefix, uint32_t header_offset,
                           uint32_t record_offset);
  virtual bool OpensIndexes() { return indexes_ != nullptr; }
  // Called after a change written outside Post, Delete and Pack: a record
  // that SaveNestedStream gave a new nested value, or Truncate (a nested
  // table stores its image in its own master). When it raises, the change is
  // taken back.
  virtual void WrittenOutsidePost() {}

  // The whole image of a table kept in memory and the header the component
  // holds, so that a change that could not be stored further can be taken
  // back (a nested table whose master refused the new image).
  struct ImageState {
    std::vector<char> bytes;
    uint8_t header[32];
  };
  ImageState SaveImageState();
  void RestoreImageState(ImageState& state);

  std::unique_ptr<TIndexes> indexes_;
  // The index whose key covers every one of the ";"-separated fields (of
  // several, the one covering the most key fields, the first on a tie); null
  // when none covers them all.
  TIndex* IndexCoveringFields(const std::string& key_fields);

 private:
  friend class TXBDataLink;
  friend class TXBDBTStream;
  class Filler;
  // The memo layer takes the memo lock through the table.
  class LobLocker : public xb::MemoLocker {
   public:
    explicit LobLocker(TXBSmartDBF* t) : t_(t) {}
    bool LockLob(TProxyStream& stream) override { return t_->LockLob(&stream); }
    bool UnlockLob(TProxyStream& stream) override { return t_->UnlockLob(&stream); }

   private:
    TXBSmartDBF* t_;
  };
  // The bytes of a record buffer of the data-set protocol, and back.
  static uint8_t* RecordBytes(TRecordBuffer b) { return reinterpret_cast<uint8_t*>(b); }
  static TRecordBuffer AsRecordBuffer(uint8_t* b) { return reinterpret_cast<TRecordBuffer>(b); }
  // The bytes of one of the table's work buffers from the allocation registry.
  uint8_t* RegistryBytes(const xb::RegistryBuffer& b) const {
    return reinterpret_cast<uint8_t*>(b.data());
  }

  // Sealed records (dbf_cursor.cpp): the seal state of a record and the
  // number its gamma belongs to.
  struct SealRef {
    uint8_t* state = nullptr;
    uint32_t recno = 0;
  };
  uint8_t* ActiveRecord(SealRef& seal);
  uint32_t SealOffset() const { return record_size_ + 6 + uint32_t(CalcFieldsSize()); }
  uint32_t SealBytes() const { return 1 + (record_size_ + 63) / 64; }
  SealRef SealOf(uint8_t* buf) const { return {buf + SealOffset(), BufRecNo(buf)}; }
  void ClearSeal(uint8_t* buf) { buf[SealOffset()] = 0; }
  // Decrypts what is still sealed of bytes [from, to) of the record.
  void OpenRange(const SealRef& seal, uint8_t* rec, uint32_t from, uint32_t to) {
    if (seal.state != nullptr && seal.state[0] != 0) OpenSealedRange(seal, rec, from, to);
  }
  void OpenSealedRange(const SealRef& seal, uint8_t* rec, uint32_t from, uint32_t to);
  void OpenBuffer(uint8_t* buf) { OpenRange(SealOf(buf), buf, 0, record_size_); }
  // A read of a record made from the resident columns (seal flag
  // kSealResident) beyond them: the record comes whole from the file.
  void ReadBeyondResident(const SealRef& seal, uint8_t* rec);
  // The resident columns of the fields of this layout, to the table I/O.
  void ApplyResidentFields();
  // Presents record n from the resident columns to the field reads (the
  // probe), placing only the columns that differ from those it holds.
  class ResidentProbe;
  // The columns held in memory when the table may be walked through them
  // (open, browsing, without null flags) and they hold every one of `fields`;
  // else nullptr.
  const xb::ResidentColumns* ResidentColumnsFor(const std::vector<TField*>& fields);
  // Opens in the cache block at once what the walk read of the record
  // fetched before (see FetchRecord).
  void OpenWhatTheWalkReads();

  // Cursor (dbf_cursor.cpp).
  uint32_t BufRecNo(const uint8_t* buf) const {
    uint32_t n;
    std::memcpy(&n, buf + record_size_, 4);
    return n;
  }
  void SetBufRecNo(uint8_t* buf, uint32_t n) const;
  TGetResult FetchRecord(uint8_t* buffer, TGetMode mode);
  void BlankInto(uint8_t* buffer, TBookmarkFlag flag);
  void CacheNext();
  void CachePrior();
  uint32_t FillCacheForward();
  uint32_t FillCacheBackward();
  uint32_t FillCacheFromIndex(bool forward);
  // The cache at record n (in index order: n and the records after it; with
  // `alone` n only, the records around it read when a walk gets there).
  // `written`: the bytes of record n as this writer has just stored them and
  // still holds them under its record lock, taken instead of a read.
  void FillCacheAt(uint32_t n, bool alone = false, const uint8_t* written = nullptr);
  bool CacheSeek(uint32_t n) { return cache_.Seek(n); }
  // The place after the last record in index order, left unread by the post
  // of an append (InternalLast in insert state: the append places the
  // cursor anew), is read when something looks at it first: a fast or a
  // failed post, the fetch of a cancel.
  void SettleLastPlace();
  void FillLastFromIndex(TIndex* index, uint32_t want);
  bool last_unread_ = false;
  int32_t CacheIndexOf(uint32_t n) const { return cache_.IndexOf(n); }
  // `fresh`: the cache holds record n as the file holds it (just written
  // under the record lock), so it is not read again when it is the one shown.
  void ResyncToVisibleRecord(uint32_t n, bool fresh = false);
  // Counts the steps of a loop that passes over records a walk does not show.
  class StepBudget;
  void PlaceAfterWrite(const std::function<void()>& place);
  void AllocWorkBuffers();
  void FreeWorkBuffers();
  void ReadHeader();
  bool CacheTrusted() const;
  void TakeStoredLobReferences(uint8_t* rec, uint32_t n);
  // Where others write the table (it is not held alone), record n as the
  // file holds it, read into `into` under the caller's record lock: the
  // record read earlier may be older. False where the table is held alone
  // or the read fails: the caller goes on from its own copy.
  bool ReadWhereShared(uint32_t n, std::vector<uint8_t>& into);
  FieldValueContext ValueContext() const;
  void BuildDataSetDefs(TFieldDefs* defs, TXBDBFFieldDefs& source, const std::string& prefix);
  void CloseTableFile();
  bool WriteEndByte();
  void OpenIndexes();
  void CreateIndexFiles();
  TIndex* ActiveIndex() const;
  void LockIndexForRead(TIndex* index);
  void MoveToRecord(uint32_t n);  // with the scroll events

  // Writing (dbf_write.cpp).
  void WriteHeaderBytes();
  uint32_t NextRecordNumber();
  void AppendRecordBytes(uint32_t n, const uint8_t* record);
  std::string EvaluateKeyOn(TIndex* index, uint8_t* record);
  void TakeBackAppend(uint32_t n, uint32_t count);
  // Whether an append run that gathers its records may write them without
  // the data set's steps around each record (see AppendRun).
  bool AppendsLean();
  // Appends the first `count` records of a run so (the run's fill).
  void AppendLean(size_t count, const std::function<void(size_t)>& fill);
  // The key one write files the record under in one index (and, for an
  // edit, whether the index's FOR condition takes it).
  struct KeyChange {
    TIndex* index;
    std::string key;
    bool in_for;
  };
  // The file locks of indexes a write changes, held until Release or the
  // end of the object; the constructor raises `refused` when one is refused
  // (holding none then).
  class IndexWriteLocks {
   public:
    IndexWriteLocks(const std::vector<TIndex*>& indexes, const char* refused);
    ~IndexWriteLocks() { Release(); }
    IndexWriteLocks(const IndexWriteLocks&) = delete;
    IndexWriteLocks& operator=(const IndexWriteLocks&) = delete;
    void Release();

   private:
    std::vector<TIndex*> held_;
  };
  std::vector<TIndex*> AllIndexes() const;
  // The keys of a record an append run wrote, filed once it is in the file.
  struct AppendedKeys {
    uint32_t n;
    std::vector<KeyChange> changes;
  };
  void FileAppendedKeys(std::vector<AppendedKeys>& appended);
  bool TakeBackKey(const KeyChange& c, uint32_t n, bool append);
  static std::vector<TIndex*> IndexesOf(const std::vector<KeyChange>& changes);
  // The keys a write of `rec` as record n files: for an append (`stored`
  // nullptr) every index's; for an edit those of the indexes whose key or
  // FOR result differs from the one of `stored`, the record as the file
  // holds it (which become the indexes' old keys).
  std::vector<KeyChange> KeyChanges(uint8_t* rec, uint8_t* stored, uint32_t n);
  // Changes the keys for record n; when one fails, the ones already changed
  // are changed back before the failure goes on.
  void ApplyKeyChanges(const std::vector<KeyChange>& changes, uint32_t n, bool append);
  void FindAfterKeyChanges(const std::vector<KeyChange>& changes, uint32_t n, uint32_t& show,
                           bool& go_first);
  uint32_t UpdateAutoIncDescriptor(TXBDBFFieldDef* def, int mode);
  void WriteStagedLobValues(uint8_t* record);
  void FinishStagedLobValues();
  void ConfigureMemo();
  static xb::MemoField MemoKindOf(TXBDBFFieldDef* def);

  // Pack (dbf_pack_table.cpp).
  void PackLocked();
  // After a failed pack: the indexes built again from every record of the
  // table that stays.
  void RebuildIndexesFromTable(const std::vector<TIndex*>& indexes);
  void CommitPack(std::unique_ptr<TProxyStream> target, xb::ReplacementFile* new_table,
                  const std::string& memo_name, const std::string& tmp_memo);

  // Filter and locate (dbf_filter.cpp).
  bool EvaluateFilter();
  void ParseFilter();
  std::unique_ptr<xb::ExprDataSetFields> MakeExprFields();
  uint32_t FindLocate(const std::string& key_fields, const Variant& key_values,
                      TLocateOptions options);
  uint32_t LocateRecord(const std::string& key_fields, const Variant& key_values,
                        TLocateOptions options);
  bool CompareLocateField(TField* field, const Variant& key, TLocateOptions options,
                          bool only_field);
  void FillMasterFields();
  void UpdateMasterLink();
  void RestartMasterRange();
  Variant GetMasterValues();

  // Settings.
  std::string dbf_file_name_;
  TProxyStreamType storage_type_ = pstFile;
  xb::Stream* outer_stream_ = nullptr;
  xb::Stream* lob_outer_stream_ = nullptr;
  TAccessMode access_mode_;
  TXBDBFCrypt crypt_;
  std::unique_ptr<TXBDBFFieldDefs> field_defs_;
  TTableFlag fox_table_flag_;
  int buffer_size_ = 4096;
  bool oem_ = false;
  bool set_deleted_ = false;
  bool fast_post_ = false;
  bool trim_in_locate_ = false;
  bool trim_c_type_ = false;
  TLocateOptions lookup_options_;
  xBaseVersion dbf_version_ = xBaseIII;
  xBaseVersion lob_version_ = xUnknown;
  int lob_block_size_ = 512;
  bool create_now_ = false;
  std::string master_fields_;
  bool master_range_ = false;
  std::vector<TField*> master_field_list_;

  // File state.
  std::unique_ptr<TProxyStream> dbf_stream_;
  std::unique_ptr<xb::MemoFile> memo_;
  std::unique_ptr<LobLocker> lob_locker_;
  bool generating_autoinc_ = false;
  uint8_t dbf_header_[32] = {};
  DbfFileInfo file_info_;
  uint32_t header_size_ = 0;
  uint32_t record_size_ = 0;
  bool creating_ = false;
  bool loaded_active_ = false;
  std::string loaded_index_name_;
  bool has_lob_file_ = false;
  bool packing_ = false;
  int sole_use_depth_ = 0;
  xb::TableIo io_;
  xb::TableLocks locks_;

  // Cache and work buffers (from the allocation registry).
  xb::ReadCache cache_;
  xb::RegistryBuffer cache_buffer_, cache_spare_, block_buffer_;
  xb::RegistryBuffer blank_buffer_, filter_buffer_, key_buffer_, write_buffer_;
  bool saved_fast_post_ = false;
  // Where field reads take the record from when not from the buffer of the
  // data set's state (see ActiveRecord): a record presented to them (a
  // filter's or a Locate's probe, a record being written), the cache's
  // current record while an index fills the cache, or the blank record. The
  // quick reads of a walk look at one flag: nothing is redirected and the
  // table's text is neither OEM nor has null flags.
  class ReadSource {
   public:
    uint8_t* probe() const { return probe_; }
    bool cache_record_mode() const { return cache_record_mode_; }
    bool tmp_record_mode() const { return tmp_record_mode_; }
    void set_probe(uint8_t* record) {
      probe_ = record;
      Update();
    }
    void set_cache_record_mode(bool on) {
      cache_record_mode_ = on;
      Update();
    }
    void set_tmp_record_mode(bool on) {
      tmp_record_mode_ = on;
      Update();
    }
    // Whether the table's field texts may be read the quick way at all.
    void set_plain_table(bool plain) {
      plain_table_ = plain;
      Update();
    }
    bool plain_table() const { return plain_table_; }
    bool quick() const { return quick_; }

   private:
    void Update() {
      quick_ = plain_table_ && probe_ == nullptr && !cache_record_mode_ && !tmp_record_mode_;
    }
    uint8_t* probe_ = nullptr;
    bool cache_record_mode_ = false;
    bool tmp_record_mode_ = false;
    bool plain_table_ = true;
    bool quick_ = true;
  };
  ReadSource reads_;
  // Tells reads_ whether the table is read the quick way (OEM text and null
  // flags are not).
  void UpdatePlainTable() { reads_.set_plain_table(!oem_ && field_defs_->NullFlagsSize == 0); }
  // The seal of reads_.probe() when it is a sealed record of a Locate block.
  std::vector<uint8_t> probe_seal_;
  uint32_t probe_recno_ = 0;
  bool probe_sealed_ = false;
  // The blocks field reads asked for in sealed records since the last fetch
  // (one bit a block), whether that fetch brought a sealed record, and the
  // blocks the walk is expected to read of each record.
  std::vector<uint8_t> read_blocks_, last_read_blocks_;
  bool fetched_sealed_ = false;
  std::vector<uint8_t> walk_blocks_;
  // The blocks OpenSealedRange opens in one call.
  std::vector<uint8_t> open_mask_;
  // The resident fields by name, and the reads of a resident record that
  // had to go to the file.
  std::vector<std::string> resident_names_;
  uint64_t resident_misses_ = 0;

  // Filter.
  std::unique_ptr<xb::ExprDataSetFields> filter_fields_;
  std::unique_ptr<TXBDBFExprParser> filter_parser_;
  bool filter_parsed_ = false;
  // The fields index keys read (made on demand while the table is open).
  std::unique_ptr<xb::ExprDataSetFields> key_fields_;

  // Memo values changed in the record being edited, written by the post.
  // In field order, so that the memo blocks of one record are placed the same
  // way every time (not by where the field objects happen to lie in memory).
  struct ByFieldIndex {
    bool operator()(const TField* a, const TField* b) const { return a->Index() < b->Index(); }
  };
  std::map<TField*, std::string, ByFieldIndex> staged_lobs_;
  std::vector<uint32_t> lob_blocks_to_free_;
  // Memo fields of the record being edited whose value SaveLobStream wrote
  // in this edit: their references in the record buffer are the new ones,
  // which the post keeps.
  std::set<const TXBDBFFieldDef*> lobs_saved_in_edit_;

  std::unique_ptr<TXBDataLink> data_link_;
};

class TXBDBFNTX : public TXBSmartDBF {
 public:
  TXBDBFNTX();
  ~TXBDBFNTX() override;
  TXBDBFIndexDefs* DBFIndexDefs() { return indexes_->DBFIndexDefs(); }
  // Key ranges through the index that covers the fields.
  void SetRangeValue(const std::string& key_fields, const xb::ConstArray& values) override;
  void SetRangeFieldValue(const std::string& key_fields, const Variant& values) override;
  void SetRangeValues(const std::string& key_fields, const xb::ConstArray& low,
                      const xb::ConstArray& high) override;
  void SetRangeFieldValues(const std::string& key_fields, const Variant& low,
                           const Variant& high) override;
  void CancelRange() override;
  // The index whose key covers exactly the ";"-separated fields.
  TIndex* FindSuitableIndex(const std::string& key_fields);
};
