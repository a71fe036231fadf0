/*
 * Copies a table's header and live records into a new stream, reading them one block at a time.
 * The header bytes are copied first, then each block from ReadRecords is compacted to its kept
 * records, which are re-encrypted under their new numbers and appended. At the end the header's
 * record count is patched and the destination is cut after the last record.
 */
#include "tables/format/dbf_pack.h"

#include <cstring>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "tables/format/proxy_stream.h"

namespace xb {

uint32_t PackRecords(TableIo& src, TProxyStream& dst, uint8_t* block, uint32_t per_block,
                     const PackCallbacks& callbacks) {
  const uint32_t rs = src.record_size();
  // Header and descriptors as they are; the count is set at the end.
  std::vector<uint8_t> header(src.header_size());
  if (ReadAt(*src.stream(), 0, header.data(), header.size()) != int64_t(header.size()))
    throw Exception("TXBSmartDBF.Pack: Can not read DBF header.");
  auto write = [&](int64_t offset, const void* data, int64_t count) {
    if (callbacks.before_write) callbacks.before_write();
    WriteAt(dst, offset, data, count);
  };
  write(0, header.data(), header.size());

  // old_n counts every record read and new_n only the kept ones. With flags '*', ' ', ' ' for
  // records 1 to 3, the loop ends with old_n 3 and new_n 2, and old record 2 becomes record 1.
  uint32_t old_n = 0, new_n = 0;
  int64_t write_pos = src.header_size();
  for (;;) {
    uint32_t k = src.ReadRecords(old_n + 1, per_block, block);
    if (k == 0) break;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < k; ++i) {
      uint8_t* rec = block + size_t(i) * rs;
      ++old_n;
      if (rec[0] == '*') continue;
      if (rec[0] != ' ')
        throw Exception("TXBSmartDBF.Pack: Record " + std::to_string(old_n) +
                        " has no valid deleted flag (wrong password or not a DBF file).");
      if (callbacks.keep) callbacks.keep(rec, old_n, new_n + 1);
      uint8_t* to = block + size_t(kept) * rs;
      // Source and target can overlap inside the block, so memmove is needed here rather than
      // memcpy.
      if (to != rec) std::memmove(to, rec, rs);
      src.Encrypt(new_n + 1, to);
      ++kept;
      ++new_n;
    }
    if (kept > 0) {
      write(write_pos, block, int64_t(kept) * rs);
      write_pos += int64_t(kept) * rs;
    }
  }
  if (header.size() >= 32) {
    StoreLE32(header.data() + 4, new_n);
    write(0, header.data(), 32);
  }
  // The image ends right after the last record; closing adds the 0x1A.
  if (dst.Seek(write_pos, 0) != write_pos || !dst.SetEndOfFile()) ThrowWriteError();
  return new_n;
}

}  // namespace xb
