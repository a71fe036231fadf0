// Chosen columns of every record of a table file, read with a few threads:
// each thread reads pieces of whole records through its own descriptor,
// decrypts the blocks of the columns with its own copy of the cipher (a
// cipher object keeps working buffers) and packs the columns' bytes one
// record after the other; the caller takes the pieces in the file's order.
// The file is copied once, by several threads at a time, and the caller
// handles a few bytes a record.
//
// Only for a file nobody else writes while the scan runs (a table held
// exclusively, its gathered appends written).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "tables/format/resident_columns.h"

class TXBDBFCrypt;

namespace xb {

// Bytes a piece holds at most (whole records, at least one). Tests make the
// pieces small so that a small table is read in many pieces.
inline constexpr int64_t kScanPieceBytes = 256 * 1024;
inline std::atomic<int64_t> scan_piece_bytes{kScanPieceBytes};
// Whether the columns held in memory are read by a scan (else by a walk
// through the read-ahead window); tests and the benches compare the two.
inline std::atomic<bool> column_scan{true};
inline void SelectColumnScan(bool on, int64_t piece_bytes = kScanPieceBytes) {
  column_scan.store(on);
  scan_piece_bytes.store(piece_bytes);
}

struct ScanSource {
  int fd = -1;
  int64_t header_size = 0;
  uint32_t record_size = 0;
  // Records 1 .. count are read.
  uint32_t count = 0;
  // The cipher in force when it decrypts parts of records, else null (the
  // file is read as it stands).
  const TXBDBFCrypt* crypt = nullptr;
};

// The bytes of `ranges` of each record lie one after the other (`packed`
// bytes a record, the sum of the widths); `take` gets the records of each
// piece in order: the first one's number, how many, and their packed bytes.
// False, with `take` left uncalled from the failing piece on, when a piece
// cannot be read whole (the file is shorter, a read failed) or the cipher
// cannot be copied; exceptions of `take` pass through after the threads end.
bool ScanColumns(
    const ScanSource& source, const std::vector<ResidentColumns::Range>& ranges,
    const std::function<void(uint32_t first, uint32_t count, const uint8_t* packed)>& take);

}  // namespace xb
