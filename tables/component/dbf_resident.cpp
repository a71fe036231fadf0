// Walks over columns held in memory (see xb::TableIo::Resident): the deleted
// flags and chosen fields of every record, so that a walk reading only them
// (the grid's list of visible records under a filter on such a field, a
// list of part keys) does not read the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

const xb::ResidentColumns* TXBSmartDBF::ResidentColumnsFor(const std::vector<TField*>& fields) {
  if (!Active() || State() != dsBrowse || field_defs_->NullFlagsSize != 0) return nullptr;
  for (TField* field : fields) {
    const TXBDBFFieldDef* def = FieldDefOf(field);
    if (def == nullptr ||
        !io_.ResidentCovers(def->GetOffset(), def->GetOffset() + def->RecordWidth))
      return nullptr;
  }
  return io_.Resident();
}

bool TXBSmartDBF::WalkResident(const std::vector<TField*>& fields,
                               const std::function<void(uint32_t)>& visit) {
  const xb::ResidentColumns* columns = ResidentColumnsFor(fields);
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

namespace {

// The numbers of the distinct codes of one column, in the order they are
// first met. A wide column's codes are already numbers of its distinct
// values, below a known limit that grows only as values are added: they
// index an array of numbers, with no hash and no look-up in a table far
// larger than the processor's caches. A narrow column's codes are its
// bytes, folded together, in an open-addressing table of code and number.
class DistinctCodes {
 public:
  // `dense_limit` is the wide column's code limit, 0 for a narrow column.
  explicit DistinctCodes(uint32_t dense_limit)
      : dense_(dense_limit != 0), slots_(dense_ ? 0 : 64, 0), numbers_(dense_limit, kNone) {}
  // The number of `code`, or -1 when it is new.
  int64_t Find(uint32_t code) const {
    if (dense_)
      return code < numbers_.size() && numbers_[code] != kNone ? int64_t(numbers_[code])
                                                               : int64_t(-1);
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(code) & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return -1;
      if (uint32_t(slot >> 32) == code) return int64_t(uint32_t(slot) - 1);
    }
  }
  uint32_t Add(uint32_t code) {
    if (dense_) {
      // A value added while the walk runs (an edit by the caller) lies
      // beyond the limit.
      if (code >= numbers_.size()) numbers_.resize(size_t(code) + 1 + numbers_.size() / 2, kNone);
      numbers_[code] = count_;
      return count_++;
    }
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(slots_, uint64_t(code) << 32 | (count_ + 1));
    return count_++;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static size_t Hash(uint32_t code) { return code ^ (code >> 8) ^ (code >> 16) ^ (code >> 24); }
  static void Place(std::vector<uint64_t>& slots, uint64_t slot) {
    const size_t mask = slots.size() - 1;
    size_t i = Hash(uint32_t(slot >> 32)) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
  void Grow() {
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const uint64_t slot : old)
      if (slot != 0) Place(slots_, slot);
  }

  bool dense_;
  std::vector<uint64_t> slots_;
  std::vector<uint32_t> numbers_;  // by code, when dense
  uint32_t count_ = 0;
};

}  // namespace

bool TXBSmartDBF::WalkResidentDistinct(
    const std::vector<TField*>& fields,
    const std::function<void(size_t, uint32_t, std::string_view)>& first_seen,
    const std::function<void(uint32_t, const uint32_t*)>& visit) {
  const xb::ResidentColumns* columns = ResidentColumnsFor(fields);
  if (columns == nullptr) return false;
  // The column of each field: the one whose range is the field's own.
  std::vector<size_t> column_of;
  for (TField* field : fields) {
    const TXBDBFFieldDef* def = FieldDefOf(field);
    const auto& ranges = columns->ranges();
    size_t c = 0;
    while (c < ranges.size() &&
           (ranges[c].offset != def->GetOffset() || ranges[c].width != def->RecordWidth))
      ++c;
    if (c == ranges.size()) return false;
    column_of.push_back(c);
  }
  const uint32_t count = columns->count();
  std::vector<DistinctCodes> codes;
  codes.reserve(fields.size());
  for (const size_t c : column_of) codes.emplace_back(columns->CodeLimit(c));
  std::vector<uint32_t> ids(fields.size(), 0);
  ResidentProbe probe(*this, *columns);
  for (uint32_t n = 1; n <= count; ++n) {
    if (!columns->valid() || columns->count() < count) ThrowChangedDuringWalk();
    if (set_deleted_ && columns->FirstByte(0, n) == '*') continue;
    bool presented = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      const uint32_t code = columns->Code(column_of[i], n);
      const int64_t id = codes[i].Find(code);
      if (id >= 0) {
        ids[i] = uint32_t(id);
        continue;
      }
      if (!presented) probe.Present(n);
      presented = true;
      ids[i] = codes[i].Add(code);
      first_seen(i, ids[i], columns->Bytes(column_of[i], n));
      if (!columns->valid() || columns->count() < count) ThrowChangedDuringWalk();
    }
    visit(n, ids.data());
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
