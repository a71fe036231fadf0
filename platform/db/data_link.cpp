/*
 * Connects a TDataSet to the controls that show it. The data set keeps a list of TDataSource
 * objects, and each source keeps a list of TDataLink objects; events pass from data set to source
 * to link. A source reports its data set's state only while it is enabled and attached, and it
 * pushes every change of that state to each link, which turns it into its active and editing
 * flags. Each link views a window of buffer_count_ records that starts at first_record_ within the
 * data set's buffers. Adding or removing a link makes an open data set resize its buffers to the
 * largest window.
 */
#include <algorithm>

#include "platform/db/dataset.h"

// ---------------------------------------------------------------- TDataSource

TDataSource::~TDataSource() {
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  // The loop above ends because each link's SetDataSource(nullptr) removes that link from links_;
  // leaving the data set afterwards also takes this source off the data set's source list.
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* data_set) {
  if (data_set == data_set_) return;
  // Refuses a data set whose master chain already reaches this source. DatabaseError throws, so
  // the source keeps its old data set.
  if (data_set && data_set->IsLinkedTo(this))
    data_set->DatabaseError("Circular datalinks are not allowed");
  if (data_set_) data_set_->RemoveDataSource(this);
  data_set_ = data_set;
  if (data_set_) data_set_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only a browsing data set is put into edit. With AutoEdit off, or a data set that is inactive
  // or already editing, nothing happens.
  if (auto_edit_ && data_set_ && data_set_->State() == dsBrowse) data_set_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* data_set) const {
  // Walks from this source's data set up through the masters it follows.
  TDataSet* ds = data_set_;
  // The depth cap ends the walk if a chain loops back on itself; a chain deeper than 64 reads as
  // not linked.
  for (int depth = 0; ds && depth < 64; ++depth) {
    if (ds == data_set) return true;
    TDataSource* master = ds->GetDataSource();
    ds = master ? master->DataSet() : nullptr;
  }
  return false;
}

void TDataSource::UpdateState() {
  // A disabled or detached source reports dsInactive whatever its data set's state is.
  const TDataSetState state = enabled_ && data_set_ ? data_set_->State() : dsInactive;
  if (state == state_) return;
  state_ = state;
  // The loop runs over a copy, so a link that attaches or detaches during its update does not
  // disturb it.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  if (data_set_ && data_set_->Active()) data_set_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (data_set_ && data_set_->Active()) data_set_->UpdateBufferCount();
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->DataEvent(event, info);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) { NotifyLinks(event, info); }

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // deUpdateState is handled even while inactive, because it is how an inactive source learns that
  // its data set has opened.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // For field and record changes, info carries the changed TField pointer, or 0 for the whole
      // record.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ TDataLink

TDataLink::~TDataLink() {
  if (data_source_) data_source_->RemoveDataLink(this);
  data_source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  if (data_source_) data_source_->RemoveDataLink(this);
  data_source_ = source;
  if (data_source_) data_source_->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  const TDataSetState state = data_source_ ? data_source_->State() : dsInactive;
  SetActive(state != dsInactive);
  // A read-only link never reports editing, even while the data set is in edit, insert or set-key
  // state.
  SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !read_only_);
}

void TDataLink::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  first_record_ = 0;
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (value == editing_) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  const TDataSet* ds = DataSet();
  if (!ds) return;
  const int active = ds->ActiveRecord();
  // Keeps the active record inside the window. With active record 5, a link window of 3 and 10
  // data set buffers, low is 3 and high is min(5, 7) = 5, so first_record_ is clamped into 3..5.
  const int low = std::max(0, active - buffer_count_ + 1);
  const int high = std::max(0, std::min(active, ds->BufferCount() - buffer_count_));
  first_record_ = std::clamp(first_record_, low, std::max(low, high));
}

int TDataLink::ActiveRecord() const {
  return active_ ? DataSet()->ActiveRecord() - first_record_ : 0;
}

void TDataLink::SetActiveRecord(int value) {
  if (active_) DataSet()->active_record_ = value + first_record_;
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // With 10 records buffered, first_record_ 4 and a window of 3, the result is clamped to 3.
  return std::clamp(DataSet()->BufferedRecordCount() - first_record_, 0, buffer_count_);
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == buffer_count_) return;
  buffer_count_ = value;
  if (active_) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

bool TDataLink::Edit() {
  if (!read_only_ && data_source_) data_source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While updating_ is set, field changes caused by UpdateData do not come back as RecordChanged.
  // The flag is cleared on both the normal and the throwing path.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::MoveBy(int distance) { return DataSet() ? DataSet()->MoveBy(distance) : 0; }

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll: {
      // info is the scroll count from MoveBy, which is negative when scrolling forward.
      first_record_ += static_cast<int>(info);  // the same records stay in view
      const int before = first_record_;
      UpdateRange();
      // DataSetScrolled receives only the extra shift that UpdateRange needed to keep the active
      // record in the window, or 0 when none was needed.
      DataSetScrolled(first_record_ - before);
      break;
    }
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}
