// The table component as a whole: construction, properties, table creation,
// the field definitions read from the file, and field values.
#include "tables/component/dbf_dataset.h"

#include "platform/sys/scope_exit.h"
#include "tables/indexes/ntx_index.h"

using xb::Finally;

#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/format/dbf_file.h"
#include "tables/format/field_values.h"

TXBSmartDBF::TXBSmartDBF()
    : field_defs_(std::make_unique<TXBDBFFieldDefs>()),
      dbf_stream_(std::make_unique<TProxyStream>()),
      lob_locker_(std::make_unique<LobLocker>(this)),
      data_link_(std::make_unique<TXBDataLink>(this)) {
  locks_.tries = 3000;
  CreateLobStream();
}

TXBSmartDBF::~TXBSmartDBF() {
  try {
    Close();
  } catch (...) {
    // Destruction never throws: whatever is still open is closed below.
  }
  try {
    if (memo_) memo_->CloseLobFile();
    if (dbf_stream_ && dbf_stream_->IsOpen()) dbf_stream_->Close();
  } catch (...) {
  }
}

void TXBSmartDBF::SetDbfVersion(xBaseVersion v) {
  dbf_version_ = v;
  field_defs_->SetVersion(v);
}

void TXBSmartDBF::SetDBFFieldDefs(const TXBDBFFieldDefs& defs) {
  field_defs_->Assign(defs);
  UpdatePlainTable();
}

void TXBSmartDBF::SetCreateNow(bool v) {
  if (v && !Loading()) CreateTable();
  create_now_ = v;
}

void TXBSmartDBF::SetActive(bool value) {
  if (Loading()) {
    loaded_active_ = value;
    return;
  }
  TDataSet::SetActive(value);
}

void TXBSmartDBF::Loaded() {
  TDataSet::Loaded();
  if (!loaded_index_name_.empty()) SetIndexName(loaded_index_name_);
  if (create_now_) CreateTable();
  if (loaded_active_) SetActive(true);
}

// --- indexes -------------------------------------------------------------------------

std::string TXBSmartDBF::IndexName() const {
  TIndex* index = ActiveIndex();
  return index != nullptr ? index->Name() : std::string();
}

void TXBSmartDBF::SetIndexName(const std::string& name) {
  if (Loading()) {
    loaded_index_name_ = name;
    return;
  }
  if (indexes_ == nullptr) return;
  for (int i = 0; i < indexes_->Count(); ++i)
    if (xb::EqualsIgnoreAsciiCase(indexes_->Items(i)->Name(), name))
      indexes_->Items(i)->SetActive(true);
}

// A newly active index repositions the table on the current record's key,
// or at its first record when the key is not found.
void TXBSmartDBF::IndexActivated(TIndex* index) {
  uint8_t* rec = GetActiveRecBuf();
  uint32_t n = rec != nullptr ? BufRecNo(rec) : 0;
  uint32_t found = 0;
  if (n != 0) {
    std::string key;
    index->EvaluteKey(key);
    found = index->FindKey(key, false, true, n);
  }
  if (found != 0) {
    MoveToRecord(found);
  } else {
    First();
  }
}

// Back to natural order: the current record stays current.
void TXBSmartDBF::IndexDeactivated() {
  uint8_t* rec = GetActiveRecBuf();
  uint32_t n = rec != nullptr ? BufRecNo(rec) : 0;
  if (n != 0)
    MoveToRecord(n);
  else
    First();
}

// --- TXBDBFNTX -----------------------------------------------------------------------------

TXBDBFNTX::TXBDBFNTX() {
  SetLockProtocol(lpClipperLock);
  SetLobLockProtocol(lpClipperLock);
  indexes_ = std::make_unique<TIndexes>(
      this, [](TIndexes* owner) { return std::make_unique<TXBNTXIndex>(owner); });
}

uint32_t TXBSmartDBF::HostRecNo() {
  int n = GetRecNo();
  return n > 0 ? uint32_t(n) : 0;
}

TIndex* TXBDBFNTX::FindSuitableIndex(const std::string& key_fields) {
  TIndex* index = IndexCoveringFields(key_fields);
  if (index == nullptr) throw Exception("TXBSmartDBF: There is no suitable index!");
  return index;
}

void TXBDBFNTX::SetRangeValue(const std::string& key_fields, const xb::ConstArray& values) {
  FindSuitableIndex(key_fields)->SetRangeValue(key_fields, values);
}

void TXBDBFNTX::SetRangeValues(const std::string& key_fields, const xb::ConstArray& low,
                               const xb::ConstArray& high) {
  FindSuitableIndex(key_fields)->SetRangeValues(key_fields, low, high);
}

void TXBDBFNTX::SetRangeFieldValue(const std::string& key_fields, const Variant& values) {
  FindSuitableIndex(key_fields)->SetRangeFieldValue(key_fields, values);
}

void TXBDBFNTX::SetRangeFieldValues(const std::string& key_fields, const Variant& low,
                                    const Variant& high) {
  FindSuitableIndex(key_fields)->SetRangeFieldValues(key_fields, low, high);
}

void TXBDBFNTX::CancelRange() {
  if (TIndex* index = indexes_->ActiveIndex()) index->CancelRange();
}

TXBDBFNTX::~TXBDBFNTX() {
  try {
    Close();
  } catch (...) {
  }
  indexes_.reset();
}

// --- text translation ------------------------------------------------------------------

int TXBSmartDBF::TranslateBuff(const char* src, char* dest, int length, bool to_oem) {
  return ::TranslateBuff(src, dest, length, to_oem, oem_);
}

int TXBSmartDBF::Translate(const char* src, char* dest, bool to_oem) {
  if (!oem_) return TDataSet::Translate(src, dest, to_oem);
  return TranslateText(src, dest, to_oem, oem_);
}

// The buffer form of every type is its native form (wide strings included:
// the 4-byte byte length, the characters and two zero bytes).
void TXBSmartDBF::DataConvert(TField* field, const void* source, void* dest, bool to_native) {
  TDataSet::DataConvert(field, source, dest, to_native);
}

// --- table creation and field definitions --------------------------------------------

void TXBSmartDBF::CreateTable() {
  if (Active())
    throw Exception("TXBSmartDBF.CreateTable: Can not create table while dataset is open");
  TProxyStream stream;
  stream.SetFileName(dbf_file_name_);
  stream.AccessMode().SetAccessMode(access_mode_.GetAccessMode());
  stream.SetProxyStreamType(storage_type_);
  stream.SetOuterStream(outer_stream_);
  field_defs_->SetVersion(dbf_version_);
  NewTableResult made =
      WriteNewTableFile(stream, *field_defs_, dbf_version_, fox_table_flag_.GetTableFlag(), oem_);
  has_lob_file_ = made.has_lob_file;
  if (made.has_lob_file) lob_version_ = made.lob_version;
  CreateLobFile(made.header.Version(), made.has_lob_file);
  CreateIndexFiles();
}

// Creates the index files defined in DBFIndexDefs, each with its orders, on
// the new table (opened for the purpose without its indexes).
void TXBSmartDBF::CreateIndexFiles() {
  TXBDBFIndexDefs* defs = indexes_ != nullptr ? indexes_->DBFIndexDefs() : nullptr;
  if (defs == nullptr || defs->Count() == 0) return;
  TIndex* active = indexes_->ActiveIndex();
  if (active != nullptr) active->SetActive(false);
  creating_ = true;
  Finally restore([this, active] {
    creating_ = false;
    if (active != nullptr && !Active()) active->SetActive(true);
  });
  Open();
  try {
    for (int b = 0; b < defs->Count(); ++b) {
      TXBNTXBag* bag = defs->Items(b);
      try {
        if (!bag->CreateBag())
          throw Exception("TXBNTXBag.CreateBag: Can not create \"" + bag->IndexFileName() + "\"");
        for (int o = 0; o < bag->OrderCount(); ++o) bag->Order(o)->CreateOrder();
      } catch (...) {
        bag->Close();
        throw;
      }
      // A close the system reports failed may be the only report of a write
      // of the new file that could not be finished.
      if (!bag->Close()) bag->ThrowCloseError();
    }
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  Close();
}

void TXBSmartDBF::InternalInitFieldDefs() {
  FieldDefs().Clear();
  field_defs_->Clear();
  field_defs_->SetVersion(dbf_version_);
  field_defs_->AutoIncPresent = false;
  field_defs_->NullFlagsOffset = 0;
  field_defs_->NullFlagsSize = 0;
  if (!dbf_stream_->IsOpen())
    throw Exception(
        "TXBSmartDBF.InternalInitFieldDefs: Can not define fields while DataSet is closed!");
  uint32_t offset = dbf_version_ == xBaseVII ? 68 : 32;
  dbf_stream_->Seek(offset, 0);
  HiddenInitFieldDefs(&FieldDefs(), *field_defs_, true, "", offset, 1);
  UpdatePlainTable();
}

// Reads the descriptors of the open file into `target` and, with `build`,
// gives the data set one field definition per descriptor.
void TXBSmartDBF::HiddenInitFieldDefs(TFieldDefs* defs, TXBDBFFieldDefs& target, bool build,
                                      const std::string& prefix, uint32_t header_offset,
                                      uint32_t record_offset) {
  (void)header_offset;
  (void)record_offset;
  ReadFieldDescriptors(*dbf_stream_, file_info_, target, oem_, dbf_file_name_);
  if (build && defs != nullptr) BuildDataSetDefs(defs, target, prefix);
}

void TXBSmartDBF::BuildDataSetDefs(TFieldDefs* defs, TXBDBFFieldDefs& source,
                                   const std::string& prefix) {
  for (int i = 0; i < source.Count(); ++i) {
    TXBDBFFieldDef& def = source.Items(i);
    if (def.DataType == ftUnknown) continue;
    TFieldDef* fd = defs->Add(prefix + def.GetName(), def.DataType, def.DataSize, false);
    fd->SetPrecision(def.Precision);
    def.DataSetFieldDef = fd;
    if (def.DBFFieldDefs().Count() > 0) BuildDataSetDefs(&fd->ChildDefs(), def.DBFFieldDefs(), "");
  }
}

void TXBSmartDBF::BindDBFFieldDefs() {
  UpdatePlainTable();
  // The fields of a table nested in a data-set field are named after it.
  const std::string prefix = DataSetField() != nullptr ? DataSetField()->FullName() + "." : "";
  for (TField* field : Fields()) {
    if (field->FieldKind() != fkData) continue;
    TXBDBFFieldDef* def = FindDefByFullName(*field_defs_, field->FullName(), prefix);
    if (def == nullptr) continue;
    field->SetTag(reinterpret_cast<intptr_t>(def));
    // The table's reads and writes convert the OEM text of C fields and of
    // fixed-width extended strings themselves: a string field translating
    // once more would turn every letter outside ASCII into another one (or
    // a question mark). Length-prefixed extended strings are stored as the
    // field gives them: their field objects still convert.
    if (auto* text = dynamic_cast<TStringField*>(field)) {
      const bool table_converts =
          def->Getfield_type() == 'C' ||
          (def->Getfield_type() == 'E' && def->Getextend_type() == dbftFixedChar);
      text->SetTransliterate(!table_converts);
    }
    def->QuickKind = uint8_t(QuickReadKind(*def));
  }
}

// The definition whose name, with its parents' names joined by "." in front,
// equals `name`.
TXBDBFFieldDef* TXBSmartDBF::FindDefByFullName(TXBDBFFieldDefs& defs, const std::string& name,
                                               const std::string& prefix) {
  for (int i = 0; i < defs.Count(); ++i) {
    TXBDBFFieldDef& def = defs.Items(i);
    std::string full = prefix + def.GetName();
    if (full == name) return &def;
    if (def.DBFFieldDefs().Count() > 0)
      if (TXBDBFFieldDef* found = FindDefByFullName(def.DBFFieldDefs(), name, full + "."))
        return found;
  }
  return nullptr;
}

// --- field values ---------------------------------------------------------------------

FieldValueContext TXBSmartDBF::ValueContext() const {
  FieldValueContext ctx;
  ctx.version = dbf_version_;
  ctx.lob_version = lob_version_;
  ctx.trim_c_type = trim_c_type_;
  ctx.oem = oem_;
  ctx.null_flags_offset = field_defs_->NullFlagsOffset;
  ctx.null_flags_size = field_defs_->NullFlagsSize;
  ctx.generating_auto_inc = generating_autoinc_;
  return ctx;
}

template <int Kind>
bool TXBSmartDBF::QuickRead(TXBSmartDBF& t, const TXBDBFFieldDef& def, const uint8_t* rec,
                            void* buffer) {
  if constexpr (Kind == int(xb::quick::Kind::kFloat)) {
    // The usual number here; every other text (which may need the general
    // conversion) in a call of its own, so that this one needs no frame.
    const uint8_t* f = rec + def.GetOffset();
    const uint32_t w = def.RecordWidth;
    double v;
    if (w >= 8 && w <= 16 && xb::quick::NumberInLastWord(f, w, '.', v)) [[likely]] {
      xb::quick::Put<double>(buffer, v);
      return true;
    }
    return QuickReadRest(t, def, rec, buffer);
  } else {
    const xb::quick::Read r = xb::quick::Field(xb::quick::Kind(Kind), rec + def.GetOffset(),
                                               def.RecordWidth, t.trim_c_type_, buffer);
    if (r != xb::quick::Read::kGeneral) [[likely]]
      return r == xb::quick::Read::kValue;
    return QuickReadRest(t, def, rec, buffer);
  }
}

// The quick read of any text, and the general conversion for those it does
// not take.
[[gnu::noinline]] bool TXBSmartDBF::QuickReadRest(TXBSmartDBF& t, const TXBDBFFieldDef& def,
                                                  const uint8_t* rec, void* buffer) {
  const xb::quick::Read r = xb::quick::Field(xb::quick::Kind(def.QuickKind), rec + def.GetOffset(),
                                             def.RecordWidth, t.trim_c_type_, buffer);
  if (r != xb::quick::Read::kGeneral) return r == xb::quick::Read::kValue;
  return GetFieldValue(def, t.ValueContext(), rec, buffer);
}

static_assert(int(xb::quick::Kind::kLogical) == 6, "one quick reader a kind");
const TXBSmartDBF::QuickReader TXBSmartDBF::kQuickReaders[7] = {
    nullptr,       &QuickRead<1>, &QuickRead<2>, &QuickRead<3>,
    &QuickRead<4>, &QuickRead<5>, &QuickRead<6>};

// The usual field texts of a walk's record straight from its bytes; the
// rest goes the general way.
[[gnu::always_inline]] inline bool TXBSmartDBF::ReadFieldData(TField* field, void* buffer) {
  // Only a data field's Tag holds its definition: the kind comes first.
  if (field->FieldKind() != fkData) return GetFieldDataGeneral(field, buffer);
  const TXBDBFFieldDef* def = FieldDefOf(field);
  // In browse state with records buffered the active buffer is the walk's
  // record (IsEmpty and ActiveBuffer need not be asked).
  if (def == nullptr || def->QuickKind == 0 || !reads_.quick() || State() != dsBrowse ||
      BufferedRecordCount() == 0 || !QuickFieldReads())
    return GetFieldDataGeneral(field, buffer);
  const uint8_t* rec = RecordBytes(Buffer(TDataSet::ActiveRecord()));
  if (rec[SealOffset()] != 0) return ReadSealedField(*def, buffer);
  return kQuickReaders[def->QuickKind](*this, *def, rec, buffer);
}

// The same for a record still sealed: its field's bytes are opened first.
bool TXBSmartDBF::ReadSealedField(const TXBDBFFieldDef& def, void* buffer) {
  uint8_t* rec = RecordBytes(ActiveBuffer());
  const uint32_t at = def.GetOffset();
  OpenRange(SealOf(rec), rec, at, at + def.RecordWidth);
  return kQuickReaders[def.QuickKind](*this, def, rec, buffer);
}

bool TXBSmartDBF::GetFieldData(TField* field, void* buffer, bool native_format) {
  if (!native_format && buffer != nullptr) return TDataSet::GetFieldData(field, buffer, false);
  return ReadFieldData(field, buffer);
}

bool TXBSmartDBF::GetFieldData(TField* field, void* buffer) { return ReadFieldData(field, buffer); }

bool TXBSmartDBF::GetFieldDataGeneral(TField* field, void* buffer) {
  if (field->FieldKind() != fkData) {
    uint8_t* rec = GetActiveRecBuf();
    if (rec == nullptr) return false;
    return GetCalcFieldData(field, buffer, reinterpret_cast<char*>(rec + record_size_ + 6));
  }
  TXBDBFFieldDef* def = FieldDefOf(field);
  if (def == nullptr) return false;
  // Texts of the usual forms straight from the record's bytes.
  if (def->QuickKind != 0 && reads_.plain_table() && QuickFieldReads()) {
    const uint32_t at = def->GetOffset();
    uint8_t* rec;
    if (State() == dsBrowse && reads_.quick()) {
      // The walk's own case: the active buffer (ReadFieldData took the rest).
      if (IsEmpty()) return false;
      rec = RecordBytes(ActiveBuffer());
      if (rec[SealOffset()] != 0) OpenSealedRange(SealOf(rec), rec, at, at + def->RecordWidth);
    } else {
      rec = GetActiveRecBufFor(at, at + def->RecordWidth);
      if (rec == nullptr) return false;
    }
    const xb::quick::Read r = xb::quick::Field(xb::quick::Kind(def->QuickKind), rec + at,
                                               def->RecordWidth, trim_c_type_, buffer);
    if (r != xb::quick::Read::kGeneral) return r == xb::quick::Read::kValue;
    return GetFieldValue(*def, ValueContext(), rec, buffer);
  }
  const FieldValueContext ctx = ValueContext();
  // Only the field's own bytes need decrypting, unless a null flag elsewhere
  // in the record speaks for it.
  uint8_t* rec = ctx.null_flags_size != 0
                     ? GetActiveRecBuf()
                     : GetActiveRecBufFor(def->GetOffset(), def->GetOffset() + def->RecordWidth);
  if (rec == nullptr) return false;
  return GetFieldValue(*def, ctx, rec, buffer);
}

void TXBSmartDBF::SetFieldData(TField* field, const void* buffer) {
  if (field->ReadOnly() && State() != dsSetKey && State() != dsFilter)
    DatabaseError("Field '" + field->DisplayName() + "' cannot be modified");
  field->Validate(buffer);
  if (field->FieldKind() != fkData) {
    uint8_t* rec = GetActiveRecBuf();
    if (rec == nullptr) return;
    SetCalcFieldData(field, buffer, reinterpret_cast<char*>(rec + record_size_ + 6));
  } else {
    uint8_t* rec = GetActiveRecBuf();
    TXBDBFFieldDef* def = FieldDefOf(field);
    if (rec == nullptr || def == nullptr) return;
    SetFieldValue(*def, ValueContext(), rec, buffer);
  }
  TDataSetState s = State();
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}
