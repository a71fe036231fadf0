// Chosen byte ranges of every record of a table, kept in memory: the columns
// a walk over the whole table reads (the deleted flag, a few fields), so that
// it need not read the file again.
//
// Each range is a column. A column of up to four bytes keeps each record's
// bytes as they are; a wider one keeps each distinct value once (without its
// trailing blanks) and a value number per record, so that a text column of
// which each record uses a few characters, or whose values repeat, costs
// about four bytes a record. Values are never taken out of the list of
// distinct values (a value changed by an edit stays there until Clear).
//
// The object knows nothing of files: whoever owns it adds every record in
// order after Clear, and gives it each record written afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xb {

class ResidentColumns {
 public:
  struct Range {
    uint32_t offset = 0;
    uint32_t width = 0;
  };

  // The columns; the records go.
  void SetRanges(std::vector<Range> ranges);
  const std::vector<Range>& ranges() const { return ranges_; }
  // No record; the columns stay.
  void Clear();
  uint32_t count() const { return count_; }
  // Records 1 .. count() are held.
  bool valid() const { return valid_; }
  // The records that follow are added one after the other from record 1 on;
  // `expected` is how many are likely (room is made for them).
  void Begin(uint32_t expected);
  // Record count() + 1, in the clear.
  void Add(const uint8_t* record);
  // Records count() + 1 .. count() + records from the bytes of the ranges
  // one after the other, record after record (as ScanColumns packs them).
  void AddPacked(const uint8_t* packed, uint32_t records);
  // The whole table is held from here on.
  void End() { valid_ = true; }
  // Record n (1 .. count()) was written, or record count() + 1 appended;
  // any other number makes the columns invalid.
  void Put(uint32_t n, const uint8_t* record);

  // Whether every byte of [from, to) lies in a column.
  bool Covers(uint32_t from, uint32_t to) const;
  // Equal numbers mean equal bytes of column c in the two records (a narrow
  // column's bytes as a little-endian number). Inline: a walk asks for the
  // codes of every record.
  uint32_t Code(size_t c, uint32_t n) const {
    const Column& column = columns_[c];
    if (column.wide) return column.values.numbers[n - 1];
    const uint8_t* b = column.narrow.data() + size_t(n - 1) * column.range.width;
    // Put together in a register: a few bytes stored into a wider variable
    // and read back whole would wait for the stores on every record.
    switch (column.range.width) {
      case 1:
        return b[0];
      case 2:
        return uint32_t(b[0]) | uint32_t(b[1]) << 8;
      case 3:
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
      case 4:
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      default:
        return 0;
    }
  }
  // For a wide column the codes given so far are below this number (the
  // count of its distinct values, numbered as first met); 0 for a narrow
  // column, whose codes are its bytes.
  uint32_t CodeLimit(size_t c) const;
  // Column c's bytes of record n without the blanks at their end: equal
  // codes, equal bytes. Valid until the next change of the columns.
  std::string_view Bytes(size_t c, uint32_t n) const;
  // Writes column c of record n into `record` at the column's place.
  void Place(size_t c, uint32_t n, uint8_t* record) const;
  // The first byte of column c of record n.
  uint8_t FirstByte(size_t c, uint32_t n) const;
  // The sum of the ranges' widths.
  size_t PackedBytes() const {
    size_t bytes = 0;
    for (const Range& r : ranges_) bytes += r.width;
    return bytes;
  }
  // Bytes held (for the caller's accounting).
  size_t MemoryBytes() const;

 private:
  // The distinct values of a wide column.
  struct Values {
    std::string bytes;             // the values one after the other
    std::vector<uint32_t> starts;  // where value k starts; the last is the end
    // By hash: the hash above, the value number + 1 below; 0 free.
    std::vector<uint64_t> probes;
    std::vector<uint32_t> numbers;  // the value number of each record
    uint32_t Intern(std::string_view value) { return Intern(value, Hash(value)); }
    uint32_t Intern(std::string_view value, uint32_t hash);
    static uint32_t Hash(std::string_view value);
    // Appends the values of `records` records, each `width` bytes at
    // `stride` bytes from the one before.
    void AddRun(const uint8_t* from, size_t stride, uint32_t width, uint32_t records);
    std::string_view Value(uint32_t k) const {
      return std::string_view(bytes).substr(starts[k], starts[k + 1] - starts[k]);
    }
    void Grow();
    // AddRun's working room: each record's value length and hash (0 for
    // a value equal to the record before's).
    std::vector<uint32_t> run_lengths, run_hashes;
  };
  struct Column {
    Range range;
    bool wide = false;
    std::vector<uint8_t> narrow;  // width bytes a record
    Values values;
  };
  // The column's bytes of record n at `bytes`.
  void Store(Column& column, uint32_t n, const uint8_t* bytes);

  std::vector<Range> ranges_;
  std::vector<Column> columns_;
  uint32_t count_ = 0;
  bool valid_ = false;
};

}  // namespace xb
