// TXBNestedDBF: a table whose whole DBF file is the value of a data-set
// field ('E' field of kind dbftDBFDataSet or dbftDBFDataSet_NB) of another
// table, its master.
//
// The image lives in the memory stream of the table's proxy (pstInnerStream).
// Opening reads the master's current value (a new empty table from
// DBFFieldDefs when there is none); every post and pack writes the whole image
// back into the master's memo file as a new value, a change of a deleted flag
// writes it over its old place when it still fits there. The master's record
// with the new reference is written at once when the master is browsing; while
// the master is being edited the image waits for the master's own post. The
// nested table has no memo file of its own and uses its master's cipher.
//
// Memo values of the nested table's own fields go into the master's memo
// file, in the master's layout and under its lock and cipher (Context = the
// place, as for the master's values); the nested records hold the references.
// EmptyTable stores the emptied image the same way.
// A post writes the values first, then the record into the image, then the
// image into the master. When the master refuses the image, the image goes
// back to what the master still stores and the post fails (the values already
// written stay unreferenced until the master's Pack). Blocks of old values
// (dBase IV) are given back only once an image without them is stored all the
// way up to the outermost master's record; while any table up the chain is
// edited they stay used, since its old value may come back. The master's
// Pack packs the image too (its deleted rows go) and copies the values the
// kept rows refer to along with it. A pack or an emptied table the master
// refuses leaves the image as the master stores it.
//
// Moving the master reopens the table on the new record's value; a row still
// being edited is posted first, to the record it belongs to. Tables nested in
// this one follow: one kept in a field made by the open is bound again to the
// new field of that name and opened.
#pragma once

#include "tables/component/dbf_dataset.h"

class TXBNestedDBF : public TXBSmartDBF {
 public:
  TXBNestedDBF();

  // The data set of DataSetField when that is a table component.
  TXBSmartDBF* Master() const;

  void SetDataSetField(TDataSetField* field) override;
  void DataEvent(TDataEvent event, intptr_t info) override;
  void WriteDeletedFlag(bool deleted) override;
  TXBDBFCrypt* GetCrypt() override;
  // The master's memo file.
  xb::MemoFile* LobFile() override;
  void ReleaseLobBlocks(std::vector<uint32_t> blocks) override;

  // No memo file of its own.
  void CreateLobStream() override {}
  void CreateLobFile(uint8_t, bool) override {}
  void OpenLobFile(uint8_t) override {}
  bool CloseLobFile() override { return true; }
  void FreeLobStream() override {}
  void PackLobHandlerCreate() override {}
  void PackLobHandlerOpen(const std::string&) override {}
  void PackLobHandlerFree() override {}
  // The packed image goes back into the master.
  void PackLobHandlerClose(const std::string& memo_name, const std::string& tmp_name) override;
  TProxyStream* PackLobTargetStream() override;

 protected:
  void InternalOpen() override;
  void InternalPost() override;
  void WrittenOutsidePost() override { StoreImage(false); }

 private:
  void SaveIntoMaster(bool over_old_place);
  // The image goes into the master; then the blocks only the old image
  // referred to are given back. On a failure they stay used.
  void StoreImage(bool over_old_place);
  // Every table up to the outermost master is browsing: what this table
  // stored has reached the outermost master's record.
  bool StoredUpTheChain() const;
  bool reopening_ = false;
  bool saving_ = false;
  std::vector<uint32_t> pending_free_;
};
