// The table file: its 32-byte header, the creation of a new table file from
// field definitions, and the reading of the descriptor list of an open file.
//
// File layout (integers little-endian):
//   header, 32 bytes:
//     0 version byte   1 year - 1900   2 month   3 day   4 record count (u32)
//     8 header size (u16)   10 record size, deleted flag included (u16)
//     12 zero (16)   28 table flag (HasGotIndex 1, HasGotMemo 2, ItIsDatabase 4)
//     29 zero (3)
//   xBaseV / xBaseVII: 36 zero bytes
//   one descriptor per field (field_defs.h); the fields of an 'E' nested data
//     set follow its descriptor and end with a descriptor-sized block whose
//     first byte is 0x0D
//   0x0D, then 0x1A; Visual FoxPro: 263 zero bytes
//   records, from the header size on: byte 0 the deleted flag (' ' or '*'),
//     then the fields in descriptor order.
// The header size counts everything before the records. Files written
// elsewhere may end the header with 0x0D alone; the header size decides.
//
// Version bytes written at creation (no memo field / with one):
//   xUnknown, xClipper, xBaseIII 03/83   xBaseIV 03/8B   xBaseV, xBaseVII 04/8C
//   xFoxPro 03/F5   xVisualFoxPro 30/30 (+ HasGotMemo in the table flag)
// Version bytes accepted on open -> DbfVersion, LobVersion:
//   03 BaseIII,-  04 BaseVII,-  07 Clipper,-  30/31 VisualFoxPro (LobVersion
//   VisualFoxPro when HasGotMemo)  7B BaseIV  83 BaseIII  8B BaseIV  8C BaseVII
//   8E BaseIV  F5 FoxPro (LobVersion = DbfVersion for the memo versions)
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tables/format/field_defs.h"
#include "tables/format/proxy_stream.h"

// The 32 header bytes with typed access.
struct DbfHeader {
  std::array<uint8_t, 32> bytes{};

  uint8_t Version() const { return bytes[0]; }
  uint32_t RecordCount() const;
  void SetRecordCount(uint32_t count);
  uint16_t HeaderSize() const;
  void SetHeaderSize(uint16_t size);
  uint16_t RecordSize() const;
  void SetRecordSize(uint16_t size);
  uint8_t TableFlag() const { return bytes[28]; }
};

// What the header of an opened file says, after it was checked.
struct DbfFileInfo {
  DbfHeader header;
  xBaseVersion dbf_version = xUnknown;
  xBaseVersion lob_version = xUnknown;  // xUnknown (0): no memo file
  uint32_t header_size = 0;
  uint32_t record_size = 0;
};

// Version byte written at creation.
uint8_t CreationVersionByte(xBaseVersion version, bool with_memo);
// DbfVersion and LobVersion of a version byte; false for a byte not accepted.
bool VersionFromByte(uint8_t version_byte, uint8_t table_flag, xBaseVersion& dbf_version,
                     xBaseVersion& lob_version);

// The text of the bad-file error: TXBSmartDBF.InternalOpen: File "<name>" is not DBF file
std::string NotDbfFileMessage(const std::string& file_name);

// Reads and checks the header of an open table stream (from offset 0): an
// accepted version byte, a record size of at least 2, a header size that
// holds the descriptor area and lies inside the file. On any failure the
// stream is closed and Exception(NotDbfFileMessage(file_name)) raised.
DbfFileInfo ReadTableHeader(TProxyStream& stream, const std::string& file_name);

// Reads the descriptor list of an open table into `defs` (the steps of
// TXBSmartDBF.HiddenInitFieldDefs, for the table component to copy into the
// data set's field definitions): clears `defs`, gives it info.dbf_version,
// resets AutoIncPresent and the null-flags members, and adds one definition
// per descriptor with its name (trimmed, upper case), letter, extend_type,
// flags, Offset, OffsetHD, len/dec, DataType, DataSize, Precision and
// RecordWidth. Nested lists of 'E' data-set fields go into the field's
// DBFFieldDefs. With `oem` the names are translated from the OEM code page.
//
// Raises the version-rule messages of the field types
// ("TXBSmartDBF.HiddenInitFieldDefs: DBF Version must be ...") and, after
// closing the stream, the bad-file error when a descriptor leaves the header
// or the file, a field leaves the record, nesting is deeper than 8 levels or
// no field is found.
void ReadFieldDescriptors(TProxyStream& stream, const DbfFileInfo& info, TXBDBFFieldDefs& defs,
                          bool oem, const std::string& file_name);

// Fills a definition's data-set type, size, precision, record width and
// len/dec from its descriptor bytes (the type tables); raises the version
// rules. Used by ReadFieldDescriptors; public for the table component's
// nested tables.
void ApplyReadTypeTable(TXBDBFFieldDef& def, xBaseVersion version, xBaseVersion lob_version,
                        TXBDBFFieldDefs& target);

// What creation wrote.
struct NewTableResult {
  DbfHeader header;                     // the final 32 header bytes
  bool has_lob_file = false;            // a field needs the memo file
  xBaseVersion lob_version = xUnknown;  // DbfVersion when a field needs it
  uint32_t header_size = 0;
  uint32_t record_size = 0;
};

// Writes a new, empty table file (the first eight steps of
// TXBSmartDBF.CreateTable): the caller has given `stream` its file name,
// access mode, storage type and outer stream; this creates it (raising
// "TXBSmartDBF.CreateTable: Create error" when it does not open), writes the
// header with today's date, the descriptors of `defs` (for xVisualFoxPro a
// "_NULLFLAGS" definition is appended to `defs` when a field can store null),
// the end bytes, writes the final header and closes the stream. The memo file
// and the index files are the caller's.
//
// Raises "TXBSmartDBF.CreateTable: You should define one field at least to
// create table!" for no fields, the version-rule messages of CreateTable,
// "Field_type incarect!" / "Extend_type incarect!", and
// "TXBSmartDBF.CreateTable: Record size or header size too large" when the
// sizes do not fit their 16-bit header fields. On a failure the stream is
// closed; what was written so far stays.
NewTableResult WriteNewTableFile(TProxyStream& stream, TXBDBFFieldDefs& defs, xBaseVersion version,
                                 uint8_t fox_table_flag, bool oem);
