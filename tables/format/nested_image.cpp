// Memo references inside nested table images (see nested_image.h).
#include "tables/format/nested_image.h"

#include <algorithm>

#include "platform/sys/byte_order.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_file.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/field_defs.h"
#include "tables/format/proxy_stream.h"

namespace xb {

void VisitNestedImageLobs(std::vector<char>& image, TXBDBFCrypt* crypt, xBaseVersion memo_version,
                          bool pack,
                          const std::function<void(const MemoField&, std::span<uint8_t>)>& visit) {
  static const std::string kName = "nested table";
  TProxyStream stream;
  stream.SetProxyStreamType(pstInnerStream);
  stream.Open();
  stream.InnerStream().Bytes().swap(image);
  struct GiveBack {
    TProxyStream& s;
    std::vector<char>& image;
    ~GiveBack() { s.InnerStream().Bytes().swap(image); }
  } give_back{stream, image};

  const DbfFileInfo info = ReadTableHeader(stream, kName);
  TXBDBFFieldDefs defs;
  ReadFieldDescriptors(stream, info, defs, false, kName);
  struct LobField {
    MemoField kind;
    uint32_t offset;
    uint32_t width;
  };
  std::vector<LobField> fields;
  for (int i = 0; i < defs.Count(); ++i) {
    TXBDBFFieldDef& def = defs.Items(i);
    if (!LivesInMemoFile(def.Getfield_type(), def.Getextend_type(), memo_version)) continue;
    const uint32_t width = def.RecordWidth;
    // The descriptors were checked to lie inside the record; check again
    // what this walk relies on.
    if (width == 0 || def.GetOffset() == 0 || def.GetOffset() + width > info.record_size) continue;
    MemoField kind;
    kind.field_type = def.Getfield_type();
    kind.extend_type = def.Getextend_type();
    kind.binary_column = def.FieldFlag().GetBinaryColumn();
    fields.push_back({kind, def.GetOffset(), width});
  }
  if (fields.empty() && !pack) return;

  TableIo io;
  io.Bind(&stream, crypt, info.header_size, info.record_size);
  // Only the records the image holds whole.
  const uint32_t count = std::min(info.header.RecordCount(), io.RecordCountFromSize());
  std::vector<uint8_t> record(info.record_size), scratch(info.record_size);
  // A pack keeps the records whose deleted flag is a blank and drops those
  // marked '*'. An image with any other flag (damaged, or under another
  // password) is not packed: all of its records stay.
  bool packing = pack;
  for (uint32_t n = 1; packing && n <= count; ++n)
    if (!io.ReadRecord(n, record.data()) || (record[0] != ' ' && record[0] != '*')) packing = false;
  uint32_t kept = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    if (!io.ReadRecord(n, record.data())) break;
    if (packing && record[0] == '*') continue;
    ++kept;
    for (const LobField& f : fields)
      visit(f.kind, std::span<uint8_t>(record.data() + f.offset, f.width));
    io.WriteRecord(kept, record.data(), scratch.data());
  }
  if (!packing) return;
  // The header counts the kept records; the image ends after the last one.
  uint8_t counted[4];
  StoreLE32(counted, kept);
  WriteAt(stream, 4, counted, 4);
  stream.InnerStream().Bytes().resize(size_t(info.header_size) + size_t(kept) * info.record_size);
}

}  // namespace xb
