// Which records the table shows (filter, deleted records, index range), the
// Filtered and SetDeleted switches, Locate and Lookup, and the master link.
#include <algorithm>
#include <cstring>

#include "platform/db/field_names.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "platform/sys/text.h"
#include "tables/component/dbf_dataset.h"
#include "tables/expr/expr_dataset.h"
#include "tables/expr/expr_parser.h"

namespace {

using xb::Finally;

}  // namespace

// --- visibility --------------------------------------------------------------------

bool TXBSmartDBF::EvaluateFilter() {
  // The OnFilterRecord handler runs first and may clear accept; the filter expression is still
  // evaluated afterwards, and both results must be true for the record to pass.
  bool accept = true;
  if (OnFilterRecord) OnFilterRecord(*this, accept);
  if (!Filter().empty()) {
    // The filter is parsed lazily on first use, so a filter set while Filtered was off is parsed
    // when a record is first tested.
    if (!filter_parsed_) ParseFilter();
    // A null result cannot be a truth value: the variant conversion fails.
    bool result = filter_parser_->EvaluateBool();
    accept = accept && result;
  }
  // Deleted records are hidden here as well, because RecordVisible takes this path instead of its
  // own deleted check whenever Filtered is on.
  if (set_deleted_) accept = accept && !IsActiveRecordDeleted();
  return accept;
}

// A record must pass the filter or deleted test first, and then, if the active index has a range,
// the index's partial-key test.
bool TXBSmartDBF::RecordVisible() {
  bool visible;
  if (Filtered())
    visible = EvaluateFilter();
  else if (set_deleted_)
    visible = !IsActiveRecordDeleted();
  else
    visible = true;
  if (!visible) return false;
  TIndex* index = ActiveIndex();
  if (index != nullptr && index->IsRanged()) return index->EvalutePartialKey();
  return true;
}

// Loads record n into the temporary record buffer, tests it with the same rules as the cursor, and
// always restores the previous temp-record mode.
bool TXBSmartDBF::AcceptTmpRecord(uint32_t n) {
  bool saved_mode = reads_.tmp_record_mode();
  SetTmpRecord(n);
  // Runs even when RecordVisible throws, for example on a null filter result, so the temp record
  // is always closed again.
  Finally restore([this, saved_mode] {
    CloseTmpRecord();
    reads_.set_tmp_record_mode(saved_mode);
  });
  return RecordVisible();
}

// The fields of this table as the expression language reads them: the
// metrics of their field definitions, and the table's trimming of character
// values, which key expressions switch off for each read.
std::unique_ptr<xb::ExprDataSetFields> TXBSmartDBF::MakeExprFields() {
  // A field without a DBF field definition gets default metrics.
  auto metrics = [this](TField* field) {
    xb::ExprDataSetFields::Metrics m;
    if (TXBDBFFieldDef* def = FieldDefOf(field)) {
      m.len = def->Getlen();
      m.dec = def->Getdec();
      m.width = int(def->RecordWidth);
    }
    return m;
  };
  // Returns the previous setting so the expression side can switch trimming off for one read and
  // put it back afterwards.
  auto trim = [this](bool value) {
    bool old = trim_c_type_;
    trim_c_type_ = value;
    return old;
  };
  return std::make_unique<xb::ExprDataSetFields>(this, metrics, trim);
}

// Built on first use and kept, unlike the filter's field objects, which ParseFilter rebuilds on
// every parse.
xb::ExprFieldSource* TXBSmartDBF::KeyFieldSource() {
  if (key_fields_ == nullptr) key_fields_ = MakeExprFields();
  return key_fields_.get();
}

// The filter text is parsed once (with the data set's filter options) and
// stays in force until Filtered goes off and on again or the table reopens.
void TXBSmartDBF::ParseFilter() {
  // The flag is cleared first, so if building the parser throws it stays false and the next
  // EvaluateFilter tries again.
  filter_parsed_ = false;
  if (Filter().empty()) return;
  // Fresh objects each time: field objects are made anew on every open.
  filter_parser_.reset();
  filter_fields_ = MakeExprFields();
  filter_parser_ = std::make_unique<TXBDBFExprParser>(filter_fields_.get(), "", FilterOptions(),
                                                      xpExtendedSyntax, "");
  filter_parser_->SetExprParams(Filter(), FilterOptions(), xpExtendedSyntax, "");
  filter_parsed_ = true;
}

void TXBSmartDBF::SetFiltered(bool value) {
  // While closed, only the flag is stored; parsing waits for the first EvaluateFilter.
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  // The filter is re-parsed only when Filtered goes from off to on, so a filter text changed while
  // Filtered stays on is not picked up here.
  if (value && !Filtered() && !Filter().empty()) ParseFilter();
  // Refreshes only on an actual change.
  if (value != Filtered()) {
    TDataSet::SetFiltered(value);
    Refresh();
  }
}

// Unlike SetFiltered, an open table refreshes even when the value is unchanged.
void TXBSmartDBF::SetSetDeleted(bool v) {
  if (!Active()) {
    set_deleted_ = v;
    return;
  }
  CheckBrowseMode();
  set_deleted_ = v;
  Refresh();
}

// --- Locate and Lookup -------------------------------------------------------------

bool TXBSmartDBF::Locate(const std::string& key_fields, const Variant& key_values,
                         TLocateOptions options) {
  CheckBrowseMode();
  uint32_t n = FindLocate(key_fields, key_values, options);
  // Record numbers start at 1, so 0 means no match.
  if (n == 0) return false;
  MoveToRecord(n);
  return true;
}

// Unlike Locate, this leaves the cursor in place and does not check browse mode. It searches with
// lookup_options_ and reads the found record into block_buffer_ as a probe.
Variant TXBSmartDBF::Lookup(const std::string& key_fields, const Variant& key_values,
                            const std::string& result_fields) {
  uint32_t n = FindLocate(key_fields, key_values, lookup_options_);
  if (n == 0) return Variant::Null();
  uint8_t* rec = RegistryBytes(block_buffer_);
  if (!io_.ReadRecord(n, rec)) return Variant::Null();
  reads_.set_probe(rec);
  Finally unprobe([this] { reads_.set_probe(nullptr); });
  // Fields read from the probe record while in calc-fields state. The Finally objects run in
  // reverse order, so the state is restored before the probe is cleared.
  const TDataSetState saved = SetTempState(dsCalcFields);
  Finally restore([this, saved] { RestoreState(saved); });
  return FieldValues(result_fields);
}

// Picks the index covering the most named fields; on a tie the first one wins. It is returned only
// if it covers all of them: for "A;B", an index on A alone gives 1 against 2, so the caller falls
// back to a scan.
TIndex* TXBSmartDBF::IndexCoveringFields(const std::string& key_fields) {
  if (indexes_ == nullptr) return nullptr;
  TIndex* best = nullptr;
  int best_count = 0;
  for (int i = 0; i < indexes_->Count(); ++i) {
    int total = 0;
    int covered = indexes_->Items(i)->CountKeyFields(key_fields, total);
    if (covered > best_count) {
      best = indexes_->Items(i);
      best_count = covered;
    }
  }
  return best != nullptr && best_count == xb::CountFieldNames(key_fields) ? best : nullptr;
}

uint32_t TXBSmartDBF::FindLocate(const std::string& key_fields, const Variant& key_values,
                                 TLocateOptions options) {
  if (TIndex* index = IndexCoveringFields(key_fields))
    return index->FindKeyFields(key_fields, key_values, options.Contains(loPartialKey), false);
  return LocateRecord(key_fields, key_values, options);
}

uint32_t TXBSmartDBF::LocateRecord(const std::string& key_fields, const Variant& key_values,
                                   TLocateOptions options) {
  // A null or empty key value, or any null or empty element of an array key, finds nothing and
  // skips the scan.
  if (key_values.IsEmptyOrNull()) return 0;
  if (key_values.IsArray())
    for (const Variant& v : key_values.Items())
      if (v.IsEmptyOrNull()) return 0;
  std::vector<TField*> fields = GetFieldList(key_fields);
  // BufferSize may have changed since the open; the work area is as large
  // as it was then.
  uint32_t per_block =
      std::min(uint32_t(std::max(buffer_size_, 0)), block_buffer_.size()) / record_size_;
  // Also thrown when buffer_size_ is smaller than one record.
  if (per_block < 1) throw Exception("TXBSmartDBF.LocateRecord: Record size too large");
  uint8_t* block = RegistryBytes(block_buffer_);
  uint32_t next = 1;
  uint32_t found = 0;
  // Clears the probe and the sealed flag on every exit, including an exception thrown by
  // ReadSealed or a comparison.
  Finally unprobe([this] {
    reads_.set_probe(nullptr);
    probe_sealed_ = false;
  });
  // Stops at the first match or when ReadSealed returns no more records; the inner loop also stops
  // at the first match, so the lowest matching record number wins.
  while (found == 0) {
    // The records stay sealed where the cipher allows: the comparisons
    // decrypt only the blocks of the key fields.
    bool sealed;
    uint32_t k = io_.ReadSealed(next, per_block, block, sealed);
    if (k == 0) break;
    for (uint32_t i = 0; i < k && found == 0; ++i) {
      reads_.set_probe(block + size_t(i) * record_size_);
      probe_sealed_ = sealed;
      // For sealed blocks, the seal buffer is reset for each record and the record's number is
      // kept for decryption.
      if (sealed) {
        probe_seal_.assign(SealBytes(), 0xFF);
        probe_recno_ = next + i;
      }
      bool visible;
      // A record whose visibility test throws counts as hidden, so one bad record does not abort
      // the search.
      try {
        visible = RecordVisible();
      } catch (const Exception&) {
        visible = false;
      }
      if (!visible) continue;
      bool match = true;
      for (size_t f = 0; f < fields.size() && match; ++f) {
        Variant key;
        // A single field takes a scalar key or the first array element. Each of several fields
        // takes its own array element, or null when the key is not an array or has too few
        // elements.
        if (fields.size() == 1)
          key = key_values.IsArray() ? key_values[0] : key_values;
        else
          key = key_values.IsArray() && f < key_values.Count() ? key_values[f] : Variant::Null();
        match = CompareLocateField(fields[f], key, options, fields.size() == 1);
      }
      if (match) found = next + i;
    }
    next += k;
  }
  return found;
}

bool TXBSmartDBF::CompareLocateField(TField* field, const Variant& key, TLocateOptions options,
                                     bool only_field) {
  switch (field->DataType()) {
    case ftMemo:
      // Memo and auto-increment fields match only when they are the sole locate field; in a
      // multi-field locate they never match.
      if (!only_field) return false;
      [[fallthrough]];
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string value = field->AsString();
      // A null key compares as the empty string.
      std::string wanted = key.IsEmptyOrNull() ? std::string() : key.AsString();
      if (trim_in_locate_) {
        value = std::string(xb::TrimSpaces(value));
        wanted = std::string(xb::TrimSpaces(wanted));
      }
      bool ci = options.Contains(loCaseInsensitive);
      if (options.Contains(loPartialKey)) {
        if (ci) {
          value = xb::AnsiUpperCase(value);
          wanted = xb::AnsiUpperCase(wanted);
        }
        // With a partial key, an empty wanted value matches only an empty field. Otherwise a
        // prefix is enough: "SMITHSON" matches "SMITH" because the first 5 characters are equal.
        if (wanted.empty()) return value.empty();
        return value.compare(0, wanted.size(), wanted) == 0 || value == wanted;
      }
      return ci ? xb::AnsiUpperCase(value) == xb::AnsiUpperCase(wanted) : value == wanted;
    }
    case ftAutoInc:
      if (!only_field) return false;
      [[fallthrough]];
    case ftSmallint:
    case ftInteger:
      // Numeric, boolean and date types compare a null key as 0 or false.
      return int64_t(field->AsInteger()) - (key.IsEmptyOrNull() ? 0 : key.AsInt64()) == 0;
    case ftWord:
      // Both sides are cut to 16 bits, so a key of 65537 matches a stored 1.
      return uint16_t(field->AsInteger()) == uint16_t(key.IsEmptyOrNull() ? 0 : key.AsInt64());
    case ftBoolean:
      return field->AsBoolean() == (key.IsEmptyOrNull() ? false : key.AsBoolean());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      // Floating values must be exactly equal.
      return field->AsFloat() == (key.IsEmptyOrNull() ? 0.0 : key.AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return field->AsDateTime() == (key.IsEmptyOrNull() ? 0.0 : key.AsFloat());
    case ftLargeint:
      return field->AsLargeInt() == (key.IsEmptyOrNull() ? 0 : key.AsInt64());
    default:
      // Any other data type never matches, so a locate on it scans to the end and returns 0.
      return false;
  }
}

// --- master link --------------------------------------------------------------------------

void TXBSmartDBF::SetDataSource(TDataSource* source) {
  data_link_->SetDataSource(source);
  // Restarts the master range with the new source.
  UpdateMasterLink();
}

TDataSource* TXBSmartDBF::GetDataSource() { return data_link_->DataSource(); }

void TXBSmartDBF::FillMasterFields() {
  master_field_list_.clear();
  TDataSet* master = data_link_->DataSet();
  // The list stays empty while the master is missing or closed.
  if (master != nullptr && master->Active())
    master_field_list_ = master->GetFieldList(master_fields_);
}

void TXBSmartDBF::UpdateMasterLink() {
  // Without a source or master fields there is no range to restart.
  if (data_link_->DataSource() == nullptr || master_fields_.empty()) return;
  RestartMasterRange();
}

// The range on the master's values starts again: the old one cancelled, the
// new one set when the master is open.
void TXBSmartDBF::RestartMasterRange() {
  // Only a range this link set is cancelled.
  if (master_range_) CancelRange();
  master_range_ = true;
  master_field_list_.clear();
  TDataSet* master = data_link_->DataSet();
  // When the master is closed, master_range_ is still set and the field list stays empty; the next
  // data event or scroll fills it and applies the range.
  if (master != nullptr && master->Active()) {
    FillMasterFields();
    SetRangeFieldValue(master_fields_, GetMasterValues());
  }
}

void TXBSmartDBF::SetMasterFields(const std::string& v) {
  // Clearing the master fields cancels the link's range and leaves range mode.
  if (v.empty()) {
    master_fields_.clear();
    if (master_range_) CancelRange();
    master_range_ = false;
    return;
  }
  // Setting the same text again does not restart the range.
  if (v == master_fields_) return;
  master_fields_ = v;
  RestartMasterRange();
}

Variant TXBSmartDBF::GetMasterValues() {
  if (master_field_list_.empty()) return Variant::Null();
  auto* master = dynamic_cast<TXBSmartDBF*>(data_link_->DataSet());
  // Trimming of character values is switched off only when the master is this same table class,
  // and it is restored on every exit.
  bool saved_trim = master != nullptr && master->TrimCType();
  if (master != nullptr) master->SetTrimCType(false);
  Finally restore([master, saved_trim] {
    if (master != nullptr) master->SetTrimCType(saved_trim);
  });
  std::vector<Variant> values;
  for (TField* f : master_field_list_) values.push_back(f->Value());
  // One element per master field, in the order of master_fields_.
  return Variant(std::move(values));
}

void TXBDataLink::DataEvent(TDataEvent event, intptr_t info) {
  TDataLink::DataEvent(event, info);
  // Reacts only to whole-data-set changes while the detail table is open.
  if (event != deDataSetChange || !table_->Active()) return;
  TDataSet* master = DataSet();
  if (table_->master_range_) {
    // The field list is filled lazily here for a master opened after the link was set.
    if (table_->master_field_list_.empty()) table_->FillMasterFields();
    table_->SetRangeFieldValue(table_->master_fields_, table_->GetMasterValues());
  } else if (master != nullptr) {
    // Without a master range, the detail only follows the master to its first or last record.
    if (master->Bof())
      table_->First();
    else if (master->Eof())
      table_->Last();
  }
}

void TXBDataLink::DataSetScrolled(int distance) {
  TDataLink::DataSetScrolled(distance);
  if (!table_->Active()) return;
  if (table_->master_range_) {
    if (table_->master_field_list_.empty()) table_->FillMasterFields();
    table_->SetRangeFieldValue(table_->master_fields_, table_->GetMasterValues());
  } else {
    // Without a master range, the detail moves by the same distance as the master.
    table_->MoveBy(distance);
  }
}
