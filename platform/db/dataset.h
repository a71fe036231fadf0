// TDataSet: the data-set protocol every table-like component implements.
//
// A descendant supplies a cursor over its records through the Internal* hooks
// and GetRecord; TDataSet keeps a window of record buffers around the current
// record, runs the state machine (browse, edit, insert, ...) and the events,
// and tells its data sources (and through them the data links of grids and
// dialogs) what changed.
//
// The buffer window. Buffers 0 .. RecordCount-1 of a ring of BufferCount + 1
// buffers hold consecutive records; ActiveRecord is the one fields read. The
// descendant's cursor sits on the record of buffer CurrentRecord (or -1 when
// that is unknown); before it is moved relative to a buffer, the cursor is
// put back there: a buffer whose bookmark flag is bfCurrent through
// InternalSetToRecord, bfBOF through InternalFirst, bfEOF through
// InternalLast. GetRecord fetches the record after (gmNext), before (gmPrior)
// or at (gmCurrent) the cursor into a buffer and answers grOK, grBOF, grEOF
// or grError. BufferCount is the largest BufferCount of the attached data
// links (at least 1).
//
// Inserted records: Insert puts a new buffer (InternalInitRecord, bookmark
// flag bfInserted, the bookmark of the record it stands before) at the active
// position; Append puts one flagged bfEOF after the last record. Post calls
// InternalPost and then resynchronises the window on the cursor (Resync), so
// the descendant leaves its cursor on the record to show.
//
// What a descendant does:
//   InternalOpen   opens its storage, builds FieldDefs (InternalInitFieldDefs),
//                  CreateFields() when DefaultFields(), BindFields(true),
//                  SetBookmarkSize(n), and leaves its cursor before the first
//                  record. InternalClose undoes it: BindFields(false), and
//                  DestroyFields() when DefaultFields().
//   GetRecord      fills the buffer and, for grOK, calls GetCalcFields(buffer).
//   GetFieldData / SetFieldData
//                  find the record buffer by State() (ActiveBuffer() in
//                  browse, edit and insert; CalcBuffer() in dsCalcFields; its
//                  own buffers in dsFilter and dsSetKey). SetFieldData calls
//                  field->Validate(buffer) before storing and, unless in
//                  dsCalcFields, dsFilter or dsNewValue, DataEvent(deFieldChange,
//                  field) after. Calculated fields may use GetCalcFieldData /
//                  SetCalcFieldData over the buffer's calculated-fields area of
//                  CalcFieldsSize() bytes.
//   destructor     CloseOnDestroy() (no event handlers run).
// Field objects refuse writes outside edit, insert and the internal states
// and to read-only fields; a descendant's own internal writes call its
// SetFieldData directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/fields.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/stream.h"

class TDataSource;
class TDataLink;

// Base of the streams CreateBlobStream returns: a byte stream over the value
// of one blob field of the active record.
class TBlobStream : public xb::Stream {
 public:
  TBlobStream(TBlobField* field, TBlobStreamMode mode) : field_(field), mode_(mode) {}
  TBlobField* Field() const { return field_; }
  TBlobStreamMode Mode() const { return mode_; }

 private:
  TBlobField* field_;
  TBlobStreamMode mode_;
};

class TDataSet {
 public:
  using DataSetEvent = std::function<void(TDataSet&)>;
  using FilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using ErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Component name; errors raised for the data set begin with "<Name>: ".
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  // Opening and closing.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  virtual void SetActive(bool value);
  TDataSetState State() const { return state_; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return state_ != dsInsert && (record_count_ == 0 || !Active()); }
  int RecNo() { return GetRecNo(); }
  // Moves to the record with that number (the descendant's; nothing here).
  virtual void SetRecNo(int value) {}
  int RecordCount() { return GetRecordCount(); }
  // The numbers of the records a walk from the first record to the end
  // would show, in its order, found without moving the cursor; false when
  // the data set cannot tell them so (the caller then walks).
  virtual bool CollectVisibleRecNos(std::vector<int>& recnos) { return false; }

  // Editing.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Leaves edit or insert state: posts a modified record, cancels otherwise.
  void CheckBrowseMode();
  void Refresh();
  void Resync(TResyncMode mode);
  void UpdateRecord();  // asks the links to write pending edits into the fields
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // Filtering and searching. The setters only store (after leaving edit or
  // insert state); a descendant that filters refreshes itself.
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options);
  bool FindFirst() { return DoFind(true, true); }
  bool FindNext() { return DoFind(false, true); }
  bool FindPrior() { return DoFind(false, false); }
  bool FindLast() { return DoFind(true, false); }
  bool Found() const { return found_; }
  virtual bool Locate(const std::string& key_fields, const Variant& key_values,
                      TLocateOptions options);
  virtual Variant Lookup(const std::string& key_fields, const Variant& key_values,
                         const std::string& result_fields);

  // Fields.
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  // Raises EDatabaseError "Field '<name>' not found".
  TField* FieldByName(const std::string& name) const;
  // The fields named in a ";"-separated list; unknown names raise as FieldByName.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // The values of the named fields: one value, or an array for several names.
  Variant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const Variant& values);
  // Adds a persistent field (created before opening); the data set owns it.
  TField* AddField(std::unique_ptr<TField> field);
  bool DefaultFields() const { return default_fields_; }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool value) { auto_calc_fields_ = value; }

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  bool BookmarkAvailable();
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; a missing (empty) bookmark orders first.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int BookmarkSize() const { return bookmark_size_; }

  // Blob values of the active record; nullptr when the data set has none.
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // Field data (the descendant's): answers whether the field has a value and
  // stores its native value in buffer (nullptr: only the null test).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // The same in the non-native form; converts through DataConvert.
  virtual bool GetFieldData(TField* field, void* buffer, bool native_format);
  // Stores the native value in buffer (nullptr: null).
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer, bool native_format);
  // Converts a value between the native form and the buffer form (a copy here).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool to_native);
  // Text translation of string fields (a copy here); answers the length.
  virtual int Translate(const char* source, char* dest, bool to_oem);
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);

  // Data sources and nested data sets.
  TDataSetField* DataSetField() const { return data_set_field_; }
  virtual void SetDataSetField(TDataSetField* field);
  const std::vector<TDataSet*>& NestedDataSets() const { return nested_data_sets_; }
  virtual TDataSource* GetDataSource() { return nullptr; }
  bool IsLinkedTo(TDataSource* source);

  // Events.
  DataSetEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  DataSetEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  DataSetEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  DataSetEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  DataSetEvent BeforeRefresh, AfterRefresh;
  DataSetEvent OnCalcFields, OnNewRecord;
  FilterRecordEvent OnFilterRecord;
  ErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Sends an event to the data sources (unless controls are disabled) and
  // keeps Modified and the calculated fields up to date. A field change
  // carries the TField* as info; it runs the field's OnChange.
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // Loading from a stored form: between BeginLoading and Loaded a descendant
  // may only remember property values (such as Active) and apply them in
  // its Loaded, after calling this one.
  void BeginLoading() { loading_ = true; }
  bool Loading() const { return loading_; }
  virtual void Loaded() { loading_ = false; }

  // Raises EDatabaseError with the message, prefixed by "<Name>: " when named.
  [[noreturn]] void DatabaseError(const std::string& message) const;

  // Record buffers (for descendants and data links).
  TRecordBuffer ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[active_record_];
  }
  int ActiveRecord() const { return active_record_; }
  int BufferCount() const { return buffer_count_; }
  int BufferedRecordCount() const { return record_count_; }  // valid buffers
  TRecordBuffer Buffer(int index) const { return buffers_[index]; }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_[record_count_]; }
  int CalcFieldsSize() const { return calc_fields_size_; }

 protected:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDef;

  // For a descendant's destructor: closes the data set without running any
  // event handler (their owners may be gone already).
  void CloseOnDestroy();

  // The descendant's hooks.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalPost() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const void* bookmark) {}
  virtual void InternalSetToRecord(TRecordBuffer buffer) {}
  virtual void InternalHandleException();  // rethrows the current exception
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) {}
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) { return bfCurrent; }
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {}
  virtual int GetRecNo() { return -1; }
  virtual int GetRecordCount() { return -1; }
  virtual bool GetCanModify() { return true; }
  virtual bool FindRecord(bool restart, bool go_forward) { return false; }
  virtual void ClearCalcFields(TRecordBuffer buffer) {}
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void SetFilterText(const std::string& text);

  // Fields.
  void CreateFields();   // default fields from FieldDefs
  void DestroyFields();  // removes the default (dynamic) fields
  // Binds the fields to their definitions and lays out the calculated-fields
  // area (binding), or unbinds them.
  void BindFields(bool binding);
  void InitFieldDefs();  // InternalInitFieldDefs unless already done
  // Computes calculated and lookup fields (nothing to do without them).
  void GetCalcFields(TRecordBuffer buffer) {
    if (calc_fields_size_ != 0 || OnCalcFields) ComputeCalcFields(buffer);
  }
  virtual void CalculateFields(TRecordBuffer buffer);
  void SetBookmarkSize(int size) { bookmark_size_ = size; }
  void SetModified(bool value) { modified_ = value; }
  void SetFound(bool value) { found_ = value; }
  // Calculated fields in the default area layout (flag byte + value at the
  // field's offset); area is the start of the buffer's calculated-fields area.
  bool GetCalcFieldData(TField* field, void* buffer, const char* area) const;
  void SetCalcFieldData(TField* field, const void* buffer, char* area);

  // State and buffer window helpers for descendants.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  void CheckActive() const;
  void ComputeCalcFields(TRecordBuffer buffer);
  void CheckInactive() const;
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  void ClearBuffers();
  void DoBeforeScroll();
  void DoAfterScroll();
  void SetCurrentRecord(int index);
  void SetBufferCount(int count);
  void UpdateBufferCount();

 private:
  void FillFromEnd(bool first);  // First (true) or Last (false)
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void OpenCursor();
  void CloseCursor();
  void FreeBuffers();
  void CheckRequiredFields();
  void ResetBlobModified();
  bool DoFind(bool restart, bool go_forward);
  void CalcLookupValue(TField* field);
  void RunWithErrorEvent(const std::function<void()>& operation, const ErrorEvent& handler);
  void NotifyDataSources(TDataEvent event, intptr_t info);
  void Fire(const DataSetEvent& event) {
    if (event) event(*this);
  }
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void AddNestedDataSet(TDataSet* data_set);
  void RemoveNestedDataSet(TDataSet* data_set);
  void DetachFromDataSetField();
  void AttachField(TField* field);
  void DetachField(TField* field);

  std::string name_;
  TDataSetState state_ = dsInactive;
  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool default_fields_ = false;
  bool auto_calc_fields_ = true;
  bool loading_ = false;
  int bookmark_size_ = 0;
  int calc_fields_size_ = 0;
  TRecordBuffer calc_buffer_ = nullptr;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = deDataSetChange;
  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  TFields fields_;
  std::vector<std::unique_ptr<TField>> owned_fields_;
  TFieldDefs field_defs_;
  std::vector<TDataSource*> data_sources_;
  TDataSetField* data_set_field_ = nullptr;
  std::vector<TDataSet*> nested_data_sets_;
};

// Connects data links (grids, dialogs) to one data set.
class TDataSource {
 public:
  using DataChangeEvent = std::function<void(TDataSource&, TField*)>;
  using NotifyEvent = std::function<void(TDataSource&)>;

  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* data_set);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  TDataSetState State() const { return state_; }
  // Puts the data set into edit state when AutoEdit allows it.
  void Edit();
  bool IsLinkedTo(TDataSet* data_set) const;

  DataChangeEvent OnDataChange;  // record or data set changed, scrolled
  NotifyEvent OnStateChange;
  NotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyLinks(TDataEvent event, intptr_t info);
  void UpdateState();

  TDataSet* data_set_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
};

// A view's connection to a data source: it shows BufferCount records of the
// data set's buffer window and is told when they change.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return data_source_ ? data_source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  // Index of the active record among this link's records (0 .. BufferCount-1).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int value);
  // Records available to this link (at most BufferCount).
  int RecordCount() const;
  bool Edit();
  void UpdateRecord();
  int MoveBy(int distance);

 protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int distance) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) {}
  virtual void UpdateData() {}
  virtual void DataEvent(TDataEvent event, intptr_t info);

 private:
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};
