// Walks over columns held in memory (see xb::TableIo::Resident): the deleted
// flags and chosen fields of every record, so that a walk reading only them
// (the grid's list of visible records under a filter on such a field, a
// list of part keys) does not read the file.
#include <algorithm>
#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/scope_exit.h"
#include "tables/component/dbf_dataset.h"
#include "tables/expr/expr_parser.h"

namespace {

[[noreturn]] void ThrowChangedDuringWalk() {
  throw Exception("TXBSmartDBF: The table changed during a walk over its records in memory.");
}

}  // namespace

// The probe that field reads see while a walk presents records from the
// columns; the table's probe of before comes back at the end.
class TXBSmartDBF::ResidentProbe {
 public:
  ResidentProbe(TXBSmartDBF& t, const xb::ResidentColumns& columns)
      : t_(t),
        columns_(columns),
        buffer_(size_t(t.SealOffset()) + t.SealBytes(), 0),
        codes_(columns.ranges().size(), 0),
        placed_(columns.ranges().size(), false),
        saved_probe_(t.reads_.probe()),
        saved_sealed_(t.probe_sealed_),
        saved_recno_(t.probe_recno_) {
    saved_seal_.swap(t.probe_seal_);
    std::memset(buffer_.data(), ' ', t.record_size_);
    buffer_[t.record_size_ + 5] = uint8_t(bfCurrent);
    t.probe_seal_.assign(t.SealBytes(), 0);
    t.probe_sealed_ = true;
    t.reads_.set_probe(buffer_.data());
  }
  ~ResidentProbe() {
    t_.probe_seal_.swap(saved_seal_);
    t_.probe_sealed_ = saved_sealed_;
    t_.probe_recno_ = saved_recno_;
    t_.reads_.set_probe(saved_probe_);
  }
  ResidentProbe(const ResidentProbe&) = delete;
  ResidentProbe& operator=(const ResidentProbe&) = delete;

  void Present(uint32_t n) {
    uint8_t* record = buffer_.data();
    for (size_t c = 0; c < codes_.size(); ++c) {
      const uint32_t code = columns_.Code(c, n);
      if (placed_[c] && code == codes_[c]) continue;
      columns_.Place(c, n, record);
      codes_[c] = code;
      placed_[c] = true;
    }
    t_.SetBufRecNo(record, n);
    t_.probe_recno_ = n;
    t_.probe_seal_[0] = xb::kSealResident;
  }

 private:
  TXBSmartDBF& t_;
  const xb::ResidentColumns& columns_;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> codes_;
  std::vector<bool> placed_;
  uint8_t* saved_probe_;
  bool saved_sealed_;
  uint32_t saved_recno_;
  std::vector<uint8_t> saved_seal_;
};

void TXBSmartDBF::SetResidentFields(std::vector<std::string> names) {
  resident_names_ = std::move(names);
  if (Active()) ApplyResidentFields();
}

void TXBSmartDBF::ApplyResidentFields() {
  std::vector<xb::ResidentColumns::Range> ranges;
  if (storage_type_ == pstFile)
    for (const std::string& name : resident_names_)
      if (const TXBDBFFieldDef* def = FieldDefOf(FindField(name)))
        ranges.push_back({def->GetOffset(), def->RecordWidth});
  io_.SetResidentRanges(std::move(ranges));
}

void TXBSmartDBF::ReadBeyondResident(const SealRef& seal, uint8_t* rec) {
  ++resident_misses_;
  if (!ReadSingleRecord(seal.recno, rec))
    throw Exception("TXBSmartDBF: Can not read record " + std::to_string(seal.recno) + ".");
  seal.state[0] = 0;
}

bool TXBSmartDBF::WalkResident(const std::vector<TField*>& fields,
                               const std::function<void(uint32_t)>& visit) {
  if (!Active() || State() != dsBrowse || field_defs_->NullFlagsSize != 0) return false;
  for (TField* field : fields) {
    const TXBDBFFieldDef* def = FieldDefOf(field);
    if (def == nullptr ||
        !io_.ResidentCovers(def->GetOffset(), def->GetOffset() + def->RecordWidth))
      return false;
  }
  const xb::ResidentColumns* columns = io_.Resident();
  if (columns == nullptr) return false;
  const uint32_t count = columns->count();
  ResidentProbe probe(*this, *columns);
  for (uint32_t n = 1; n <= count; ++n) {
    if (!columns->valid() || columns->count() < count) ThrowChangedDuringWalk();
    if (set_deleted_ && columns->FirstByte(0, n) == '*') continue;
    probe.Present(n);
    visit(n);
  }
  return true;
}

bool TXBSmartDBF::CollectVisibleRecNos(std::vector<int>& recnos) {
  if (!Active() || State() != dsBrowse || ActiveIndex() != nullptr || master_range_) return false;
  if (Filtered() && OnFilterRecord) return false;
  const xb::ResidentColumns* columns = io_.Resident();
  if (columns == nullptr) return false;
  const uint32_t count = columns->count();
  recnos.clear();
  if (!Filtered()) {
    for (uint32_t n = 1; n <= count; ++n)
      if (!set_deleted_ || columns->FirstByte(0, n) != '*') recnos.push_back(int(n));
    return true;
  }
  // The filter itself decides on each record as the walk's does; one that
  // reads anything not held sends the caller to the walk.
  const uint64_t misses = resident_misses_;
  ResidentProbe probe(*this, *columns);
  const TDataSetState saved = SetTempState(dsFilter);
  xb::Finally restore([this, saved] { RestoreState(saved); });
  for (uint32_t n = 1; n <= count; ++n) {
    if (!columns->valid() || columns->count() < count) ThrowChangedDuringWalk();
    probe.Present(n);
    bool visible;
    try {
      visible = RecordVisible();
    } catch (...) {
      // As in the walk: a record on which the filter cannot be evaluated is
      // hidden.
      visible = false;
    }
    if (resident_misses_ != misses) {
      recnos.clear();
      return false;
    }
    if (visible) recnos.push_back(int(n));
  }
  return true;
}
