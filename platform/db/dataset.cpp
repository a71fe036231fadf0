/*
 * TDataSet is the base of a record cursor. Descendants supply the Internal* and GetRecord hooks;
 * this class keeps the record buffers, the browse, edit and insert states, fields bound to field
 * definitions, and the fan-out of events. buffers_ holds buffer_count_ + 1 entries: record_count_
 * filled ones, with active_record_ as the current one, followed by a spare that receives each
 * newly read record. Every move, post, cancel and delete first goes through CheckBrowseMode, which
 * posts or drops a pending edit. Resync then rebuilds the window around the descendant's cursor.
 * DataEvent passes events to data sources and nested data sets, and holds them back while controls
 * are disabled.
 */
#include "platform/db/dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/db/field_names.h"

namespace {

// dsSetKey is not counted as an edit state here; the callers that care about it check for it
// separately.
bool IsEditState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

TDataSet::TDataSet() : field_defs_(this) {}

TDataSet::~TDataSet() {
  // A descendant closes itself in its own destructor (its hooks are gone by
  // now); here only the links to others are dropped.
  while (!data_sources_.empty()) data_sources_.back()->SetDataSet(nullptr);
  DetachFromDataSetField();
  // Nested data sets are neither closed nor freed here; only their pointer back to the field is
  // cleared.
  for (TDataSet* nested : nested_data_sets_) nested->data_set_field_ = nullptr;
}

void TDataSet::DatabaseError(const std::string& message) const {
  // A named data set prefixes its name; for example, "Orders" gives "Orders: Field 'X' not found".
  throw EDatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError("Cannot perform this operation on an open dataset");
}

// ------------------------------------------------------------ open and close

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    // If OpenCursor throws, the state stays inactive and AfterOpen never fires.
    Fire(BeforeOpen);
    OpenCursor();
    SetState(dsBrowse);
    DoAfterOpen();
    // AfterScroll fires on open only when there is a first record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    if (IsEditState(state_)) InternalCancel();  // a pending edit is dropped, never posted
    // Moving to dsInactive sends deUpdateState, so the links go inactive before the cursor and
    // buffers are freed.
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::CloseOnDestroy() {
  // Every event hook and each field's OnValidate and OnChange are cleared before Close, so closing
  // on destruction runs no user handler.
  BeforeOpen = AfterOpen = BeforeClose = AfterClose = nullptr;
  BeforeInsert = AfterInsert = BeforeEdit = AfterEdit = nullptr;
  BeforePost = AfterPost = BeforeCancel = AfterCancel = nullptr;
  BeforeDelete = AfterDelete = BeforeScroll = AfterScroll = nullptr;
  BeforeRefresh = AfterRefresh = OnCalcFields = OnNewRecord = nullptr;
  OnFilterRecord = nullptr;
  OnPostError = OnEditError = OnDeleteError = nullptr;
  for (TField* field : fields_.list_) field->OnValidate = field->OnChange = nullptr;
  Close();
}

void TDataSet::DoAfterOpen() { Fire(AfterOpen); }
void TDataSet::DoBeforeClose() { Fire(BeforeClose); }

void TDataSet::OpenCursor() {
  try {
    default_fields_ = fields_.Count() == 0;
    bof_ = eof_ = true;
    InternalOpen();
    // Buffers are sized from the links attached before opening: the largest window plus the spare.
    UpdateBufferCount();
    ClearBuffers();
    // The descendant leaves its cursor before the first record.
    GetNextRecord();
    GetNextRecords();
    // After filling the window the cursor stands at the first record, so Bof is true; Eof is true
    // only when nothing was read.
    bof_ = true;
    eof_ = record_count_ == 0;
  } catch (...) {
    // On failure the cursor is closed and any error from that close is dropped. The state is
    // forced to inactive without events, and the open's error is rethrown.
    try {
      CloseCursor();
    } catch (...) {
      // the open's own error is the one to report
    }
    state_ = dsInactive;
    throw;
  }
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  calc_buffer_ = nullptr;
  // Marks the field definitions stale, so the next InitFieldDefs reads them again.
  field_defs_.SetUpdated(false);
  bof_ = eof_ = true;
  modified_ = false;
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  if (field_defs_.Updated()) return;
  InternalInitFieldDefs();
  field_defs_.SetUpdated(true);
}

// --------------------------------------------------------------------- fields

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  // Default fields are made while opening (still inactive); an open data set
  // has its buffers laid out for the fields it has.
  CheckInactive();
  TField* raw = field.get();
  raw->data_set_ = this;
  // The data set owns the field through owned_fields_; fields_ holds the same pointer, in the
  // order the fields were added.
  owned_fields_.push_back(std::move(field));
  fields_.list_.push_back(raw);
  return raw;
}

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef* def = field_defs_.Items(i);
    // Definitions of unknown type, and types CreateFieldOfType rejects, get no field.
    if (def->DataType() != ftUnknown && CreateFieldOfType(def->DataType())) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // A nested data set reached through a field that goes is closed and let go.
  for (TField* field : fields_.list_) {
    auto* set_field = dynamic_cast<TDataSetField*>(field);
    TDataSet* nested = set_field ? set_field->NestedDataSet() : nullptr;
    // Only a nested data set that is still bound to this very field is closed and released.
    if (!nested || nested->data_set_field_ != set_field) continue;
    nested->Close();
    nested->data_set_field_ = nullptr;
    RemoveNestedDataSet(nested);
  }
  fields_.list_.clear();
  owned_fields_.clear();
}

namespace {
// The types whose native buffer holds Size characters or bytes.
bool HasSizedBuffer(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      return true;
    default:
      return false;
  }
}
}  // namespace

void TDataSet::BindFields(bool binding) {
  // Calculated-field offsets are laid out afresh on each binding.
  calc_fields_size_ = 0;
  for (TField* field : fields_.list_) {
    if (!binding) {
      // Unbinding resets the number of data fields only; calculated and lookup fields keep theirs.
      if (field->FieldKind() == fkData) field->field_no_ = 0;
      continue;
    }
    if (field->FieldKind() == fkData) {
      const TFieldDef* def = field_defs_.FindDef(field->FieldName());
      if (!def) DatabaseError("Field '" + field->DisplayName() + "' not found");
      // The only type difference allowed is a fixed-char definition bound to a string field.
      if (def->DataType() != field->DataType() &&
          !(def->DataType() == ftFixedChar && field->DataType() == ftString))
        DatabaseError("Type mismatch for field '" + field->DisplayName() + "'");
      // A text or byte field's buffer is sized by its own Size: one shorter
      // than the definition could not hold the values the data set gives.
      if (HasSizedBuffer(field->DataType()) && field->Size() < def->Size())
        DatabaseError("Size mismatch for field '" + field->DisplayName() + "'");
      field->field_no_ = def->FieldNo();
    } else if (field->Calculated() || field->Lookup()) {
      // Each calculated or lookup field gets a slot of one flag byte plus DataSize bytes. Two
      // fields of DataSize 4 and 8 get offsets 0 and 5, giving a calc_fields_size_ of 14.
      field->field_no_ = -1;
      field->offset_ = calc_fields_size_;
      calc_fields_size_ += field->DataSize() + 1;
    }
  }
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* field = fields_.FindField(name);
  // A missing field throws instead of returning null.
  if (!field) DatabaseError("Field '" + name + "' not found");
  return field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  for (const std::string& name : xb::SplitFieldNames(names)) list.push_back(FieldByName(name));
  return list;
}

Variant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  // One name gives a plain value; several names give an array in name order.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* field : list) values.push_back(field->AsVariant());
  return Variant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const Variant& values) {
  const std::vector<TField*> list = GetFieldList(names);
  // A single field with a non-array value is set directly. Otherwise values are paired with fields
  // by index, and fields without a value get Null; for example, three names with two values leave
  // the third field Null.
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetAsVariant(values);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetAsVariant(i < values.Count() ? values[i] : Variant::Null());
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool native_format) {
  // The native format, or a null buffer, goes straight to the descendant's two-argument overload.
  if (native_format || !buffer) return GetFieldData(field, buffer);
  // The temporary buffer is zeroed and is one byte longer than DataSize.
  std::vector<char> temp(static_cast<size_t>(field->DataSize()) + 1, 0);
  const bool has_value = GetFieldData(field, temp.data());
  if (has_value) DataConvert(field, temp.data(), buffer, false);
  return has_value;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool native_format) {
  if (native_format || !buffer) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<char> temp(static_cast<size_t>(field->DataSize()) + 1, 0);
  DataConvert(field, buffer, temp.data(), true);
  SetFieldData(field, temp.data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool) {
  // The base conversion copies DataSize bytes unchanged in either direction; the direction flag is
  // ignored.
  std::memmove(dest, source, static_cast<size_t>(field->DataSize()));
}

int TDataSet::Translate(const char* source, char* dest, bool) {
  // A null source writes nothing and returns 0. Otherwise the text, with its terminator, is copied
  // when the buffers differ, and the returned length excludes the terminator.
  if (!source) return 0;
  const size_t length = std::strlen(source);
  if (source != dest) std::memmove(dest, source, length + 1);
  return static_cast<int>(length);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // The temporary state raises no events and is restored on both the normal and the throwing path.
  const TDataSetState saved = SetTempState(state);
  Variant value;
  try {
    value = field->AsVariant();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return value;
}

bool TDataSet::GetCalcFieldData(TField* field, void* buffer, const char* area) const {
  if (!area) return false;
  const char* slot = area + field->Offset();
  // A zero flag byte means the value is null and nothing is copied.
  if (slot[0] == 0) return false;
  if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TDataSet::SetCalcFieldData(TField* field, const void* buffer, char* area) {
  if (!area) return;
  char* slot = area + field->Offset();
  // A null buffer clears the flag and zeroes the data bytes.
  slot[0] = buffer ? 1 : 0;
  if (buffer)
    std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  else
    std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
}

void TDataSet::ComputeCalcFields(TRecordBuffer buffer) {
  const TDataSetState saved = SetTempState(dsCalcFields);
  // The previous calc buffer is put back afterwards, so a nested calculation does not leave
  // calc_buffer_ pointing at the wrong record.
  TRecordBuffer saved_buffer = calc_buffer_;
  calc_buffer_ = buffer;
  try {
    CalculateFields(buffer);
  } catch (...) {
    calc_buffer_ = saved_buffer;
    RestoreState(saved);
    throw;
  }
  calc_buffer_ = saved_buffer;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Slots are cleared first, then lookups are filled, so OnCalcFields already sees the lookup
  // values.
  ClearCalcFields(buffer);
  for (TField* field : fields_.list_)
    if (field->Lookup()) CalcLookupValue(field);
  if (OnCalcFields) OnCalcFields(*this);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  // The lookup is skipped when the lookup data set is missing or closed, or when there are no key
  // fields; the field then stays cleared.
  if (!lookup || !lookup->Active() || field->KeyFields().empty()) return;
  const Variant keys = FieldValues(field->KeyFields());
  field->SetAsVariant(lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField()));
}

// --------------------------------------------------------------------- states

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Every real state change clears modified_ and sends deUpdateState, which the sources turn into
  // link state updates.
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  // Switches state without events and without touching modified_; each caller pairs it with
  // RestoreState.
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

// ------------------------------------------------------------- buffer window

void TDataSet::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  // A closed data set without buffers only stores the count for the next allocation.
  if (!Active() && buffers_.empty()) {
    buffer_count_ = count;
    return;
  }
  if (count < buffer_count_) {
    // Keep the window of `count` buffers that ends at the active record at
    // the latest; free the others.
    const int first = std::max(0, std::min(active_record_, record_count_ - count));
    std::rotate(buffers_.begin(), buffers_.begin() + first, buffers_.end());
    while (static_cast<int>(buffers_.size()) > count + 1) {
      FreeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    active_record_ -= first;
    record_count_ = std::min(record_count_ - first, count);
    buffer_count_ = count;
    CursorPosChanged();
  } else {
    // Growing adds buffers up to count + 1, keeping the spare.
    while (static_cast<int>(buffers_.size()) < count + 1) {
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
    buffer_count_ = count;
    // The enlarged window is filled from the cursor only in browse state.
    if (record_count_ > 0 && !IsEditState(state_)) {
      GetNextRecords();
      GetPriorRecords();
    }
  }
  if (Active()) DataEvent(deDataSetChange, 0);
}

void TDataSet::UpdateBufferCount() {
  // For example, two links with windows of 1 and 10 give 10, so 11 buffers are allocated.
  int count = 1;
  for (TDataSource* source : data_sources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  if (buffers_.empty()) {
    buffer_count_ = count;
    for (int i = 0; i <= count; ++i) {
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
    return;
  }
  SetBufferCount(count);
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& buffer : buffers_)
    if (buffer) FreeRecordBuffer(buffer);
  buffers_.clear();
  record_count_ = 0;
  active_record_ = 0;
  // current_record_ -1 means no buffer is known to match the descendant's cursor.
  current_record_ = -1;
}

void TDataSet::ClearBuffers() {
  // The buffers are kept and only their contents are forgotten.
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
}

void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = eof_ = false;
}

// Moves the buffer at `from` to `to`, shifting those in between. Moving 0 to 3 turns [a,b,c,d]
// into [b,c,d,a]; neighbouring indices are just swapped.
void TDataSet::MoveBuffer(int from, int to) {
  // One place (a walk's step): two plain moves, which later reads of the
  // list take straight from the stores.
  if (from - to == 1 || to - from == 1)
    std::swap(buffers_[from], buffers_[to]);
  else if (from < to)
    std::rotate(buffers_.begin() + from, buffers_.begin() + from + 1, buffers_.begin() + to + 1);
  else if (from > to)
    std::rotate(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[index];
  // bfCurrent positions on the stored record; bfBOF and bfEOF go to the start or end; an inserted
  // record leaves the cursor where it is.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    case bfInserted:
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  // The cursor is first put on the last buffered record, so gmNext reads the record after it into
  // the spare at index record_count_.
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  const bool ok = GetRecord(buffers_[record_count_], gmNext, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else if (record_count_ < buffer_count_) {
      ++record_count_;
    } else {
      // With a full window of 3, [r1,r2,r3,r4] becomes [r2,r3,r4,r1], and r1's buffer is the new
      // spare.
      MoveBuffer(0, record_count_);  // the oldest buffer becomes the spare
    }
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[record_count_], gmPrior, true) == grOK;
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      // The record read into the spare moves to the front. When the window is already full, the
      // rotation pushes the last record into the spare slot, and active_record_ keeps its index.
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++count;
  return count;
}

// ----------------------------------------------------------------- navigation

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll); }

void TDataSet::First() { FillFromEnd(true); }
void TDataSet::Last() { FillFromEnd(false); }

void TDataSet::FillFromEnd(bool first) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  auto settle = [&] {
    // At the first record Bof holds, at the last Eof; an empty window has both.
    bof_ = first || record_count_ == 0;
    eof_ = !first || record_count_ == 0;
    DataEvent(deDataSetChange, 0);
  };
  try {
    if (first) {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    } else {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    }
  } catch (...) {
    settle();
    throw;
  }
  settle();
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // Moving past Eof or Bof, or by 0, returns 0 without firing any event.
  if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
  DoBeforeScroll();
  bof_ = eof_ = false;
  const int old_record_count = record_count_;
  int scroll_count = 0;
  auto finish = [&] {
    // A window that grew needs a full redraw; otherwise links get the scroll count to slide their
    // windows.
    if (record_count_ != old_record_count)
      DataEvent(deDataSetChange, 0);
    else
      DataEvent(deDataSetScroll, scroll_count);
  };
  try {
    while (distance > 0) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
      } else {
        // The window content slides only when it is full. MoveBy(2) from the last record of a full
        // window of 3 reads two records, so scroll_count becomes -2.
        const int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          // moved counts only the steps taken: MoveBy(5) with 2 records left returns 2.
          break;
        }
        scroll_count -= shift;
        active_record_ = record_count_ - 1;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (active_record_ > 0) {
        --active_record_;
      } else {
        const int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scroll_count += shift;
        active_record_ = 0;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  // A data set that has never allocated buffers has nothing to resync.
  if (buffers_.empty()) return;
  TRecordBuffer spare = buffers_[record_count_];
  // rmExact requires the cursor's own record. Otherwise the current, next or prior record is tried
  // in turn, and if none is found the window is left empty.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK && GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Centering with a window of 5 puts 2 records before the current one; otherwise the current
  // record keeps its old position.
  int before = mode.Contains(rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  // The record just read becomes the only buffered one; records before it and after it are then
  // read around it.
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// -------------------------------------------------------------------- editing

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // If OnNewRecord fails, the data set goes back to browse state around the cursor's record
    // before the error is rethrown.
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Values set in OnNewRecord do not mark the record modified, so CheckBrowseMode cancels such a
  // record rather than posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The bookmark of the record the new one is to stand before is kept only when that record is a
  // real, current one.
  const TBookmark before =
      bookmark_size_ > 0 && record_count_ > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent
          ? GetBookmark()
          : TBookmark();
  const bool empty = record_count_ == 0;
  // The spare takes the active slot, pushing the records after it down by one.
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (empty) SetBookmarkFlag(buffer, bfBOF);  // nothing to stand before
  if (!before.empty()) SetBookmarkData(buffer, before.data());
  if (record_count_ < buffer_count_) ++record_count_;
  // current_record_ follows its buffer down; if it falls out of the window it becomes -1.
  if (current_record_ >= active_record_ && current_record_ >= 0) ++current_record_;
  if (current_record_ >= record_count_) current_record_ = -1;
  bof_ = eof_ = false;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is rebuilt from scratch: the new record sits at 0, flagged bfEOF, and the records
  // before it are then read in front of it.
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  active_record_ = 0;
  bof_ = eof_ = false;
  GetPriorRecords();  // the last records of the data set before the new one
  // The cursor goes after the last record (InternalLast) when the new
  // record is next positioned on (post or cancel), through its bfEOF flag.
  CursorPosChanged();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // On an empty data set, Edit becomes Insert.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  UpdateCursorPos();
  // InternalEdit is retried or given up according to OnEditError.
  RunWithErrorEvent([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_.list_)
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
      DatabaseError("Field '" + field->DisplayName() + "' must have a value");
}

void TDataSet::ResetBlobModified() {
  for (TField* field : fields_.list_)
    if (field->IsBlob()) static_cast<TBlobField*>(field)->SetModified(false);
}

void TDataSet::Post() {
  // deUpdateRecord lets the links write pending control values before anything is checked.
  UpdateRecord();
  if (state_ == dsSetKey) {
    DataEvent(deCheckBrowseMode, 0);
    SetState(dsBrowse);
    return;
  }
  // Outside edit or insert state, nothing more is done after that flush.
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckRequiredFields();
  // The cursor is put on the edited record before InternalPost.
  UpdateCursorPos();
  RunWithErrorEvent([this] { InternalPost(); }, OnPostError);
  ResetBlobModified();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  const bool was_insert = state_ == dsInsert;
  TRecordBuffer buffer = ActiveBuffer();
  const TBookmarkFlag flag = GetBookmarkFlag(buffer);
  TBookmark before;
  // An inserted record keeps the bookmark of the record it was to stand before, so Cancel can go
  // back to it.
  if (was_insert && flag == bfInserted && bookmark_size_ > 0) {
    before.resize(static_cast<size_t>(bookmark_size_));
    GetBookmarkData(buffer, before.data());
  }
  // The change is given up whatever follows. When the way back to a record
  // is refused (a damaged index), the error is reported with the data set
  // in browse mode and no record shown: nothing cancelled stays behind for
  // a later move to post.
  std::exception_ptr refused;
  try {
    UpdateCursorPos();  // an appended record (bfEOF) puts the cursor after the last one
  } catch (...) {
    refused = std::current_exception();
  }
  // The edit is dropped even when positioning failed, and that error is raised only after the
  // state is back to browse.
  InternalCancel();
  ResetBlobModified();
  SetState(dsBrowse);
  try {
    if (refused) std::rethrow_exception(refused);
    // An inserted record: back to the record it was to stand before.
    if (!before.empty() && BookmarkValid(before)) {
      InternalGotoBookmark(before.data());
      CursorPosChanged();
    }
    Resync(TResyncMode{});
  } catch (...) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    throw;
  }
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting while in insert or set-key state just cancels.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  RunWithErrorEvent([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  if (IsEditState(state_)) {
    UpdateRecord();
    // An unmodified edit is cancelled, not posted: an Insert followed by a move with nothing typed
    // drops the new record.
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == dsSetKey) {
    // In set-key state, Post just ends key mode.
    Post();
  }
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    // Even when the refresh fails, the window is rebuilt before the error is rethrown.
    Resync(TResyncMode{});
    throw;
  }
  Resync(TResyncMode{});
  Fire(AfterRefresh);
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) return;
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::RunWithErrorEvent(const std::function<void()>& operation,
                                 const ErrorEvent& handler) {
  // Only EDatabaseError is caught. If the handler sets any action other than daFail or daAbort,
  // the operation runs again, and it keeps doing so until it succeeds or the handler fails or
  // aborts it.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& error) {
      if (!handler) throw;
      TDataAction action = daFail;
      handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::InternalHandleException() { throw; }

// ------------------------------------------------------------------ bookmarks

bool TDataSet::BookmarkAvailable() {
  // Inserted or appended records, which are not flagged bfCurrent, have no bookmark.
  return (state_ == dsBrowse || IsEditState(state_)) && !IsEmpty() && bookmark_size_ > 0 &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (!BookmarkAvailable()) return bookmark;
  bookmark.resize(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // After the jump, the window is rebuilt with the target record centred, and it must exist.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// Because the base answer is false, Cancel never returns to an insert's bookmark here.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before a non-empty one; two non-empty bookmarks compare equal here.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return 0;
}

// ---------------------------------------------------------- filters and finds

void TDataSet::SetFiltered(bool value) {
  // Changing the filter flag posts or cancels a pending edit first; changing the filter text does
  // not.
  if (Active()) CheckBrowseMode();
  filtered_ = value;
}

void TDataSet::SetFilterText(const std::string& text) { filter_text_ = text; }

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  filter_options_ = options;
}

bool TDataSet::DoFind(bool restart, bool go_forward) {
  CheckBrowseMode();
  found_ = FindRecord(restart, go_forward);
  return found_;
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Variant::Null();
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

// ------------------------------------------------------------------- controls

void TDataSet::DisableControls() {
  // Calls nest. The first call remembers the state and starts the replay event as deDataSetChange.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  // Only the last EnableControls notifies. A state change made in between is sent as
  // deUpdateState, and if the data set was open before and is open now, one change event is
  // replayed.
  if (disable_state_ != state_) NotifyDataSources(deUpdateState, 0);
  if (disable_state_ != dsInactive && state_ != dsInactive) NotifyDataSources(enable_event_, 0);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
        // Only data and internal calculated fields mark the record modified, and only in edit or
        // insert state.
        if (IsEditState(state_)) modified_ = true;
        if (auto_calc_fields_ && calc_fields_size_ > 0 && IsEditState(state_))
          GetCalcFields(ActiveBuffer());
      }
      if (field) field->Change();
      break;
    }
    case deDataSetChange:
    case deDataSetScroll:
      for (TDataSet* nested : nested_data_sets_)
        if (nested->Active()) nested->DataEvent(deParentScroll, 0);
      break;
    case deCheckBrowseMode: {
      // A record of a nested data set still being edited belongs to this
      // record: it is posted before this data set posts, cancels or moves.
      if (nested_data_sets_.empty()) break;
      const std::vector<TDataSet*> nested_sets = nested_data_sets_;
      for (TDataSet* nested : nested_sets)
        if (nested->Active()) nested->CheckBrowseMode();
      break;
    }
    case deLayoutChange:
    case deFieldListChange:
      // A layout change made while controls are disabled makes the replay event a layout change.
      if (disable_count_ > 0) enable_event_ = deLayoutChange;
      break;
    default:
      break;
  }
  // While controls are disabled, no event reaches the sources.
  if (disable_count_ == 0) NotifyDataSources(event, info);
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info) {
  // The loop runs over a copy, so sources added or removed during notification do not disturb it.
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  if (Active()) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), source),
                      data_sources_.end());
  if (Active()) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  // Follows the chain of master data sources; a loop counts as linked.
  TDataSet* ds = this;
  // If the walk exceeds 64 steps it returns true, so a master loop A→B→A that never reaches
  // `source` still counts as linked.
  for (int depth = 0; ds && depth < 64; ++depth) {
    TDataSource* own = ds->GetDataSource();
    if (!own) return false;
    if (own == source) return true;
    ds = own->DataSet();
  }
  return ds != nullptr;
}

void TDataSet::SetDataSetField(TDataSetField* field) {
  if (field == data_set_field_) return;
  // A data set can be bound to a field only while it is inactive.
  CheckInactive();
  DetachFromDataSetField();
  data_set_field_ = field;
  if (field) {
    field->SetNestedDataSet(this);
    // Registering with the field's data set lets this data set receive parent scrolls and have its
    // edits posted before the parent moves.
    if (field->DataSet()) field->DataSet()->AddNestedDataSet(this);
  }
}

// Lets go of the master's field: neither the field nor its data set may keep
// pointing to this data set once it is gone or bound elsewhere.
void TDataSet::DetachFromDataSetField() {
  if (!data_set_field_) return;
  // The field's pointer is cleared only if it still points at this data set; data_set_field_
  // itself is left for the caller to reset.
  if (data_set_field_->NestedDataSet() == this) data_set_field_->SetNestedDataSet(nullptr);
  if (data_set_field_->DataSet()) data_set_field_->DataSet()->RemoveNestedDataSet(this);
}

void TDataSet::AddNestedDataSet(TDataSet* data_set) { nested_data_sets_.push_back(data_set); }

void TDataSet::RemoveNestedDataSet(TDataSet* data_set) {
  nested_data_sets_.erase(std::remove(nested_data_sets_.begin(), nested_data_sets_.end(), data_set),
                          nested_data_sets_.end());
}
