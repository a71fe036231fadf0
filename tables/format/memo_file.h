// The memo file of a table and the memory stream of one memo value.
//
// A memo field's record bytes hold only a reference; the value lies in the
// memo file beside the table file (the table file name with ".dbt" or ".fpt").
// MemoFile creates, opens, reads and writes that file in its three layouts,
// allocates and frees its blocks and copies values into a new file for pack.
// The table component (TXBSmartDBF) owns one MemoFile and wraps it; each of
// its memo operations is one call here:
//
//   TXBSmartDBF operation        MemoFile
//   CreateLobStream              (constructor: the memo TProxyStream exists
//                                with the MemoFile), Configure
//   FreeLobStream                FreeStream
//   CreateLobFile                CreateLobFile
//   OpenLobFile                  OpenLobFile
//   CloseLobFile                 CloseLobFile
//   WriteLobHeader               WriteLobHeader
//   PackLobHandlerCreate         PackLobHandlerCreate
//   PackLobHandlerOpen           PackLobHandlerOpen
//   PackLobHandlerClose          PackLobHandlerClose
//   PackLobHandlerFree           PackLobHandlerFree
//   PackLobTargetStream          PackLobTargetStream
//   PackLobSourceStream          PackLobSourceStream
//   ReadNestedStream             ReadNestedStream
//   SaveLobStream                SaveLobStream (+ FreeBlocks after the record
//                                is written)
//   SaveNestedTable              SaveNestedTable
//   CreateBlobStream             CreateBlobStream
//   LobBlockSize (property)      GetLobBlockSize / SetLobBlockSize
//
// A changed value is written by an explicit step of the post: the table calls
// SaveLobStream for each modified TXBDBTStream, writes the record with the new
// references and then calls FreeBlocks with what the saves returned (dBase IV
// frees old blocks only once the new value is posted). A save that cannot
// lock or write the memo file raises, so the post fails.
//
// File layouts (all offsets from the start of the file):
//
// dBase III (".dbt", version byte 0x83), block size 512:
//   header     512 bytes: 0 u32 LE next free block (1 in a new file),
//              16 the byte 03, else zero. Files of older versions of this
//              program begin with the 12 bytes "This is Lob!" instead; they
//              read the same, and their first write sets bytes 0-3.
//   'M' value  at block x 512: the bytes, then 1A 1A; no length, never
//              encrypted (read up to the first 0x1A; a damaged file without
//              one reads up to its end)
//   'E' value  at block x 512 (or at a byte offset for the _NB kinds): u32 LE
//              length, then the bytes, encrypted as a whole (Context = offset)
//   Blocks are never reused: a value always goes to the first block past the
//   end of the file (the _NB kinds: to the end itself), and after every write
//   bytes 0-3 name the first block past the new end, so that other dBase III
//   programs append behind it.
//
// dBase IV (".dbt", version bytes 0x8B, 0x8C), header 512 bytes:
//   0  u32 LE first free block      20  u16 LE block size      else zero
//   value at block x size: FF FF 08 00, u32 LE total length (data + 8), then
//   the data, encrypted (Context = block x size)
//   free run: its first block holds u32 next free block, u32 run length in
//   blocks; the chain starts in the header and ends at a block at or beyond
//   the end of the file, where the file grows. Allocation is first fit.
//
// FoxPro (".fpt", version 0xF5; 0x30/0x31 in Visual FoxPro), header 512 bytes,
// numbers big-endian:
//   0  u32 next free block          4  u32 block size (low 16 bits)
//   value at block x size: u32 block type (1 text, 0 binary), u32 length, the
//   data, encrypted (Context = block x size). Blocks are never freed.
//
// A new dBase IV or FoxPro file points its first free block right after the
// 512-byte header (block 1 for block size 512).
//
// Everything read from the file is checked before use: references, block
// sizes, lengths and free-list links outside the file or the rules above raise
// "TXBSmartDBF: Lob stream read block error!" (a value) or
// "TXBSmartDBF: Lob free block list error!" (the dBase IV free list).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tables/format/field_defs.h"
#include "tables/format/proxy_stream.h"

class TXBDBFCrypt;
class TXBSmartDBF;
class TField;

namespace xb {

// Memo layout of reading and writing, chosen by the table's LobVersion:
// xBaseIV, xBaseV, xBaseVII the dBase IV layout, xFoxPro and xVisualFoxPro
// the FoxPro layout, anything else dBase III.
enum class MemoLayout { kDBase3, kDBase4, kFoxPro };
MemoLayout MemoLayoutOf(xBaseVersion lob_version);

// What the memo layer needs to know of a field.
struct MemoField {
  char field_type = 'M';                   // 'M', 'B', 'G', 'P' or 'E'
  TXBDBFType extend_type = dbftUndefined;  // the extended type of 'E'
  bool binary_column = false;              // field flag BinaryColumn (Visual FoxPro 'M')
};

// How the table takes and releases the memo file lock (LockLob / UnlockLob
// with the table's LobLockProtocol and retries).
class MemoLocker {
 public:
  virtual ~MemoLocker() = default;
  virtual bool LockLob(TProxyStream& stream) = 0;
  virtual bool UnlockLob(TProxyStream& stream) = 0;
};

}  // namespace xb

// The memory stream of one memo value. Writing to it or setting its size sets
// the modified flag. The stream itself never writes to the memo file: the
// table saves modified streams during the post. When a modified stream is
// destroyed first, OnRelease (if set) is called so that the table can keep
// the bytes for its post.
class TXBDBTStream : public xb::MemoryStream {
 public:
  TXBDBTStream(TXBSmartDBF* table, TField* field) : table_(table), field_(field) {}
  ~TXBDBTStream() override;

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;

  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  TXBSmartDBF* Table() const { return table_; }
  TField* Field() const { return field_; }

  std::function<void(TXBDBTStream&)> OnRelease;

 private:
  TXBSmartDBF* table_;
  TField* field_;
  bool modified_ = false;
};

namespace xb {

class MemoFile {
 public:
  MemoFile();
  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  // --- Settings the table hands down --------------------------------------
  // The memo stream takes the table's storage type, access mode value and
  // outer stream.
  void Configure(TProxyStreamType type, uint32_t access_mode, xb::Stream* outer);
  // The table file name; the memo file name is derived from it.
  void SetTableFileName(const std::string& name) { table_file_name_ = name; }
  // LobVersion: the memo format (xUnknown: none).
  void SetLobVersion(xBaseVersion lob_version) { lob_version_ = lob_version; }
  xBaseVersion GetLobVersion() const { return lob_version_; }
  void SetCrypt(TXBDBFCrypt* crypt) { crypt_ = crypt; }
  void SetLocker(MemoLocker* locker) { locker_ = locker; }
  // Text translation of the table's OEM property (empty when OEM is off).
  std::function<void(char* data, size_t size, bool to_oem)> Translate;

  // Rounded down to a multiple of 128 (1000 -> 896, 100 -> 0).
  void SetLobBlockSize(int value) { block_size_ = (value / 128) * 128; }
  int GetLobBlockSize() const { return block_size_; }

  // --- File operations ------------------------------------------------------
  // The memo file name for a version byte ("" when the version has none).
  std::string LobFileName(uint8_t version) const;
  // Gives the memo stream the storage settings; with has_memo creates the file
  // for the version byte, writes its header and closes it.
  void CreateLobFile(uint8_t version, bool has_memo);
  // Opens the memo file of the version byte when it exists and takes its
  // block size. A missing file leaves the memo closed; a header with a block
  // size below 32 raises.
  void OpenLobFile(uint8_t version);
  // Closes the memo file when open; false, with errno set, when the system
  // reported its close failed (closed all the same).
  bool CloseLobFile();
  // Frees the memo stream (closing it); a later call needs Configure again.
  void FreeStream();
  // Writes the header of the version byte at offset 0 of `stream`; answers
  // its length (0 for a version byte without a memo header).
  uint32_t WriteLobHeader(uint8_t version, TProxyStream& stream);
  // Empties the open memo file: the header of the version byte is written
  // over the old one first, and only then does the file end after it. A
  // failure or a kill between the two leaves a file that still begins with a
  // header (the old values past it are referred to by no record); the file
  // never stands without one.
  void EmptyLobFile(uint8_t version);
  bool IsOpen() const { return stream_ && stream_->IsOpen(); }
  TProxyStream* Stream() const { return stream_.get(); }

  // --- Values ------------------------------------------------------------------
  // The value a field's reference bytes (10 characters, or 4 bytes in Visual
  // FoxPro and for the _NB kinds) point to. Empty when the reference is blank,
  // not a number, or the memo file is closed. Raises "TXBSmartDBF: Lob stream
  // create error!" for a field kind without a place in the layout.
  std::vector<char> ReadValue(const MemoField& field, std::span<const uint8_t> ref);
  // The stream of CreateBlobStream: the value read (position 0, not modified),
  // or with write_only an empty stream already marked modified.
  std::unique_ptr<TXBDBTStream> CreateBlobStream(TXBSmartDBF* table, TField* field,
                                                 const MemoField& kind,
                                                 std::span<const uint8_t> ref, bool write_only);
  // Writes `data` as the field's new value under the memo lock and stores the
  // new reference in `ref` (blank for empty data, which writes nothing).
  // Answers the dBase IV blocks that held the old value: free them with
  // FreeBlocks once the record with the new reference is written. Raises when
  // the memo file is closed, the lock is not obtained, a write fails or the
  // field kind has no place ("TXBSmartDBF: Lob stream save error!").
  std::vector<uint32_t> SaveLobStream(const MemoField& field, std::span<uint8_t> ref,
                                      std::span<const char> data);
  // Returns dBase IV blocks to the free list (under the memo lock). Each must
  // still hold a value's block header; anything else raises and frees nothing
  // further.
  void FreeBlocks(const std::vector<uint32_t>& blocks);

  // Nested tables: loads the value of a dBase table field into `dest`;
  // false (dest untouched) when the field has no value or the memo is closed,
  // and the caller then creates a new empty nested table.
  bool ReadNestedStream(const MemoField& field, std::span<const uint8_t> ref, xb::Stream& dest);
  // Saves a nested table over its old place when it fits there (elsewhere
  // when it has grown, so no neighbouring value is overwritten).
  std::vector<uint32_t> SaveNestedTable(const MemoField& field, std::span<uint8_t> ref,
                                        std::span<const char> data);

  // --- Pack ----------------------------------------------------------------------
  void PackLobHandlerCreate();
  // Creates the temporary memo file `tmp_name` and writes the header of the
  // table's version byte; from now on saves go to it.
  void PackLobHandlerOpen(const std::string& tmp_name);
  // Closes both streams and puts the temporary file in the memo file's place
  // (a rename over it for file storage; a copy into the stream otherwise),
  // then opens the memo file again.
  void PackLobHandlerClose(const std::string& memo_name, const std::string& tmp_name);
  // Frees the temporary stream; a temporary file not yet put in place is deleted.
  void PackLobHandlerFree();
  TProxyStream* PackLobTargetStream() const { return pack_stream_.get(); }
  TProxyStream* PackLobSourceStream() const { return stream_.get(); }
  bool Packing() const { return packing_; }
  // Pack step for one value: reads it from the memo file and saves it into the
  // temporary file, updating `ref`. A nested table's image takes the values
  // its records refer to along (the references inside it are rewritten).
  void PackCopyValue(const MemoField& field, std::span<uint8_t> ref);

 private:
  struct Kind;
  struct Place;
  Kind KindOf(const MemoField& field) const;
  bool ReferencedOffset(const Kind& kind, std::span<const uint8_t> ref, uint64_t* offset,
                        uint32_t* block_size);
  uint32_t ReadHeaderBlockSize(TProxyStream& s, MemoLayout layout);
  std::vector<char> ReadAt(const Kind& kind, uint64_t offset, uint32_t block_size);
  std::vector<uint32_t> Save(const MemoField& field, std::span<uint8_t> ref,
                             std::span<const char> data);
  void WriteValue(TProxyStream& s, const Kind& kind, uint64_t place, std::vector<char>& bytes);
  Place ChoosePlace(TProxyStream& s, const Kind& kind, std::span<const uint8_t> ref, uint64_t size);
  uint64_t AllocateDBase4(TProxyStream& s, uint32_t block_size, uint64_t blocks, uint64_t stored);
  void SetDBase3NextFree(TProxyStream& s);
  uint64_t AllocateFoxPro(TProxyStream& s, uint32_t block_size, uint64_t blocks, uint64_t stored);
  static uint64_t StoredSize(const Kind& kind, uint64_t size);
  static bool FitsBelowEnd(uint64_t offset, uint64_t stored);
  void FreeDBase4(TProxyStream& s, uint32_t block);
  void PackCopy(const MemoField& field, std::span<uint8_t> ref, int depth);
  bool CryptActive() const;

  std::unique_ptr<TProxyStream> stream_;
  std::unique_ptr<TProxyStream> pack_stream_;
  bool pack_placed_ = false;
  // Values copied by this pack from inside nested images: old reference and
  // kind -> the new reference bytes (empty while the value is being copied).
  using PackKey = std::tuple<uint64_t, char, int>;
  std::map<PackKey, std::vector<uint8_t>> pack_copied_;
  TProxyStreamType type_ = pstFile;
  uint32_t access_mode_ = 0x10;
  xb::Stream* outer_ = nullptr;
  std::string table_file_name_;
  xBaseVersion lob_version_ = xUnknown;
  uint8_t version_ = 0;
  int block_size_ = 512;
  bool reuse_ = false;
  bool packing_ = false;
  TXBDBFCrypt* crypt_ = nullptr;
  MemoLocker* locker_ = nullptr;
};

}  // namespace xb
