#include "tables/dbf_nested.h"

#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"

TXBNestedDBF::TXBNestedDBF() { SetStorageType(pstInnerStream); }

TXBSmartDBF* TXBNestedDBF::Master() const {
  TDataSetField* field = DataSetField();
  return field != nullptr ? dynamic_cast<TXBSmartDBF*>(field->DataSet()) : nullptr;
}

void TXBNestedDBF::SetDataSetField(TDataSetField* field) {
  TXBSmartDBF::SetDataSetField(field);
  if (TXBSmartDBF* master = Master()) {
    SetDbfVersion(master->DbfVersion());
    SetLobBlockSize(master->LobBlockSize());
  }
}

TXBDBFCrypt* TXBNestedDBF::GetCrypt() {
  TXBSmartDBF* master = Master();
  return master != nullptr ? master->GetCrypt() : TXBSmartDBF::GetCrypt();
}

void TXBNestedDBF::DataEvent(TDataEvent event, intptr_t info) {
  TXBSmartDBF* master = Master();
  if (event == deFieldChange && master != nullptr) {
    // The master sees its own data-set field change (the nested field's
    // OnChange runs once, below).
    master->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(DataSetField()));
  } else if (event == deParentScroll && !saving_ && !reopening_) {
    // The master moved: show the value of its new record.
    reopening_ = true;
    xb::Finally done([this] { reopening_ = false; });
    if (Active()) {
      Close();
      Open();
    }
    for (TDataSet* nested : NestedDataSets())
      if (nested->Active()) nested->DataEvent(deParentScroll, 0);
  }
  TXBSmartDBF::DataEvent(event, info);
}

void TXBNestedDBF::InternalOpen() {
  TProxyStream* stream = DBFStream();
  stream->SetProxyStreamType(pstInnerStream);
  TXBSmartDBF* master = Master();
  bool stored = false;
  if (master != nullptr) {
    stored = master->ReadNestedStream(DataSetField(), stream->InnerStream());
    SetOEM(master->OEM());
    SetSetDeleted(master->GetSetDeleted());
  }
  if (!stored) {
    // No value yet: a new empty table of DBFFieldDefs (written into the
    // master with the first post).
    stream->InnerStream().SetSize(0);
    WriteNewTableFile(*stream, DBFFieldDefs(), DbfVersion(), FoxTableFlag().GetTableFlag(), OEM());
  }
  TXBSmartDBF::InternalOpen();
}

void TXBNestedDBF::SaveIntoMaster(bool over_old_place) {
  TXBSmartDBF* master = Master();
  if (master == nullptr) return;
  saving_ = true;
  xb::Finally done([this] { saving_ = false; });
  master->SaveNestedStream(DataSetField(), DBFStream()->InnerStream(), over_old_place);
}

xb::MemoFile* TXBNestedDBF::LobFile() {
  TXBSmartDBF* master = Master();
  return master != nullptr ? master->LobFile() : nullptr;
}

void TXBNestedDBF::ReleaseLobBlocks(std::vector<uint32_t> blocks) {
  pending_free_.insert(pending_free_.end(), blocks.begin(), blocks.end());
}

void TXBNestedDBF::StoreImage(bool over_old_place) {
  try {
    SaveIntoMaster(over_old_place);
  } catch (...) {
    pending_free_.clear();
    throw;
  }
  std::vector<uint32_t> blocks;
  blocks.swap(pending_free_);
  TXBSmartDBF* master = Master();
  // While the master is edited its stored value (the old image) may come back
  // with a Cancel: its values keep their blocks until the master's Pack.
  if (master != nullptr && !blocks.empty() && master->State() == dsBrowse)
    master->ReleaseLobBlocks(std::move(blocks));
}

void TXBNestedDBF::InternalPost() {
  ImageState before = SaveImageState();
  try {
    TXBSmartDBF::InternalPost();
    StoreImage(false);
  } catch (...) {
    // Nothing of this post stays in the image: a second Post (or Cancel)
    // starts from what the master stores.
    pending_free_.clear();
    RestoreImageState(before);
    throw;
  }
}

void TXBNestedDBF::WriteDeletedFlag(bool deleted) {
  const bool was_deleted = Active() && IsActiveRecordDeleted();
  TXBSmartDBF::WriteDeletedFlag(deleted);
  try {
    StoreImage(true);
  } catch (...) {
    if (was_deleted != deleted) TXBSmartDBF::WriteDeletedFlag(was_deleted);
    throw;
  }
}

void TXBNestedDBF::PackLobHandlerClose(const std::string&, const std::string&) {
  StoreImage(false);
}

TProxyStream* TXBNestedDBF::PackLobTargetStream() {
  TXBSmartDBF* master = Master();
  return master != nullptr ? master->PackLobTargetStream() : nullptr;
}
