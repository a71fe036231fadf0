// TXBNTXIndex: the NTX index of a table. It keeps one Clipper-format NTX file
// (see ntx_file.h) through its bag and order in the table's DBFIndexDefs,
// reads and writes its pages through the page cache (ntx_cache.h) and its
// B-tree (ntx_tree.h), locks the file with one byte at the table's lock
// protocol offset, and keeps other users of the file in step through the
// version counter of its header: every update bracket (StartUpdate .. Flush)
// raises it, and a reader that sees it changed drops its cached pages.
//
// File lock. FLock and FUnLock nest: the byte is locked by the outermost
// FLock and released by the matching FUnLock, so the table's bracket
// (FLock, StartUpdate, change, Flush, FUnLock) holds the lock throughout.
//
// Crash safety. A bracket writes the changed pages first and the header's
// root, free-page head and raised counter last. A crash between those writes
// leaves the old header over partly new pages; such a file still opens (every
// page is checked as it is read) and VerifyIndex reports the damage, after
// which the index is rebuilt.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tables/indexes/index.h"
#include "tables/indexes/index_defs.h"
#include "tables/indexes/key_sorters.h"
#include "tables/indexes/ntx_cache.h"
#include "tables/indexes/ntx_file.h"
#include "tables/indexes/ntx_tree.h"

class TXBDBFExprParser;
class TXBNTXCompactIndex;
class TXBNTXIndex;

enum TDeleteKeyStyle { dksClipper, dksApolloHalcyon };

using TOnSubIndex = std::function<void(TXBNTXIndex* sender, std::string& item_key, uint32_t record,
                                       int& exit_code)>;
using TOnEvaluteFor = std::function<void(TXBNTXIndex* sender, bool& value)>;
using TOnCompareKeys = std::function<void(TXBNTXIndex* sender, const char* current_key,
                                          const char* item_key, uint32_t max_len, int& c)>;

// The key range of an index.
class TXBNTXRange {
 public:
  explicit TXBNTXRange(TXBNTXIndex* index) : index_(index) {}
  bool Active() const { return active_; }
  // Stores the value, makes the index the table's active index and, when the
  // value changed and the table is open, moves the table to its first record.
  void SetActive(bool value);
  std::string LoKey;
  std::string HiKey;
  // The key lies between LoKey and HiKey (over their lengths); false when
  // HiKey is empty.
  bool InRange(const std::string& key) const;
  // LoKey and HiKey in key order. A descending index lists its keys from the
  // highest, so its ranges may be given either way round.
  void Bounds(std::string& lo, std::string& hi) const;

 private:
  TXBNTXIndex* index_;
  bool active_ = false;
};

class TXBNTXIndex : public TIndex {
 public:
  explicit TXBNTXIndex(TIndexes* collection);
  ~TXBNTXIndex() override;

  // --- published properties ----------------------------------------------------
  const std::string& NTXFileName() const { return ntx_file_name_; }
  // Also names the index after the file (without folder, up to the first ".").
  void SetNTXFileName(const std::string& name);
  const std::string& KeyExpresion() const { return key_expresion_; }
  void SetKeyExpresion(const std::string& text);
  const std::string& ForExpresion() const { return for_expresion_; }
  void SetForExpresion(const std::string& text);
  bool KeyTranslate = true;
  bool Unique() const;
  void SetUnique(bool v);
  bool Desc() const;
  void SetDesc(bool v);
  std::string Order() const;
  void SetOrder(const std::string& name) override;
  std::string GetOrder() const override { return Order(); }
  bool Temp = false;
  TXBNTXRange& NTXRange() { return range_; }
  TCLIPPER_VERSION ClipperVer = v500;
  TDeleteKeyStyle DeleteKeyStyle = dksClipper;
  TOnCreateIndex OnCreateIndex;
  TOnSubIndex OnSubIndex;
  TOnEvaluteKey OnEvaluteKey;
  TOnEvaluteFor OnEvaluteFor;
  TOnCompareKeys OnCompareKeys;

  // --- life ------------------------------------------------------------------
  bool Open() override;
  void Close() override;
  bool IsOpen() override;
  TXBNTXBag* GetIndexBag() const override { return bag_; }
  TXBNTXOrder* GetIndexOrder() const override { return order_; }
  void DefineBag() override;
  void DefineBagAndOrder() override;

  // --- lock and update bracket -------------------------------------------------
  bool FLock() override;
  bool FUnLock() override;
  bool Locked() const { return lock_depth_ > 0; }
  void StartUpdate(bool unlock_after) override;
  void Flush() override;
  bool InUpdate() const { return update_mode_; }
  bool ReCrypt(TXBDBFCrypt* new_crypt) override;

  // --- keys ------------------------------------------------------------------
  void EvaluteKey(std::string& key) override;
  bool EvaluteFor() override;
  bool AddKey(const std::string& key, uint32_t recno) override;
  bool DeleteKey(const std::string& key, uint32_t recno) override;
  bool LastKey(std::string& key, uint32_t& recno) override;
  void VerifyIndex() override;
  bool IsUniqueIndex() override { return Unique(); }
  bool IsForIndex() override { return has_for_; }
  int CountKeyFields(const std::string& field_names, int& count) override;
  // Compares like the tree does (OnCompareKeys, collation, bytes).
  int CompareKeys(const char* key1, const char* key2, uint32_t len);

  // --- navigation --------------------------------------------------------------
  int First() override;
  int Next() override;
  int Prior() override;
  int Last() override;
  int GoFirst() override;
  int GoNext() override;
  int GoPrior() override;
  int GoLast() override;
  // Moves for the data-access platform: get mode 0 current, 1 next, 2 prior;
  // the record number $FFFFFFFF before the first record, the record count
  // past the last.
  int GetRecordByIndex(int get_mode, uint32_t& recno) override;
  int GetFirstRecNo(uint32_t& recno) override;
  int GetLastRecNo(uint32_t& recno) override;
  // The same index: same name and NTX file.
  bool IsEqual(TIndex* other) override;
  void GetCurrentKey(std::string& key) override { key = current_key_; }
  uint32_t GetCurrentRec() override { return current_rec_; }
  bool SetToRecord() override;
  bool SetToRecordByKey(const std::string& key, uint32_t recno) override;
  bool SetToRecordByRecNo(uint32_t recno) override;

  // --- search ------------------------------------------------------------------
  bool SeekFirstKey(const std::string& key, bool flag);
  bool SeekLastKey(const std::string& key, bool flag);
  bool SeekValid() const { return seek_valid_; }
  uint32_t SeekRecNo() const { return seek_recno_; }
  // The seek key in the table's text.
  std::string SeekKey() const;
  uint32_t FindKey(const std::string& key, bool partial, bool soft_seek, uint32_t recno) override;
  uint32_t FindKeyRecNo(const std::string& key, bool soft_seek, bool partial) override;
  bool FindKeyAndGo(const std::string& key, bool soft_seek) override;
  bool FindPartialKeyAndGo(const std::string& key, bool soft_seek, bool partial) override;
  uint32_t FindKeyFields(const std::string& field_names, const Variant& values, bool partial,
                         bool soft_seek) override;
  uint32_t FindCurrentKey(bool partial, bool soft_seek) override;
  uint32_t FindKeyValues(const std::string& field_names, const Variant& values, bool soft_seek,
                         bool partial) override;
  // FindKeyFields with the values of a list of constants.
  uint32_t FindKeyByValues(const std::string& field_names, const xb::ConstArray& values,
                           bool partial, bool soft_seek) override;
  bool SubIndex(const std::string& lo_key, const std::string& hi_key) override;

  // --- ranges and read-ahead -----------------------------------------------------
  bool IsRanged() override { return range_.Active(); }
  bool InRange(const std::string& key) override { return range_.InRange(key); }
  bool EvalutePartialKey() override;
  void SetRangeFieldValue(const std::string& field_names, const Variant& values) override;
  void SetRangeFieldValues(const std::string& field_names, const Variant& low,
                           const Variant& high) override;
  // The same with the values of lists of constants.
  void SetRangeValue(const std::string& field_names, const xb::ConstArray& values) override;
  void SetRangeValues(const std::string& field_names, const xb::ConstArray& low,
                      const xb::ConstArray& high) override;
  void CancelRange() override { range_.SetActive(false); }
  uint32_t GetFirstRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                           uint32_t record_size, uint32_t* recnos, uint32_t header_length) override;
  uint32_t GetLastRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                          uint32_t record_size, uint32_t* recnos, uint32_t header_length) override;
  uint32_t GetNextRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                          uint32_t record_size, uint32_t* recnos, uint32_t header_length) override;
  uint32_t GetPriorRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                           uint32_t record_size, uint32_t* recnos, uint32_t header_length) override;

  // --- builds (ntx_build.cpp) ----------------------------------------------------------
  // Every build writes the new file beside the index file under a temporary
  // name and renames it over the index file only after success: a failed
  // build leaves the old file as it was and no temporary file behind.
  //
  // Inserts the keys of every record, sorted SorterMemory bytes at a time,
  // into a new tree.
  void CreateIndex(bool Activate, uint32_t SorterMemory) override;
  // CreateIndex over the open file's own header: expression, order name and
  // flags stay, the tree is new.
  void Reindex(bool Activate);
  void Reindex() override { Reindex(false); }
  // Reads false; writing true builds the index (CreateIndex (true, 65536)).
  bool CreateNow() const { return false; }
  void SetCreateNow(bool value);
  // Bottom-up builds: sort blocks of BlockBufferSize bytes merged through
  // temporary files, or a sorter of the given class.
  void CreateCompactIndex(uint32_t BlockBufferSize, bool Activate, bool TmpInIndexFolder) override;
  void CreateIndexUsingSorter(const xb::sorter::SorterClass& SorterClass, bool Activate) override;
  // The bucket hash the tree sorters ask of the index.
  void GetKeyHashCode(const uint8_t* item, uint32_t& hash) override;
  bool Building() const { return building_; }

  // --- rebuild bracket of Pack -----------------------------------------------------
  void ClearIndex() override;
  void BeginRebuild() override;
  void RebuildAddCurrent(uint32_t recno) override;
  void EndRebuild() override;

  // --- for the index builders and tests ----------------------------------------------
  ntx::Header& HeaderImage();
  TXBNTXBuffers& Cache() { return cache_; }
  ntx::Tree* Tree() { return tree_.get(); }
  xb::IndexHost* Table() const;
  TXBDBFExprParser* KeyParser();
  TXBDBFExprParser* ForParser();
  uint32_t EndOfFile() const { return tree_ ? tree_->eof : 0; }
  // Writes the header image at offset 0.
  void WriteHeader();
  // Re-reads the changing header bytes outside an update bracket; a changed
  // version counter drops the cached pages.
  void ReadHeaderIfChanged();
  bool RebuildMode() const { return rebuild_mode_; }

 private:
  // Close without the end of a Temp index (the builds reopen the file).
  // Writes the pages and lets the file go in every case; raises the failed
  // write, else the failed close, after.
  void CloseFile();
  // The end of a Temp index at its Close: its file deleted, its bag and the
  // index itself removed (this object is gone afterwards). A failure of the
  // bag's removal is kept in `failure` unless one is there already.
  void EndTemp(std::exception_ptr& failure);
  // Closes an index whose file a build is about to replace or write anew:
  // what the old file's last writes or its close reported no longer matters.
  void CloseReplacedFile();
  // Takes back the tree change that failed (AddKey, DeleteKey) and raises
  // the failure being handled again.
  [[noreturn]] void AbandonChange();
  void CheckExpressions();
  void CheckKeyWidth();
  bool ExclusiveStorage();
  void PrepareTree();
  void SetupCache();
  void ApplyKeyOrder();
  TProxyStream& Stream();
  ntx::KeyBuffer TextKey(const std::string& key) const;
  void SetCurrent(const ntx::Tree::Path& path);
  int StepFromCurrent(bool forward, int at_end);
  bool AdjustPosition();
  bool SeekRangeStart(ntx::Tree::Path& path, bool forward);
  uint32_t ReadRecords(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                       uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                       ntx::Tree::Path& path, bool forward, uint32_t already);
  uint32_t ReadBesideCurrent(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                             uint32_t record_size, uint32_t* recnos, uint32_t header_length,
                             bool forward);
  uint32_t ReadFromEnd(TProxyStream* stream, uint8_t* buffer, uint32_t max_count,
                       uint32_t record_size, uint32_t* recnos, uint32_t header_length, bool first);
  bool ReadOneRecord(TProxyStream* stream, uint8_t* buffer, uint32_t record_size,
                     uint32_t header_length, uint32_t recno);
  void ActivateRange(const std::string& lo, const std::string& hi);
  TXBDBFExprParser* KeyModeParser(std::unique_ptr<TXBDBFExprParser>& parser,
                                  const std::string& expression);
  void MakeKeyFromValues(const std::string& field_names, const Variant& values, bool partial,
                         std::string& key);

  // Builds (ntx_build.cpp).
  struct BuildPlan;
  BuildPlan PrepareBuild(const char* who, bool reuse_header, bool bottom_up);
  template <class OnKey>
  void ForEachRecordKey(BuildPlan& plan, OnKey on_key);
  void InstallBuild(BuildPlan& plan, bool activate);
  void OpenBuildWriter(BuildPlan& plan, TXBNTXCompactIndex& writer);
  ntx::KeyOrder BuildKeyOrder(const ntx::Header& h);

  bool building_ = false;
  bool reuse_file_ = false;
  std::string ntx_file_name_;
  std::string key_expresion_;
  std::string for_expresion_;
  bool closed_unique_ = false;
  bool closed_desc_ = false;
  std::string closed_order_;
  TXBNTXRange range_;
  TXBNTXBag* bag_ = nullptr;
  TXBNTXOrder* order_ = nullptr;
  TXBNTXBuffers cache_;
  ntx::KeyOrder key_order_;
  std::unique_ptr<ntx::Tree> tree_;
  std::unique_ptr<TXBDBFExprParser> key_parser_;
  std::unique_ptr<TXBDBFExprParser> for_parser_;
  bool has_for_ = false;
  bool update_mode_ = false;
  bool rebuild_mode_ = false;
  bool saved_update_mode_ = false;
  bool destroying_ = false;
  int lock_depth_ = 0;
  // AddKey is running (a lock it takes does not end its key change).
  bool adding_ = false;
  std::recursive_mutex lock_mutex_;
  std::recursive_mutex unlock_mutex_;
  std::string current_key_;
  uint32_t current_rec_ = 0;
  bool seek_valid_ = false;
  uint32_t seek_recno_ = 0;
  ntx::KeyBuffer seek_key_{};
};
