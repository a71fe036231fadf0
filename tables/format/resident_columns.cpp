/*
 * Keeps chosen byte ranges of each table record in memory, one column per range. Ranges of at most
 * kNarrowWidth bytes are stored raw, width bytes a record; wider ones keep a number per record
 * into a table of distinct values with trailing blanks trimmed. SetRanges fixes the columns, Begin
 * sizes them, Add or AddPacked append records in order, and End marks the set whole. Put then
 * mirrors each later write, and clears everything when given a number that is neither held nor the
 * next. Add and Put both go through Store, and readers turn record n (from 1) into offset n - 1 of
 * a column's storage.
 */
#include "tables/format/resident_columns.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/sys/large_pages.h"

namespace xb {

namespace {

// Widths up to this stay raw; a five-byte column is already interned as wide.
constexpr uint32_t kNarrowWidth = 4;

// The value without its trailing blanks, looked at eight bytes at a time
// (a wide text column mostly ends in many blanks).
std::string_view Trimmed(const uint8_t* bytes, uint32_t width) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  // Each eight-byte block at the end that is all blanks is dropped whole, and the rest byte by
  // byte. For example, a 20-byte value of two letters and 18 blanks loses two blocks (width 4),
  // then two single bytes, giving length 2.
  while (width >= 8) {
    uint64_t tail;
    std::memcpy(&tail, bytes + width - 8, 8);
    if (tail != kBlanks) break;
    width -= 8;
  }
  while (width > 0 && bytes[width - 1] == ' ') --width;
  return std::string_view(reinterpret_cast<const char*>(bytes), width);
}

// A narrow column's bytes of one record.
inline void CopyNarrow(uint8_t* to, const uint8_t* from, uint32_t width) {
  // A fixed size in each case lets each copy be a single move; any width above 3 copies four
  // bytes, and only narrow columns (at most 4) come here.
  switch (width) {
    case 1:
      *to = *from;
      break;
    case 2:
      std::memcpy(to, from, 2);
      break;
    case 3:
      std::memcpy(to, from, 3);
      break;
    default:
      std::memcpy(to, from, 4);
      break;
  }
}

}  // namespace

void ResidentColumns::SetRanges(std::vector<Range> ranges) {
  ranges_ = std::move(ranges);
  // Columns built for the old ranges no longer match them, so they are dropped and the set becomes
  // invalid.
  Clear();
}

void ResidentColumns::Clear() {
  columns_.clear();
  // shrink_to_fit gives back the columns' memory, not just their contents.
  columns_.shrink_to_fit();
  count_ = 0;
  valid_ = false;
}

void ResidentColumns::Begin(uint32_t expected) {
  Clear();
  // valid_ stays false through Clear until End. Columns follow the ranges in order, which
  // AddPacked's walk over the packed bytes relies on.
  columns_.resize(ranges_.size());
  for (size_t c = 0; c < ranges_.size(); ++c) {
    Column& column = columns_[c];
    column.range = ranges_[c];
    column.wide = column.range.width > kNarrowWidth;
    if (!column.wide) {
      column.narrow.reserve(size_t(expected) * column.range.width);
      AskForLargePages(column.narrow.data(), column.narrow.capacity());
      continue;
    }
    column.values.numbers.reserve(expected);
    AskForLargePages(column.values.numbers.data(), 4 * uint64_t(column.values.numbers.capacity()));
    // Room for every record's value: only the part that values fill is
    // ever touched, and growing would copy them all again.
    column.values.bytes.reserve(size_t(expected) * column.range.width);
    AskForLargePages(column.values.bytes.data(), column.values.bytes.capacity());
    // starts keeps one entry more than there are values, so value k spans starts[k] to
    // starts[k+1]. The table starts with 64 free slots, a power of two that Intern's mask needs.
    column.values.starts.assign(1, 0);
    column.values.probes.assign(64, 0);
  }
}

void ResidentColumns::Add(const uint8_t* record) {
  // Store sees n = count_ + 1, so every column appends; count_ grows only once all columns hold
  // the record.
  for (Column& column : columns_) Store(column, count_ + 1, record + column.range.offset);
  ++count_;
}

void ResidentColumns::AddPacked(const uint8_t* packed, uint32_t records) {
  // A packed record holds the columns' bytes back to back, so a column's next record is stride
  // bytes on. packed moves by each column's width to reach the next column's first record.
  const size_t stride = PackedBytes();
  for (Column& column : columns_) {
    const uint32_t width = column.range.width;
    if (column.wide) {
      column.values.AddRun(packed, stride, width, records);
    } else {
      const size_t old = column.narrow.size();
      // Resized once for the whole run, so the loop copies into place.
      column.narrow.resize(old + size_t(records) * width);
      uint8_t* to = column.narrow.data() + old;
      const uint8_t* from = packed;
      for (uint32_t r = 0; r < records; ++r, to += width, from += stride)
        CopyNarrow(to, from, width);
    }
    packed += width;
  }
  count_ += records;
}

void ResidentColumns::Put(uint32_t n, const uint8_t* record) {
  // Until End has marked the set whole, writes are ignored.
  if (!valid_) return;
  // Record 0, or a gap past the next record, cannot be mirrored, so everything is dropped and
  // valid_ stays false.
  if (n == 0 || n > count_ + 1) {
    Clear();
    return;
  }
  for (Column& column : columns_) Store(column, n, record + column.range.offset);
  // Appending record count_ + 1 raises the count; rewriting a held record leaves it.
  if (n > count_) count_ = n;
}

void ResidentColumns::Store(Column& column, uint32_t n, const uint8_t* bytes) {
  const uint32_t width = column.range.width;
  if (!column.wide) {
    if (n > count_) {
      column.narrow.insert(column.narrow.end(), bytes, bytes + width);
    } else {
      std::memcpy(&column.narrow[size_t(n - 1) * width], bytes, width);
    }
    return;
  }
  const std::string_view value = Trimmed(bytes, width);
  if (n > count_) {
    // Records that follow each other often share a value (the versions of
    // one part): the value of the record before is compared first, which
    // costs no look-up in a table far larger than the processor's caches.
    std::vector<uint32_t>& numbers = column.values.numbers;
    // The record before n sits at numbers[n - 2]; for example, n = 5 checks numbers[3].
    if (n >= 2 && n - 2 < numbers.size() && column.values.Value(numbers[n - 2]) == value) {
      numbers.push_back(numbers[n - 2]);
      return;
    }
    numbers.push_back(column.values.Intern(value));
  } else {
    // A rewrite interns the new value; the old value stays in the table.
    column.values.numbers[n - 1] = column.values.Intern(value);
  }
}

// Never 0: AddRun marks a value equal to the record before's with 0.
uint32_t ResidentColumns::Values::Hash(std::string_view value) {
  const uint32_t hash = uint32_t(std::hash<std::string_view>{}(value));
  return hash != 0 ? hash : 1;
}

void ResidentColumns::Values::AddRun(const uint8_t* from, size_t stride, uint32_t width,
                                     uint32_t records) {
  // First the values' lengths and, for each that differs from the record
  // before's, its hash; then the values are looked up, the table's slot of
  // a value a few records ahead asked for early, so that the misses of a
  // table far larger than the processor's caches overlap.
  run_lengths.resize(records);
  run_hashes.resize(records);
  std::string_view before;
  bool have_before = !numbers.empty();
  // The run's first record is compared with the last value already held, so a repeat that carries
  // on across runs is still marked 0.
  if (have_before) before = Value(numbers.back());
  const uint8_t* at = from;
  for (uint32_t r = 0; r < records; ++r, at += stride) {
    const std::string_view value = Trimmed(at, width);
    run_lengths[r] = uint32_t(value.size());
    const bool same = have_before && value == before;
    run_hashes[r] = same ? 0 : Hash(value);
    before = value;
    have_before = true;
  }
  constexpr uint32_t kAhead = 8;
  at = from;
  for (uint32_t r = 0; r < records; ++r, at += stride) {
    // Only slots of values that will be looked up are fetched ahead; records marked 0 copy the
    // number before.
    if (r + kAhead < records && run_hashes[r + kAhead] != 0)
      __builtin_prefetch(&probes[run_hashes[r + kAhead] & (probes.size() - 1)]);
    if (run_hashes[r] == 0) {
      numbers.push_back(numbers.back());
      continue;
    }
    // The value is rebuilt from its start and stored length rather than trimmed again.
    const std::string_view value(reinterpret_cast<const char*>(at), run_lengths[r]);
    numbers.push_back(Intern(value, run_hashes[r]));
  }
}

// Linear probing walks from hash & mask until it meets a free slot (a new value) or one with the
// same hash and bytes (an existing number). With 64 slots, adding the 48th value gives 4 * 49 >
// 192 in the check, so the table doubles first.
uint32_t ResidentColumns::Values::Intern(std::string_view value, uint32_t hash) {
  // Three quarters full at most.
  if (4 * (starts.size() + 1) > 3 * probes.size()) Grow();
  const size_t mask = probes.size() - 1;
  size_t i = hash & mask;
  for (; probes[i] != 0; i = (i + 1) & mask)
    if (uint32_t(probes[i] >> 32) == hash && Value(uint32_t(probes[i]) - 1) == value)
      return uint32_t(probes[i]) - 1;
  // The new number is the count of values so far, so numbers run 0, 1, 2 in the order first met; k
  // + 1 is stored because 0 marks a free slot.
  const uint32_t k = uint32_t(starts.size() - 1);
  bytes.append(value);
  starts.push_back(uint32_t(bytes.size()));
  probes[i] = uint64_t(hash) << 32 | (k + 1);
  return k;
}

void ResidentColumns::Values::Grow() {
  // old starts as the doubled table and holds the previous slots after the swap. Large pages are
  // asked for while the reserved room is untouched, before assign fills it.
  std::vector<uint64_t> old;
  old.reserve(probes.size() * 2);
  AskForLargePages(old.data(), 8 * uint64_t(old.capacity()));
  old.assign(probes.size() * 2, 0);
  old.swap(probes);
  const size_t mask = probes.size() - 1;
  for (const uint64_t p : old) {
    if (p == 0) continue;
    // Each entry keeps its hash in its upper 32 bits, so it is placed again without reading the
    // value bytes; doubling keeps the size a power of two for the mask.
    size_t i = (p >> 32) & mask;
    while (probes[i] != 0) i = (i + 1) & mask;
    probes[i] = p;
  }
}

bool ResidentColumns::Covers(uint32_t from, uint32_t to) const {
  // from jumps to the end of any range holding it, so overlapping or adjoining ranges chain:
  // ranges {0,1} and {1,10} cover [0,11). A byte in no range gives false; an empty span gives
  // true.
  while (from < to) {
    bool moved = false;
    for (const Range& r : ranges_)
      if (r.offset <= from && from < r.offset + r.width) {
        from = r.offset + r.width;
        moved = true;
      }
    if (!moved) return false;
  }
  return true;
}

uint32_t ResidentColumns::CodeLimit(size_t c) const {
  const Column& column = columns_[c];
  return column.wide ? uint32_t(column.values.starts.size() - 1) : 0;
}

std::string_view ResidentColumns::Bytes(size_t c, uint32_t n) const {
  const Column& column = columns_[c];
  if (column.wide) return column.values.Value(column.values.numbers[n - 1]);
  // Narrow bytes are trimmed too, so both kinds of column compare the same way.
  return Trimmed(&column.narrow[size_t(n - 1) * column.range.width], column.range.width);
}

void ResidentColumns::Place(size_t c, uint32_t n, uint8_t* record) const {
  const Column& column = columns_[c];
  uint8_t* to = record + column.range.offset;
  const uint32_t width = column.range.width;
  if (!column.wide) {
    std::memcpy(to, &column.narrow[size_t(n - 1) * width], width);
    return;
  }
  const std::string_view value = column.values.Value(column.values.numbers[n - 1]);
  std::memcpy(to, value.data(), value.size());
  // The trimmed value is padded with blanks back to the full width.
  std::memset(to + value.size(), ' ', width - value.size());
}

uint8_t ResidentColumns::FirstByte(size_t c, uint32_t n) const {
  const Column& column = columns_[c];
  if (!column.wide) return column.narrow[size_t(n - 1) * column.range.width];
  const std::string_view value = column.values.Value(column.values.numbers[n - 1]);
  // An all-blank value was stored empty, so its first byte was a blank.
  return value.empty() ? uint8_t(' ') : uint8_t(value[0]);
}

size_t ResidentColumns::MemoryBytes() const {
  // Capacities, each times its element's size, are summed, so reserved room counts.
  size_t total = 0;
  for (const Column& column : columns_)
    total += column.narrow.capacity() + column.values.bytes.capacity() +
             4 * (column.values.starts.capacity() + column.values.numbers.capacity()) +
             8 * column.values.probes.capacity();
  return total;
}

}  // namespace xb
