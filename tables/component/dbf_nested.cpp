#include "tables/component/dbf_nested.h"

#include <string>
#include <utility>
#include <vector>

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
    // Tables nested in this one follow. Those kept in a field made by the
    // open go with that field when it closes: they are bound again to the
    // field of the same name and opened on the new record's value.
    std::vector<std::pair<TDataSet*, std::string>> followers;
    for (TDataSet* nested : NestedDataSets())
      if (nested->Active() && nested->DataSetField() != nullptr)
        followers.emplace_back(nested, nested->DataSetField()->FieldName());
    if (Active()) {
      Close();
      Open();
    }
    for (auto& [nested, field_name] : followers) {
      if (nested->DataSetField() != nullptr || !Active()) continue;
      if (auto* field = dynamic_cast<TDataSetField*>(FindField(field_name))) {
        nested->SetDataSetField(field);
        nested->Open();
      }
    }
    for (TDataSet* nested : NestedDataSets())
      if (nested->Active()) nested->DataEvent(deParentScroll, 0);
  }
  TXBSmartDBF::DataEvent(event, info);
}

void TXBNestedDBF::InternalOpen() {
  pending_free_.clear();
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
  // While a table up the chain is edited its stored value (an older image,
  // and through it the old values) may come back with a Cancel: the blocks
  // stay used until the outermost master's Pack. Otherwise the new image is
  // stored all the way up and the blocks go back to the memo file, which is
  // the outermost master's.
  if (!blocks.empty() && StoredUpTheChain()) TXBSmartDBF::ReleaseLobBlocks(std::move(blocks));
}

bool TXBNestedDBF::StoredUpTheChain() const {
  for (TXBSmartDBF* table = Master(); table != nullptr;) {
    if (table->State() != dsBrowse) return false;
    auto* nested = dynamic_cast<TXBNestedDBF*>(table);
    table = nested != nullptr ? nested->Master() : nullptr;
  }
  return Master() != nullptr;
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
