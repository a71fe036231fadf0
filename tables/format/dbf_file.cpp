/*
 * Reads and writes the header and the field descriptor area of a DBF table file. ReadTableHeader
 * reads the 32-byte header, maps its version byte to a table and memo version, and checks the
 * sizes. ReadFieldDescriptors then reads the descriptor area whole and walks it with
 * DescriptorReader, recursing into the nested lists of 'E' data-set fields; ApplyReadTypeTable
 * gives each field its data type, width and len/dec. WriteNewTableFile first writes a header with
 * placeholder sizes, then the descriptors via DescriptorWriter, then rewrites the header with the
 * sizes, version byte and table flag it computed. A file that breaks the format closes the stream
 * and raises.
 */
#include "tables/format/dbf_file.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/text.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/field_values.h"

namespace {

using xb::LoadLE16;
using xb::LoadLE32;
using xb::StoreLE16;
using xb::StoreLE32;

// Limits list depth both when reading and when writing, so a looping or corrupt nested list cannot
// recurse without end.
constexpr int kMaxNesting = 8;
constexpr uint8_t kEndOfList = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;

// Raised for a file that breaks the format; the table's stream is closed.
[[noreturn]] void NotDbf(TProxyStream& stream, const std::string& file_name) {
  stream.Close();
  throw Exception(NotDbfFileMessage(file_name));
}

// One row of the version-byte table read on open.
struct VersionRow {
  uint8_t byte;
  xBaseVersion dbf, lob;
};
// VersionFromByte takes the first row whose byte matches; a byte with no row makes the file "not
// DBF".
constexpr VersionRow kVersionRows[] = {
    {0x03, xBaseIII, xUnknown},      {0x04, xBaseVII, xUnknown},      {0x07, xClipper, xUnknown},
    {0x30, xVisualFoxPro, xUnknown}, {0x31, xVisualFoxPro, xUnknown}, {0x7B, xBaseIV, xBaseIV},
    {0x83, xBaseIII, xBaseIII},      {0x8B, xBaseIV, xBaseIV},        {0x8C, xBaseVII, xBaseVII},
    {0x8E, xBaseIV, xBaseIV},        {0xF5, xFoxPro, xFoxPro},
};

// Version-byte pairs written at creation, by xBaseVersion ordinal.
constexpr uint8_t kCreationBytes[][2] = {
    {0x03, 0x83}, {0x03, 0x83}, {0x03, 0x83}, {0x03, 0x8B},
    {0x04, 0x8C}, {0x04, 0x8C}, {0x03, 0xF5}, {0x30, 0x30},
};

// Names are trimmed and upper-cased after any OEM translation.
std::string TrimName(const std::string& raw) { return xb::AsciiUpperCase(xb::Trim(raw)); }

const char* kHiddenInit = "TXBSmartDBF.HiddenInitFieldDefs: ";
const char* kCreate = "TXBSmartDBF.CreateTable: ";

// Read-side version rules of the letters.
void CheckReadVersion(char letter, xBaseVersion v) {
  const LetterTypeInfo* row = LetterTypeOf(letter);
  // Letters with no row in the letter table pass unchecked.
  if (row && !InVersions(row->read_versions, v))
    throw Exception(std::string(kHiddenInit) + row->read_refusal);
}

// Creation-side version rules; the binary letters become binary columns.
void CheckCreateVersion(TXBDBFFieldDef& def, xBaseVersion v) {
  const LetterTypeInfo* row = LetterTypeOf(def.Getfield_type());
  if (!row) return;
  if (!InVersions(row->create_versions, v))
    throw Exception(std::string(kCreate) + row->create_refusal);
  // The binary flag is set both in the field flag and in the descriptor, so the image written
  // later carries it.
  if (row->binary_column) {
    def.FieldFlag().SetBinaryColumn(true);
    def.Descriptor().SetFlag(def.FieldFlag().GetFieldFlag());
  }
}

// Data-set type, size, precision, record width and len/dec of one read row.
struct ReadType {
  TFieldType type;
  int size, precision;
  uint32_t width;
  uint16_t len, dec;
};

// Extended types ('E') on read.
ReadType ReadExtendedType(TXBDBFType t, uint16_t len16, xBaseVersion lob_version) {
  const ExtendedTypeInfo& info = ExtendedTypeOf(t);
  // A memo reference is 4 bytes wide in Visual FoxPro and 10 bytes wide otherwise.
  const uint16_t lob_width = lob_version == xVisualFoxPro ? 4 : 10;
  switch (info.storage) {
    case ExtendedStorage::kValue: {
      // Width is the base width plus one byte when the null mark is a byte: for example, a base of
      // 8 gives 9.
      const uint32_t width = info.base_width + (info.null_mark == ExtendedNull::kNullByte ? 1 : 0);
      return {info.field_type, 0, info.precision, width, info.read_len, info.read_dec};
    }
    case ExtendedStorage::kText:
      // Width is len_factor x len + len_extra: for example, a factor of 2, an extra of 0 and a len
      // of 10 give 20 bytes.
      return {info.field_type, len16, 0, info.len_factor * uint32_t(len16) + info.len_extra,
              len16,           0};
    case ExtendedStorage::kMemo:
      return {info.field_type, 0, 0, lob_width, lob_width, 0};
    // A marked memo takes 4 bytes whatever the memo version.
    case ExtendedStorage::kMemoMarked:
      return {info.field_type, 0, 0, 4, 4, 0};
    case ExtendedStorage::kNone:
      break;
  }
  // kNone and unlisted storage give ftUnknown with width 0.
  return {ftUnknown, 0, 0, 0, 0, 0};
}

ReadType ReadLetterType(const TXBDBFFieldDef& def, xBaseVersion v, xBaseVersion lob_version) {
  const LetterTypeInfo* row = LetterTypeOf(def.Getfield_type());
  if (!row) return {ftUnknown, 0, 0, 0, 0, 0};
  const FIELD_REC& d = def.Descriptor();
  const bool vfp = v == xVisualFoxPro;
  const LetterForm& form = row->FormIn(v);
  // The flagged type applies only in Visual FoxPro, and only when the row's flag kind is set on
  // the field.
  const bool flagged =
      vfp && ((row->flag == LetterFlag::kBinaryColumn && def.FieldFlag().GetBinaryColumn()) ||
              (row->flag == LetterFlag::kAutoIncrement && def.FieldFlag().GetAutoIncrement()));
  const TFieldType type = flagged ? row->flagged_type : form.field_type;
  switch (row->width) {
    case LetterWidth::kLength16: {
      const uint16_t len16 = d.GetLength16();
      return {type, len16, 0, len16, len16, 0};
    }
    case LetterWidth::kNumber: {
      const uint8_t len = d.GetLength(), dec = d.GetDecimals();
      // N(5,2) gives ftFloat with precision 2, N(12,0) gives ftLargeint, and N(8,0) gives
      // ftInteger; the width is always len.
      const TFieldType t = dec > 0 ? ftFloat : len >= 10 ? ftLargeint : ftInteger;
      return {t, 0, dec, len, len, dec};
    }
    case LetterWidth::kFixed:
      return {type, 0, form.precision, form.width, form.read_len, form.read_dec};
    case LetterWidth::kExtended:
      break;
  }
  // kExtended letters take their type from the extended table, using the 16-bit length.
  return ReadExtendedType(def.Getextend_type(), d.GetLength16(), lob_version);
}

// The descriptor area of a table, read whole, and the walk over it.
struct DescriptorReader {
  const std::vector<uint8_t>& area;  // bytes from the first descriptor to the header end
  uint32_t area_start;               // file offset of area[0]
  xBaseVersion version, lob_version;
  bool oem;
  TProxyStream& stream;
  const std::string& file_name;

  // Reads one list starting at `pos` (area index); answers the index after its
  // end marker. record_offset is the running offset in the record.
  size_t ReadList(size_t pos, TXBDBFFieldDefs& target, uint32_t record_offset, bool top, int depth,
                  const DbfFileInfo& info) {
    // A depth beyond kMaxNesting is refused as not DBF.
    if (depth > kMaxNesting) NotDbf(stream, file_name);
    // Descriptors are 48 bytes for dBase V/VII and 32 otherwise, matching
    // DescriptorWriter::def_size.
    const size_t dsize = (version == xBaseV || version == xBaseVII) ? 48 : 32;
    for (;;) {
      if (pos >= area.size()) {
        // The header ends without the end marker: the list ends there.
        if (!top) NotDbf(stream, file_name);
        return pos;
      }
      // The top list's marker is one byte, while a nested list's marker fills a whole descriptor,
      // as the writer lays them out.
      if (area[pos] == kEndOfList) return pos + (top ? 1 : dsize);
      if (pos + dsize > area.size()) NotDbf(stream, file_name);  // descriptor leaves the header
      TXBDBFFieldDef& def = target.Add();
      def.Descriptor().LoadImage(area.data() + pos);
      def.FieldFlag().SetFieldFlag(def.Descriptor().GetFlag());
      std::string raw = def.Descriptor().GetName();
      if (oem && !raw.empty()) TranslateBuff(raw.data(), raw.data(), int(raw.size()), false, true);
      def.SetName(TrimName(raw));
      if (def.Getfield_type() != 'E') def.Setextend_type(dbftUndefined);
      def.SetOffset(record_offset);
      // OffsetHD is the descriptor's own offset in the file, since area[0] lies at area_start.
      def.SetOffsetHD(area_start + static_cast<uint32_t>(pos));
      ApplyReadTypeTable(def, version, lob_version, target);
      // Only top-level fields are checked against the record size; the 64-bit sum cannot wrap.
      if (top && uint64_t(record_offset) + def.RecordWidth > info.record_size) {
        NotDbf(stream, file_name);  // the field leaves the record
      }
      pos += dsize;
      const TXBDBFType ext = def.Getextend_type();
      // The nested fields' offsets start at the byte after this field's width, and reading resumes
      // after the nested list's end marker.
      if (def.Getfield_type() == 'E' && (ext == dbftDBFDataSet || ext == dbftDBFDataSet_NB)) {
        pos = ReadList(pos, def.DBFFieldDefs(), record_offset + def.RecordWidth, false, depth + 1,
                       info);
      }
      record_offset += def.RecordWidth;
    }
  }
};

// Advances pos by count, so successive writes lie back to back.
void WriteBytes(TProxyStream& stream, int64_t& pos, const void* data, int64_t count) {
  xb::WriteAt(stream, pos, data, count);
  pos += count;
}

// Writes the descriptors of one list (TXBSmartDBF.WriteFieldDescriptors).
struct DescriptorWriter {
  TProxyStream& stream;
  xBaseVersion version;
  bool oem;
  uint32_t header_size = 0;
  uint32_t record_size = 0;
  bool has_lob = false;
  uint8_t version_byte = 0;
  uint8_t table_flag = 0;

  void WriteList(TXBDBFFieldDefs& defs, int64_t& pos, bool top, int depth) {
    // Every list, nested ones too, needs at least one field.
    if (defs.Count() == 0) {
      throw Exception(std::string(kCreate) +
                      "You should define one field at least to create table!");
    }
    if (depth > kMaxNesting) throw Exception(std::string(kCreate) + "Nested field lists too deep");
    for (int i = 0; i < defs.Count(); ++i) {
      TXBDBFFieldDef& def = defs.Items(i);
      // record_size adds the storage of every field at every depth, nested lists included.
      record_size += def.GetStorageSize();
      def.FillDescriptorSizes();
      def.Descriptor().SetFlag(def.FieldFlag().GetFieldFlag());
      def.Descriptor().SetVersion(version);
      CheckCreateVersion(def, version);
      // A memo field sets bit 0x02 of the table flag in Visual FoxPro, which VersionFromByte reads
      // back as a FoxPro memo; other versions switch to the with-memo version byte instead.
      if (def.NeedsLobFile()) {
        has_lob = true;
        if (version == xVisualFoxPro) {
          table_flag |= 0x02;
        } else {
          version_byte = CreationVersionByte(version, true);
        }
      }
      std::vector<uint8_t> image(def.Descriptor().Image(),
                                 def.Descriptor().Image() + def.Descriptor().DescriptorSize());
      // Only the name's leading bytes of the image are translated to OEM; the rest of the
      // descriptor is left as built.
      if (oem) {
        const size_t name_len = def.Descriptor().GetName().size();
        TranslateBuff(reinterpret_cast<char*>(image.data()), reinterpret_cast<char*>(image.data()),
                      int(name_len), true, true);
      }
      WriteBytes(stream, pos, image.data(), int64_t(image.size()));
      header_size += uint32_t(image.size());
      const TXBDBFType ext = def.Getextend_type();
      if (def.Getfield_type() == 'E' && (ext == dbftDBFDataSet || ext == dbftDBFDataSet_NB)) {
        WriteList(def.DBFFieldDefs(), pos, false, depth + 1);
      }
    }
    // The top marker byte is not added to header_size here; WriteNewTableFile counts it.
    if (top) {
      WriteBytes(stream, pos, &kEndOfList, 1);
    } else {
      std::vector<uint8_t> end(def_size(), 0);
      end[0] = kEndOfList;
      WriteBytes(stream, pos, end.data(), int64_t(end.size()));
      header_size += uint32_t(end.size());
    }
  }
  size_t def_size() const { return (version == xBaseV || version == xBaseVII) ? 48 : 32; }
};

}  // namespace

// --- header ---------------------------------------------------------------

uint32_t DbfHeader::RecordCount() const { return LoadLE32(&bytes[4]); }
void DbfHeader::SetRecordCount(uint32_t count) { StoreLE32(&bytes[4], count); }
uint16_t DbfHeader::HeaderSize() const { return LoadLE16(&bytes[8]); }
void DbfHeader::SetHeaderSize(uint16_t size) { StoreLE16(&bytes[8], size); }
uint16_t DbfHeader::RecordSize() const { return LoadLE16(&bytes[10]); }
void DbfHeader::SetRecordSize(uint16_t size) { StoreLE16(&bytes[10], size); }

uint8_t CreationVersionByte(xBaseVersion version, bool with_memo) {
  // Versions past xVisualFoxPro use the xBaseIII row.
  const int v = version <= xVisualFoxPro ? version : xBaseIII;
  return kCreationBytes[v][with_memo ? 1 : 0];
}

bool VersionFromByte(uint8_t version_byte, uint8_t table_flag, xBaseVersion& dbf_version,
                     xBaseVersion& lob_version) {
  for (const VersionRow& row : kVersionRows) {
    if (row.byte != version_byte) continue;
    dbf_version = row.dbf;
    lob_version = row.lob;
    // In Visual FoxPro the memo version comes from table flag bit 0x02, not from the row.
    if (row.dbf == xVisualFoxPro && (table_flag & 0x02)) lob_version = xVisualFoxPro;
    return true;
  }
  return false;
}

std::string NotDbfFileMessage(const std::string& file_name) {
  return "TXBSmartDBF.InternalOpen: File \"" + file_name + "\" is not DBF file";
}

DbfFileInfo ReadTableHeader(TProxyStream& stream, const std::string& file_name) {
  DbfFileInfo info;
  // A file shorter than 32 bytes is not DBF.
  if (xb::ReadAt(stream, 0, info.header.bytes.data(), 32) != 32) NotDbf(stream, file_name);
  if (!VersionFromByte(info.header.Version(), info.header.TableFlag(), info.dbf_version,
                       info.lob_version)) {
    NotDbf(stream, file_name);
  }
  info.header_size = info.header.HeaderSize();
  info.record_size = info.header.RecordSize();
  const uint32_t descriptors_at =
      (info.dbf_version == xBaseV || info.dbf_version == xBaseVII) ? 68 : 32;
  const int64_t file_size = stream.GetSize();
  // At least one descriptor and the end marker; the header inside the file.
  if (info.record_size < 2 || info.header_size < descriptors_at + 33 ||
      file_size < int64_t(info.header_size)) {
    NotDbf(stream, file_name);
  }
  return info;
}

void ApplyReadTypeTable(TXBDBFFieldDef& def, xBaseVersion version, xBaseVersion lob_version,
                        TXBDBFFieldDefs& target) {
  CheckReadVersion(def.Getfield_type(), version);
  const ReadType r = ReadLetterType(def, version, lob_version);
  def.DataType = r.type;
  def.DataSize = r.size;
  def.Precision = r.precision;
  def.RecordWidth = r.width;
  def.Setlen(r.len);
  def.Setdec(r.dec);
  if (r.type == ftAutoInc) target.AutoIncPresent = true;
  // The '0' field named _NULLFLAGS is where the Visual FoxPro null bits live; its offset and width
  // are kept for the check in ReadFieldDescriptors.
  if (def.Getfield_type() == '0' && def.GetName() == "_NULLFLAGS") {
    target.NullFlagsOffset = def.GetOffset();
    target.NullFlagsSize = r.width;
  }
}

void ReadFieldDescriptors(TProxyStream& stream, const DbfFileInfo& info, TXBDBFFieldDefs& defs,
                          bool oem, const std::string& file_name) {
  defs.Clear();
  defs.SetVersion(info.dbf_version);
  defs.AutoIncPresent = false;
  defs.NullFlagsOffset = 0;
  defs.NullFlagsSize = 0;
  const uint32_t start = (info.dbf_version == xBaseV || info.dbf_version == xBaseVII) ? 68 : 32;
  // The header must extend past the descriptor start, or the area would be empty.
  if (info.header_size <= start) NotDbf(stream, file_name);
  std::vector<uint8_t> area(info.header_size - start);
  if (xb::ReadAt(stream, start, area.data(), int64_t(area.size())) != int64_t(area.size())) {
    NotDbf(stream, file_name);
  }
  DescriptorReader reader{area, start, info.dbf_version, info.lob_version, oem, stream, file_name};
  // Offsets start at 1, as the writer's record size does, so byte 0 of a record belongs to no
  // field.
  reader.ReadList(0, defs, 1, true, 0, info);
  if (defs.Count() == 0) NotDbf(stream, file_name);
  // Visual FoxPro null bits: numbered in the order of the fields that can store null.
  if (info.dbf_version == xVisualFoxPro) {
    int bit = 0;
    for (int i = 0; i < defs.Count(); ++i) {
      TXBDBFFieldDef& def = defs.Items(i);
      if (def.FieldFlag().GetCanStoreNull()) def.SetNullBitNumber(bit++);
    }
    // n null bits need (n + 7) / 8 bytes of _NULLFLAGS: for example, 9 nullable fields need 2
    // bytes, and a 1-byte field is refused.
    if (bit > 0 && (defs.NullFlagsSize == 0 || uint32_t(bit + 7) / 8 > defs.NullFlagsSize)) {
      NotDbf(stream, file_name);  // null bits outside the null-flags field
    }
  }
}

NewTableResult WriteNewTableFile(TProxyStream& stream, TXBDBFFieldDefs& defs, xBaseVersion version,
                                 uint8_t fox_table_flag, bool oem) {
  if (stream.CreateProxyStream() < 0 || !stream.IsOpen()) {
    throw Exception(std::string(kCreate) + "Create error");
  }
  try {
    DbfHeader header;
    header.bytes[0] = CreationVersionByte(version, false);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Holds the year as tm_year (years since 1900) cut to a byte, and the month counted from 1.
    header.bytes[1] = static_cast<uint8_t>(local.tm_year);
    header.bytes[2] = static_cast<uint8_t>(local.tm_mon + 1);
    header.bytes[3] = static_cast<uint8_t>(local.tm_mday);
    header.bytes[28] = fox_table_flag;

    DescriptorWriter w{stream, version, oem};
    // Both counters start at 1. For the header size, this 1 and the 1 added after WriteList cover
    // the end marker and the end-of-file byte, so header_size ends equal to the bytes written.
    w.header_size = 1;
    w.record_size = 1;
    w.version_byte = header.bytes[0];
    w.table_flag = fox_table_flag;
    header.SetHeaderSize(1);
    header.SetRecordSize(1);
    int64_t pos = 0;
    WriteBytes(stream, pos, header.bytes.data(), 32);
    w.header_size += 32;
    if (version == xBaseV || version == xBaseVII) {
      const uint8_t zeros[36] = {};
      // These 36 zero bytes put the dBase V/VII descriptors at offset 68, where the reader looks
      // for them.
      WriteBytes(stream, pos, zeros, 36);
      w.header_size += 36;
    }
    defs.SetVersion(version);
    if (version == xVisualFoxPro) {
      int nullable = 0;
      for (int i = 0; i < defs.Count(); ++i)
        nullable += defs.Items(i).FieldFlag().GetCanStoreNull();
      if (nullable > 0) {
        // _NULLFLAGS is appended to the caller's defs with (n + 7) / 8 bytes: for example, 10
        // nullable fields give 2 bytes.
        TXBDBFFieldDef& nf = defs.Add();
        nf.SetName("_NULLFLAGS");
        nf.Setfield_type('0');
        nf.Setextend_type(dbftUndefined);
        nf.Setlen(static_cast<uint16_t>((nullable + 7) / 8));
        nf.FieldFlag().SetSystem(true);
        nf.FieldFlag().SetBinaryColumn(true);
      }
    }
    w.WriteList(defs, pos, true, 0);
    w.header_size += 1;
    WriteBytes(stream, pos, &kEndOfFile, 1);
    if (version == xVisualFoxPro) {
      const uint8_t zeros[263] = {};
      WriteBytes(stream, pos, zeros, 263);
      w.header_size += 263;
    }
    // Both sizes are stored in 16-bit header fields.
    if (w.header_size > 0xFFFF || w.record_size > 0xFFFF) {
      throw Exception(std::string(kCreate) + "Record size or header size too large");
    }
    // Cuts off anything past the bytes just written, which matters when the stream already held a
    // longer file.
    if (!stream.SetEndOfFile()) xb::ThrowWriteError();
    header.bytes[0] = w.version_byte;
    header.bytes[28] = w.table_flag;
    header.SetHeaderSize(static_cast<uint16_t>(w.header_size));
    header.SetRecordSize(static_cast<uint16_t>(w.record_size));
    pos = 0;
    WriteBytes(stream, pos, header.bytes.data(), 32);
    // A close the system reports failed (a write a network share could not
    // finish) leaves no table to open.
    if (!stream.Close()) xb::ThrowWriteError();

    NewTableResult result;
    result.header = header;
    result.has_lob_file = w.has_lob;
    // The memo version is the table's own version when any field needs a memo file.
    result.lob_version = w.has_lob ? version : xUnknown;
    result.header_size = w.header_size;
    result.record_size = w.record_size;
    return result;
  } catch (...) {
    // Any failure closes the stream before the exception goes on.
    stream.Close();
    throw;
  }
}
