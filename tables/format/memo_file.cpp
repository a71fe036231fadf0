// Memo files in their three layouts (see memo_file.h for the byte formats).
#include "tables/format/memo_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/sys/byte_order.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/nested_image.h"

namespace xb {
namespace {

using xb::LoadBE32;
using xb::LoadLE16;
using xb::LoadLE32;
using xb::StoreBE32;
using xb::StoreLE16;
using xb::StoreLE32;

constexpr uint32_t kDBase3BlockSize = 512;
constexpr uint8_t kDBase3Version = 0x03;  // header byte 16 of a dBase III memo file
constexpr char kDBase3Terminator[2] = {0x1A, 0x1A};
constexpr uint32_t kHeaderSize = 512;            // dBase IV and FoxPro headers
constexpr uint32_t kMinBlockSize = 32;           // keeps values clear of header fields
constexpr uint32_t kMaxValueSize = 0x7FFFFFF0u;  // a value's length is one word
constexpr uint8_t kDBase4BlockMark[4] = {0xFF, 0xFF, 0x08, 0x00};
// New values lie wholly within the first 4 GiB of the file, where 32-bit
// offsets (and the cipher's 32-bit context) reach them.
constexpr uint64_t kValuesEnd = uint64_t(1) << 32;

const char kReadBlockError[] = "TXBSmartDBF: Lob stream read block error!";
const char kCreateError[] = "TXBSmartDBF: Lob stream create error!";
const char kSaveError[] = "TXBSmartDBF: Lob stream save error!";
const char kNestedError[] = "TXBSmartDBF: Nested stream create error!";
const char kFreeListError[] = "TXBSmartDBF: Lob free block list error!";

[[noreturn]] void Fail(const char* text) { throw Exception(text); }

// Up to `count` bytes at `offset`; the bytes read (0 at the end or on an error).
int64_t ReadAtMost(TProxyStream& s, uint64_t offset, void* data, size_t count) {
  return xb::ReadAt(s, static_cast<int64_t>(offset), data, static_cast<int64_t>(count));
}

bool ReadExact(TProxyStream& s, uint64_t offset, void* data, size_t count) {
  return ReadAtMost(s, offset, data, count) == static_cast<int64_t>(count);
}

uint64_t FileSize(TProxyStream& s) {
  const int64_t size = s.GetSize();
  if (size < 0) Fail(kReadBlockError);
  return static_cast<uint64_t>(size);
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

bool IsDBase4Version(uint8_t v) { return v == 0x8B || v == 0x8C; }
bool IsFoxVersion(uint8_t v, xBaseVersion lob_version) {
  return v == 0xF5 || ((v == 0x30 || v == 0x31) && lob_version == xVisualFoxPro);
}

// The memo file name: the table file name with its extension replaced.
std::string ChangeExt(const std::string& name, const std::string& ext) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// Holds the memo file lock for one save or free; a lock not obtained raises.
class LobLock {
 public:
  LobLock(MemoLocker* locker, TProxyStream& stream, const char* operation)
      : locker_(locker), stream_(stream) {
    if (locker_ && !locker_->LockLob(stream_))
      throw Exception(std::string("TXBSmartDBF.") + operation + ": Can not lock Lob file.");
  }
  ~LobLock() {
    if (locker_) locker_->UnlockLob(stream_);
  }
  LobLock(const LobLock&) = delete;
  LobLock& operator=(const LobLock&) = delete;

 private:
  MemoLocker* locker_;
  TProxyStream& stream_;
};

enum class RefForm { kText10, kInt32, kInt32Marked };

}  // namespace

MemoLayout MemoLayoutOf(xBaseVersion lob_version) {
  switch (lob_version) {
    case xBaseIV:
    case xBaseV:
    case xBaseVII:
      return MemoLayout::kDBase4;
    case xFoxPro:
    case xVisualFoxPro:
      return MemoLayout::kFoxPro;
    default:
      return MemoLayout::kDBase3;
  }
}

// How one field kind is kept in the table's layout.
struct MemoFile::Kind {
  bool valid = false;
  bool text = false;
  bool plain_m = false;    // dBase III 'M': ends at 0x1A, no length, no cipher
  bool by_offset = false;  // dBase III _NB kinds: the reference is a byte offset
  bool nested = false;
  RefForm ref = RefForm::kText10;
  MemoLayout layout = MemoLayout::kDBase3;
  uint32_t fox_type = 0;  // FoxPro block type written
  size_t RefWidth() const { return ref == RefForm::kText10 ? 10 : 4; }
};

// Where a value is written and what its field then refers to.
struct MemoFile::Place {
  uint64_t offset = 0;
  uint64_t ref_value = 0;         // block number, or byte offset (by_offset)
  std::vector<uint32_t> to_free;  // dBase IV blocks of the old value
};

MemoFile::Kind MemoFile::KindOf(const MemoField& f) const {
  Kind k;
  k.layout = MemoLayoutOf(lob_version_);
  const bool vfp = lob_version_ == xVisualFoxPro;
  const RefForm plain_ref = vfp ? RefForm::kInt32 : RefForm::kText10;
  // Which kinds the file holds at all is the table's one rule.
  k.valid = LivesInMemoFile(f.field_type, f.extend_type, lob_version_);
  switch (f.field_type) {
    case 'M':
      k.text = !(vfp && f.binary_column);
      k.plain_m = k.layout == MemoLayout::kDBase3;
      k.ref = plain_ref;
      break;
    case 'B':
      break;
    case 'G':
    case 'P':
      k.ref = plain_ref;
      break;
    case 'E': {
      const ExtendedTypeInfo& info = ExtendedTypeOf(f.extend_type);
      if (info.storage == ExtendedStorage::kMemo) {
        k.ref = plain_ref;
      } else if (info.storage == ExtendedStorage::kMemoMarked) {
        k.ref = RefForm::kInt32Marked;
        k.by_offset = k.layout == MemoLayout::kDBase3;
      }
      k.text = k.valid && info.text;
      k.nested = info.nested;
      break;
    }
    default:
      break;
  }
  k.fox_type = k.text ? 1 : 0;
  return k;
}

// ---------------------------------------------------------------------------
// References in the record.

namespace {

enum class Ref { kNone, kValue, kDamaged };

// The value a reference holds: none when it is blank, zero or not a number;
// a negative number is a damaged reference.
Ref ParseRefOf(RefForm form, std::span<const uint8_t> ref, uint64_t* value) {
  if (form != RefForm::kText10) {
    if (ref.size() < 4) return Ref::kNone;
    uint32_t v = LoadLE32(ref.data());
    if (form == RefForm::kInt32Marked) {
      if (!(v & 0x80000000u)) return Ref::kNone;
      v &= 0x7FFFFFFFu;
    }
    *value = v;
    return v != 0 ? Ref::kValue : Ref::kNone;
  }
  if (ref.size() < 10) return Ref::kNone;
  size_t i = 0;
  while (i < 10 && ref[i] == ' ') ++i;
  bool negative = false;
  if (i < 10 && (ref[i] == '-' || ref[i] == '+')) negative = ref[i++] == '-';
  size_t digits = 0;
  uint64_t v = 0;
  for (; i < 10 && ref[i] >= '0' && ref[i] <= '9'; ++i, ++digits) v = v * 10 + (ref[i] - '0');
  while (i < 10 && ref[i] == ' ') ++i;
  if (digits == 0 || i != 10) return Ref::kNone;
  if (negative && v != 0) return Ref::kDamaged;
  *value = v;
  return v != 0 ? Ref::kValue : Ref::kNone;
}

// For reading: a damaged reference raises.
bool ParseRef(RefForm form, std::span<const uint8_t> ref, uint64_t* value) {
  const Ref r = ParseRefOf(form, ref, value);
  if (r == Ref::kDamaged) Fail(kReadBlockError);
  return r == Ref::kValue;
}

// The largest value a reference of the form holds.
uint64_t RefLimit(RefForm form) {
  switch (form) {
    case RefForm::kText10:
      return 9999999999ull;
    case RefForm::kInt32:
      return 0xFFFFFFFFull;
    case RefForm::kInt32Marked:
      break;
  }
  return 0x7FFFFFFFull;
}

void StoreRef(RefForm form, std::span<uint8_t> ref, uint64_t value) {
  if (value > RefLimit(form)) Fail(kSaveError);
  if (form == RefForm::kText10) {
    char text[16];
    std::snprintf(text, sizeof text, "%10llu", static_cast<unsigned long long>(value));
    std::memcpy(ref.data(), text, 10);
    return;
  }
  uint32_t v = static_cast<uint32_t>(value);
  if (form == RefForm::kInt32Marked) v |= 0x80000000u;
  StoreLE32(ref.data(), v);
}

void BlankRef(RefForm form, std::span<uint8_t> ref) {
  if (form == RefForm::kText10)
    std::memset(ref.data(), ' ', 10);
  else
    std::memset(ref.data(), 0, 4);
}

}  // namespace

}  // namespace xb

// ---------------------------------------------------------------------------
// The memory stream of a value.

TXBDBTStream::~TXBDBTStream() {
  if (!modified_ || !OnRelease) return;
  try {
    OnRelease(*this);
  } catch (...) {
  }
}

int64_t TXBDBTStream::Write(const void* buffer, int64_t count) {
  modified_ = true;
  return MemoryStream::Write(buffer, count);
}

void TXBDBTStream::SetSize(int64_t size) {
  modified_ = true;
  MemoryStream::SetSize(size);
}

namespace xb {

// ---------------------------------------------------------------------------
// The file.

MemoFile::MemoFile() : stream_(std::make_unique<TProxyStream>()) {}

MemoFile::~MemoFile() {
  try {
    PackLobHandlerFree();
  } catch (...) {
  }
}

void MemoFile::Configure(TProxyStreamType type, uint32_t access_mode, xb::Stream* outer) {
  type_ = type;
  access_mode_ = access_mode;
  outer_ = outer;
  if (!stream_) stream_ = std::make_unique<TProxyStream>();
  stream_->SetProxyStreamType(type);
  stream_->AccessMode().SetAccessMode(access_mode);
  stream_->SetOuterStream(outer);
}

void MemoFile::FreeStream() { stream_.reset(); }

bool MemoFile::CryptActive() const { return crypt_ && crypt_->GetActive(); }

std::string MemoFile::LobFileName(uint8_t version) const {
  if (version == 0x83 || IsDBase4Version(version)) return ChangeExt(table_file_name_, ".dbt");
  if (IsFoxVersion(version, lob_version_)) return ChangeExt(table_file_name_, ".fpt");
  return "";
}

void MemoFile::CreateLobFile(uint8_t version, bool has_memo) {
  Configure(type_, access_mode_, outer_);
  if (!has_memo) return;
  std::string name;
  if (version == 0x30 || version == 0x31 || version == 0xF5) {
    if (!IsFoxVersion(version, lob_version_)) return;
    name = ChangeExt(table_file_name_, ".fpt");
  } else {
    name = ChangeExt(table_file_name_, ".dbt");
  }
  stream_->SetFileName(name);
  errno = 0;
  if (stream_->CreateProxyStream() < 0)
    throw EFCreateError("Cannot create file \"" + name + "\". " + LastErrorText());
  try {
    WriteLobHeader(version, *stream_);
  } catch (...) {
    stream_->Close();
    throw;
  }
  if (!stream_->Close()) ThrowWriteError();
  version_ = version;
}

uint32_t MemoFile::WriteLobHeader(uint8_t version, TProxyStream& stream) {
  const bool dbase4 = IsDBase4Version(version);
  const bool fox = IsFoxVersion(version, lob_version_);
  if (version == 0x83) {
    uint8_t header[kHeaderSize] = {};
    StoreLE32(header, 1);  // the first value goes right after the header
    header[16] = kDBase3Version;
    WriteAt(stream, 0, header, sizeof header);
    return sizeof header;
  }
  if (!dbase4 && !fox) return 0;
  const uint32_t bs = static_cast<uint32_t>(std::max(block_size_, 0));
  if (bs < kMinBlockSize || bs > 0xFFFF)
    throw Exception("TXBSmartDBF.WriteLobHeader: Invalid Lob block size " +
                    std::to_string(block_size_) + "!");
  // The first value goes right after the 512-byte header.
  const uint32_t first_free = static_cast<uint32_t>(CeilDiv(kHeaderSize, bs));
  uint8_t header[kHeaderSize] = {};
  if (dbase4) {
    StoreLE32(header, first_free);
    StoreLE16(header + 20, static_cast<uint16_t>(bs));
  } else {
    StoreBE32(header, first_free);
    StoreBE32(header + 4, bs);
  }
  WriteAt(stream, 0, header, sizeof header);
  return sizeof header;
}

void MemoFile::EmptyLobFile(uint8_t version) {
  if (!IsOpen()) return;
  const int64_t length = WriteLobHeader(version, *stream_);
  errno = 0;
  if (stream_->Seek(length, 0) != length || !stream_->SetEndOfFile()) ThrowWriteError();
}

// The block size a dBase IV or FoxPro header gives (512 for dBase III).
uint32_t MemoFile::ReadHeaderBlockSize(TProxyStream& s, MemoLayout layout) {
  if (layout == MemoLayout::kDBase3) return kDBase3BlockSize;
  uint8_t h[22];
  uint32_t bs = 0;
  if (layout == MemoLayout::kDBase4) {
    if (ReadExact(s, 0, h, 22)) bs = LoadLE16(h + 20);
  } else if (ReadExact(s, 0, h, 8)) {
    bs = LoadBE32(h + 4) & 0xFFFF;
  }
  if (bs < kMinBlockSize) Fail(kReadBlockError);
  return bs;
}

void MemoFile::OpenLobFile(uint8_t version) {
  const std::string name = LobFileName(version);
  if (name.empty()) return;
  Configure(type_, access_mode_, outer_);
  CloseLobFile();
  stream_->SetFileName(name);
  if (stream_->Open() < 0 || !stream_->IsOpen()) return;
  version_ = version;
  if (version == 0x83) {
    block_size_ = kDBase3BlockSize;
    return;
  }
  const MemoLayout layout = IsDBase4Version(version) ? MemoLayout::kDBase4 : MemoLayout::kFoxPro;
  try {
    block_size_ = static_cast<int>(ReadHeaderBlockSize(*stream_, layout));
  } catch (const Exception&) {
    stream_->Close();
    throw Exception("TXBSmartDBF.OpenLobFile: \"" + name +
                    "\" is not Lob file (its block size is invalid)!");
  }
}

bool MemoFile::CloseLobFile() { return !stream_ || !stream_->IsOpen() || stream_->Close(); }

// ---------------------------------------------------------------------------
// Reading.

// The offset a reference points to; false when the field has no value.
bool MemoFile::ReferencedOffset(const Kind& kind, std::span<const uint8_t> ref, uint64_t* offset,
                                uint32_t* block_size) {
  uint64_t value = 0;
  if (!ParseRef(kind.ref, ref, &value)) return false;
  *block_size = ReadHeaderBlockSize(*stream_, kind.layout);
  *offset = kind.by_offset ? value : value * *block_size;
  return true;
}

std::vector<char> MemoFile::ReadAt(const Kind& kind, uint64_t offset, uint32_t block_size) {
  TProxyStream& s = *stream_;
  const uint64_t size = FileSize(s);
  std::vector<char> data;
  const uint64_t min_offset = kind.by_offset ? 12 : block_size;
  if (offset < min_offset || offset >= size) Fail(kReadBlockError);
  uint64_t start = offset;
  uint64_t length = 0;
  if (kind.plain_m) {
    // 512-byte chunks up to the first 0x1A, or up to the end of the file.
    char chunk[kDBase3BlockSize];
    for (uint64_t pos = offset; pos < size;) {
      const int64_t n = ReadAtMost(s, pos, chunk, sizeof chunk);
      if (n <= 0) Fail(kReadBlockError);
      const char* end = static_cast<const char*>(std::memchr(chunk, 0x1A, size_t(n)));
      const char* stop = end ? end : chunk + n;
      data.insert(data.end(), static_cast<const char*>(chunk), stop);
      if (end) break;
      pos += uint64_t(n);
    }
  } else {
    uint8_t head[8];
    const size_t head_size = kind.layout == MemoLayout::kDBase3 ? 4 : 8;
    if (offset + head_size > size || !ReadExact(s, offset, head, head_size)) Fail(kReadBlockError);
    if (kind.layout == MemoLayout::kDBase3) {
      length = LoadLE32(head);
    } else if (kind.layout == MemoLayout::kDBase4) {
      if (std::memcmp(head, kDBase4BlockMark, 4) != 0 || LoadLE32(head + 4) < 8)
        Fail(kReadBlockError);
      length = LoadLE32(head + 4) - 8;
    } else {
      if (LoadBE32(head) > 1) Fail(kReadBlockError);
      length = LoadBE32(head + 4);
    }
    start = offset + head_size;
    if (length > kMaxValueSize || start + length > size) Fail(kReadBlockError);
    data.resize(length);
    if (length && !ReadExact(s, start, data.data(), length)) Fail(kReadBlockError);
    if (CryptActive())
      crypt_->Decrypt(static_cast<uint32_t>(offset), data.data(), static_cast<int32_t>(length));
  }
  if (kind.text && Translate && !data.empty()) Translate(data.data(), data.size(), false);
  return data;
}

std::vector<char> MemoFile::ReadValue(const MemoField& field, std::span<const uint8_t> ref) {
  const Kind kind = KindOf(field);
  if (!IsOpen()) return {};
  uint64_t offset = 0;
  uint32_t block_size = 0;
  if (!ReferencedOffset(kind, ref, &offset, &block_size)) return {};
  if (!kind.valid) Fail(kCreateError);
  return ReadAt(kind, offset, block_size);
}

std::unique_ptr<TXBDBTStream> MemoFile::CreateBlobStream(TXBSmartDBF* table, TField* field,
                                                         const MemoField& kind,
                                                         std::span<const uint8_t> ref,
                                                         bool write_only) {
  auto stream = std::make_unique<TXBDBTStream>(table, field);
  if (write_only) {
    stream->SetModified(true);
    return stream;
  }
  std::vector<char> value = ReadValue(kind, ref);
  stream->Bytes().assign(value.begin(), value.end());
  stream->Seek(0, 0);
  stream->SetModified(false);
  return stream;
}

bool MemoFile::ReadNestedStream(const MemoField& field, std::span<const uint8_t> ref,
                                xb::Stream& dest) {
  const Kind kind = KindOf(field);
  if (!kind.nested) Fail(kNestedError);
  if (!IsOpen()) return false;
  uint64_t offset = 0;
  uint32_t block_size = 0;
  if (!ReferencedOffset(kind, ref, &offset, &block_size)) return false;
  std::vector<char> value = ReadAt(kind, offset, block_size);
  dest.SetSize(0);
  dest.Seek(0, 0);
  if (!value.empty() && dest.Write(value.data(), int64_t(value.size())) != int64_t(value.size()))
    ThrowWriteError();
  dest.Seek(0, 0);
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

std::vector<uint32_t> MemoFile::SaveLobStream(const MemoField& field, std::span<uint8_t> ref,
                                              std::span<const char> data) {
  return Save(field, ref, data);
}

std::vector<uint32_t> MemoFile::SaveNestedTable(const MemoField& field, std::span<uint8_t> ref,
                                                std::span<const char> data) {
  struct Reuse {
    bool& flag;
    explicit Reuse(bool& f) : flag(f) { flag = true; }
    ~Reuse() { flag = false; }
  } reuse(reuse_);
  return Save(field, ref, data);
}

std::vector<uint32_t> MemoFile::Save(const MemoField& field, std::span<uint8_t> ref,
                                     std::span<const char> data) {
  TProxyStream* target = packing_ ? pack_stream_.get() : stream_.get();
  if (!target || !target->IsOpen())
    throw Exception("TXBSmartDBF.SaveLobStream: Lob file is not open!");
  const Kind kind = KindOf(field);
  if (!kind.valid || ref.size() < kind.RefWidth()) Fail(kSaveError);
  if (data.empty()) {
    BlankRef(kind.ref, ref);
    return {};
  }
  if (data.size() > kMaxValueSize) Fail(kSaveError);
  LobLock lock(locker_, *target, "SaveLobStream");
  std::vector<char> bytes(data.begin(), data.end());
  if (kind.text && Translate) Translate(bytes.data(), bytes.size(), true);
  Place place = ChoosePlace(*target, kind, ref, bytes.size());
  WriteValue(*target, kind, place.offset, bytes);
  if (kind.layout == MemoLayout::kDBase3) SetDBase3NextFree(*target);
  StoreRef(kind.ref, ref, place.ref_value);
  return place.to_free;
}

MemoFile::Place MemoFile::ChoosePlace(TProxyStream& s, const Kind& kind,
                                      std::span<const uint8_t> ref, uint64_t n) {
  const uint64_t file_size = FileSize(s);
  const uint32_t bs = ReadHeaderBlockSize(s, kind.layout);
  Place place;
  uint64_t old_value = 0;
  // A damaged old reference counts as no value: a new value must still save.
  const bool had_value = !packing_ && ParseRefOf(kind.ref, ref, &old_value) == Ref::kValue;
  const uint64_t old_offset = kind.by_offset ? old_value : old_value * bs;

  if (reuse_ && had_value && !kind.plain_m) {
    // A nested table goes back over its old place, but only when it fits
    // there: a grown value must not run into the next one.
    uint8_t head[8];
    const size_t head_size = kind.layout == MemoLayout::kDBase3 ? 4 : 8;
    if (old_offset >= (kind.by_offset ? 12 : bs) && old_offset + head_size <= file_size &&
        ReadExact(s, old_offset, head, head_size)) {
      bool fits = false;
      if (kind.layout == MemoLayout::kDBase3) {
        const uint64_t old_len = LoadLE32(head);
        // The last value grows in its place, but no further than 4 GiB.
        const bool last =
            old_offset + 4 + old_len >= file_size && FitsBelowEnd(old_offset, StoredSize(kind, n));
        fits = last ||
               (kind.by_offset ? n <= old_len : CeilDiv(4 + n, bs) <= CeilDiv(4 + old_len, bs));
      } else if (kind.layout == MemoLayout::kDBase4) {
        fits = std::memcmp(head, kDBase4BlockMark, 4) == 0 &&
               CeilDiv(n + 8, bs) <= CeilDiv(LoadLE32(head + 4), bs);
      } else {
        fits = LoadBE32(head) <= 1 && CeilDiv(n + 8, bs) <= CeilDiv(8 + LoadBE32(head + 4), bs);
      }
      if (fits) {
        place.offset = old_offset;
        place.ref_value = old_value;
        return place;
      }
    }
  }

  // A value the file or the reference cannot hold is refused before anything
  // is written (the allocations check before they write the header).
  const uint64_t blocks = CeilDiv(n + 8, bs);
  const uint64_t stored = StoredSize(kind, n);
  switch (kind.layout) {
    case MemoLayout::kDBase3:
      if (kind.by_offset) {
        place.offset = place.ref_value = file_size;
      } else {
        place.ref_value = CeilDiv(file_size, bs);
        place.offset = place.ref_value * bs;
      }
      break;
    case MemoLayout::kDBase4:
      if (had_value && old_value <= 0xFFFFFFFFull)
        place.to_free.push_back(static_cast<uint32_t>(old_value));
      place.ref_value = AllocateDBase4(s, bs, blocks, stored);
      place.offset = place.ref_value * bs;
      break;
    case MemoLayout::kFoxPro:
      place.ref_value = AllocateFoxPro(s, bs, blocks, stored);
      place.offset = place.ref_value * bs;
      break;
  }
  if (!FitsBelowEnd(place.offset, stored) || place.ref_value > RefLimit(kind.ref)) Fail(kSaveError);
  return place;
}

// Bytes a value takes in the file: its data and its head or end mark.
uint64_t MemoFile::StoredSize(const Kind& kind, uint64_t n) {
  if (kind.plain_m) return n + sizeof kDBase3Terminator;
  return n + (kind.layout == MemoLayout::kDBase3 ? 4 : 8);
}

bool MemoFile::FitsBelowEnd(uint64_t offset, uint64_t stored) {
  return offset <= kValuesEnd && stored <= kValuesEnd - offset;
}

void MemoFile::WriteValue(TProxyStream& s, const Kind& kind, uint64_t place,
                          std::vector<char>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::vector<char> out;
  if (kind.plain_m) {
    out = std::move(bytes);
    out.insert(out.end(), std::begin(kDBase3Terminator), std::end(kDBase3Terminator));
    WriteAt(s, place, out.data(), out.size());
    return;
  }
  if (CryptActive())
    crypt_->Encrypt(static_cast<uint32_t>(place), bytes.data(), static_cast<int32_t>(length));
  uint8_t head[8];
  size_t head_size = 8;
  switch (kind.layout) {
    case MemoLayout::kDBase3:
      StoreLE32(head, length);
      head_size = 4;
      break;
    case MemoLayout::kDBase4:
      std::memcpy(head, kDBase4BlockMark, 4);
      StoreLE32(head + 4, length + 8);
      break;
    case MemoLayout::kFoxPro:
      StoreBE32(head, kind.fox_type);
      StoreBE32(head + 4, length);
      break;
  }
  out.reserve(head_size + length);
  out.insert(out.end(), reinterpret_cast<char*>(head), reinterpret_cast<char*>(head) + head_size);
  out.insert(out.end(), bytes.begin(), bytes.end());
  WriteAt(s, place, out.data(), out.size());
}

// Other dBase III programs append at the block that bytes 0-3 name: after
// every write they name the first block past the end of the file, whatever the
// file held there before (an old header's text, another program's count).
void MemoFile::SetDBase3NextFree(TProxyStream& s) {
  const uint64_t next = CeilDiv(FileSize(s), kDBase3BlockSize);
  if (next > 0xFFFFFFFFull) Fail(kSaveError);
  uint8_t h[4];
  StoreLE32(h, static_cast<uint32_t>(next));
  WriteAt(s, 0, h, 4);
}

// First fit over the free list of runs; at the list's end the file grows.
uint64_t MemoFile::AllocateDBase4(TProxyStream& s, uint32_t bs, uint64_t n, uint64_t stored) {
  const uint64_t file_size = FileSize(s);
  const uint64_t file_blocks = CeilDiv(file_size, bs);
  uint8_t p[8];
  if (!ReadExact(s, 0, p, 8)) Fail(kFreeListError);
  uint64_t prev = 0;
  for (uint64_t steps = 0; steps <= file_blocks + 1; ++steps) {
    const uint64_t cur = LoadLE32(p);
    if (cur == 0) Fail(kFreeListError);  // a link back to the header
    if (cur * bs >= file_size) {
      if (cur + n > 0xFFFFFFFFull || !FitsBelowEnd(cur * bs, stored)) Fail(kSaveError);
      StoreLE32(p, static_cast<uint32_t>(cur + n));
      WriteAt(s, prev * bs, p, 8);
      return cur;
    }
    uint8_t c[8];
    if (!ReadExact(s, cur * bs, c, 8)) Fail(kFreeListError);
    const uint64_t run = LoadLE32(c + 4);
    if (run == 0 || cur + run > file_blocks) Fail(kFreeListError);
    if (run >= n && !FitsBelowEnd(cur * bs, stored)) Fail(kSaveError);
    if (run > n) {
      StoreLE32(c + 4, static_cast<uint32_t>(run - n));
      WriteAt(s, (cur + n) * bs, c, 8);
      StoreLE32(p, static_cast<uint32_t>(cur + n));
      WriteAt(s, prev * bs, p, 8);
      return cur;
    }
    if (run == n) {
      std::memcpy(p, c, 4);
      WriteAt(s, prev * bs, p, 8);
      return cur;
    }
    prev = cur;
    std::memcpy(p, c, 8);
  }
  Fail(kFreeListError);  // the list runs in a circle
}

// Counts forward from the header's next free block (never into the bytes the
// file already holds).
uint64_t MemoFile::AllocateFoxPro(TProxyStream& s, uint32_t bs, uint64_t n, uint64_t stored) {
  uint8_t h[4];
  if (!ReadExact(s, 0, h, 4)) Fail(kReadBlockError);
  const uint64_t block = std::max<uint64_t>(LoadBE32(h), CeilDiv(FileSize(s), bs));
  if (block + n > 0xFFFFFFFFull || !FitsBelowEnd(block * bs, stored)) Fail(kSaveError);
  StoreBE32(h, static_cast<uint32_t>(block + n));
  WriteAt(s, 0, h, 4);
  return block;
}

void MemoFile::FreeDBase4(TProxyStream& s, uint32_t block) {
  const uint32_t bs = ReadHeaderBlockSize(s, MemoLayout::kDBase4);
  const uint64_t size = FileSize(s);
  const uint64_t offset = uint64_t(block) * bs;
  uint8_t old[8], h[8];
  if (block == 0 || offset + 8 > size || !ReadExact(s, offset, old, 8) ||
      std::memcmp(old, kDBase4BlockMark, 4) != 0)
    Fail(kReadBlockError);
  const uint64_t total = LoadLE32(old + 4);
  if (total < 8 || offset + total > size) Fail(kReadBlockError);
  if (!ReadExact(s, 0, h, 8)) Fail(kFreeListError);
  uint8_t run[8];
  std::memcpy(run, h, 4);
  StoreLE32(run + 4, static_cast<uint32_t>(CeilDiv(total, bs)));
  WriteAt(s, offset, run, 8);
  StoreLE32(h, block);
  WriteAt(s, 0, h, 8);
}

void MemoFile::FreeBlocks(const std::vector<uint32_t>& blocks) {
  if (blocks.empty()) return;
  if (MemoLayoutOf(lob_version_) != MemoLayout::kDBase4 || !IsOpen()) return;
  LobLock lock(locker_, *stream_, "FreeBlocks");
  for (uint32_t b : blocks) FreeDBase4(*stream_, b);
}

// ---------------------------------------------------------------------------
// Pack.

void MemoFile::PackLobHandlerCreate() {
  PackLobHandlerFree();
  pack_stream_ = std::make_unique<TProxyStream>();
}

void MemoFile::PackLobHandlerOpen(const std::string& tmp_name) {
  if (!pack_stream_) PackLobHandlerCreate();
  pack_stream_->SetProxyStreamType(pstFile);
  pack_stream_->AccessMode().SetAccessMode(access_mode_);
  pack_stream_->SetFileName(tmp_name);
  pack_placed_ = false;
  errno = 0;
  if (pack_stream_->CreateProxyStream() < 0)
    throw EFCreateError("Cannot create file \"" + tmp_name + "\". " + LastErrorText());
  WriteLobHeader(version_, *pack_stream_);
  pack_copied_.clear();
  packing_ = true;
}

void MemoFile::PackCopyValue(const MemoField& field, std::span<uint8_t> ref) {
  PackCopy(field, ref, 0);
}

// A nested table's image holds references into this same file: before the
// image is saved it is packed like the table itself (its deleted records
// dropped), the values its kept records refer to are copied the same way and
// the references inside it rewritten. Values reached through an image are
// copied once, however many references lead to them (so a damaged file cannot
// multiply the copy); an image that leads back to itself, or images nested
// deeper than data-set fields can be declared, make a damaged file.
void MemoFile::PackCopy(const MemoField& field, std::span<uint8_t> ref, int depth) {
  constexpr int kMaxNestedDepth = 8;
  const Kind kind = KindOf(field);
  std::optional<PackKey> key;
  uint64_t old_ref = 0;
  if ((depth > 0 || kind.nested) && ParseRefOf(kind.ref, ref, &old_ref) == Ref::kValue) {
    key = PackKey{old_ref, field.field_type, int(field.extend_type)};
    if (auto done = pack_copied_.find(*key); done != pack_copied_.end()) {
      if (done->second.empty() || done->second.size() != ref.size()) Fail(kReadBlockError);
      std::copy(done->second.begin(), done->second.end(), ref.begin());
      return;
    }
    pack_copied_[*key];  // in progress
  }
  std::vector<char> value = ReadValue(field, ref);
  if (kind.nested && !value.empty()) {
    if (depth >= kMaxNestedDepth) Fail(kReadBlockError);
    VisitNestedImageLobs(value, crypt_, lob_version_, true,
                         [this, depth](const MemoField& inner, std::span<uint8_t> inner_ref) {
                           PackCopy(inner, inner_ref, depth + 1);
                         });
  }
  Save(field, ref, value);
  if (key) pack_copied_[*key].assign(ref.begin(), ref.end());
}

void MemoFile::PackLobHandlerClose(const std::string& memo_name, const std::string& tmp_name) {
  packing_ = false;
  // A close the system reports failed (a write a network share could not
  // finish) leaves the new file unfit to replace the old one, which stays.
  if (pack_stream_ && !pack_stream_->Close()) ThrowWriteError();
  CloseLobFile();
  if (type_ == pstFile) {
    // The new file replaces the old one by a whole-file replacement: flushed,
    // with the old file's group, ACL and permissions, renamed over it in one
    // step. The old memo file stays whole until the rename succeeds.
    try {
      PutFileInPlace(tmp_name, memo_name);
    } catch (const FileReplaceError& e) {
      OpenLobFile(version_);
      throw Exception("TXBSmartDBF.PackLobHandlerClose: Can not rename file \"" + tmp_name +
                      "\" to \"" + memo_name + "\" !\r\n####> OS info\r\nError code: " +
                      std::to_string(e.error()) + "\r\nError message: " + e.reason());
    }
  } else {
    stream_->Open();
    stream_->LoadFromFile(tmp_name);
    ::unlink(tmp_name.c_str());
  }
  pack_placed_ = true;
  OpenLobFile(version_);
}

void MemoFile::PackLobHandlerFree() {
  packing_ = false;
  pack_copied_.clear();
  if (!pack_stream_) return;
  pack_stream_->Close();
  if (!pack_placed_ && !pack_stream_->GetFileName().empty())
    ::unlink(pack_stream_->GetFileName().c_str());
  pack_stream_.reset();
  pack_placed_ = false;
}

}  // namespace xb
