// Memo files: values written and read back in every layout with the cipher on
// and off, the byte layout on disk, block allocation and freeing, pack, failure
// paths, damaged files, and outside readers of the dBase III memo file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/exceptions.h"
#include "tables/format/dbf_crypt.h"
#include "tables/format/memo_file.h"
#include "tests/support/fault_stream.h"

namespace fs = std::filesystem;
using xb::MemoField;
using xb::MemoFile;

namespace {

using Bytes = std::vector<uint8_t>;

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void PatchFile(const std::string& path, size_t offset, const std::string& bytes) {
  std::string all = ReadFileBytes(path);
  if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size());
  all.replace(offset, bytes.size(), bytes);
  WriteFileBytes(path, all);
}

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return s;
}
std::string BE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = char(v >> (8 * i));
  return s;
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = char(rng());
  return s;
}

std::string Text(size_t n, char first = 'a') {
  std::string s(n, ' ');
  const char base = first >= 'a' ? 'a' : 'A';
  for (size_t i = 0; i < n; ++i) s[i] = char(base + (first - base + i) % 26);
  return s;
}

class CountingLocker : public xb::MemoLocker {
 public:
  bool LockLob(TProxyStream&) override {
    ++locks;
    if (!grant) return false;
    held = true;
    return true;
  }
  bool UnlockLob(TProxyStream&) override {
    ++unlocks;
    held = false;
    return true;
  }
  bool grant = true;
  bool held = false;
  int locks = 0, unlocks = 0;
};

struct Layout {
  const char* name;
  uint8_t version;
  xBaseVersion lob_version;
  const char* ext;
};
const Layout kDBase3{"dBase III", 0x83, xBaseIII, ".dbt"};
const Layout kDBase4{"dBase IV", 0x8B, xBaseIV, ".dbt"};
const Layout kFoxPro{"FoxPro", 0xF5, xFoxPro, ".fpt"};
const Layout kVisualFoxPro{"Visual FoxPro", 0x30, xVisualFoxPro, ".fpt"};

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/memo_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A memo file of the layout, created and opened as the table would.
  std::unique_ptr<MemoFile> Make(const Layout& l, bool cipher = false, int block_size = 512) {
    auto m = std::make_unique<MemoFile>();
    m->Configure(pstFile, 0x12, nullptr);
    m->SetTableFileName(dir_ + "/t.dbf");
    m->SetLobVersion(l.lob_version);
    m->SetLobBlockSize(block_size);
    m->SetLocker(&locker_);
    if (cipher) {
      crypt_.SetCryptMethod(cmGost);
      crypt_.SetPassword("memo password");
      crypt_.SetActive(true);
      m->SetCrypt(&crypt_);
    }
    m->CreateLobFile(l.version, true);
    m->OpenLobFile(l.version);
    EXPECT_TRUE(m->IsOpen());
    return m;
  }
  std::string MemoPath(const Layout& l) { return dir_ + "/t" + l.ext; }

  static Bytes BlankRef(size_t width) { return width == 10 ? Bytes(10, ' ') : Bytes(4, 0); }
  static std::string Value(MemoFile& m, const MemoField& f, const Bytes& ref) {
    auto v = m.ReadValue(f, ref);
    return std::string(v.begin(), v.end());
  }
  static std::string RefText(const Bytes& ref) { return std::string(ref.begin(), ref.end()); }

  std::string dir_;
  CountingLocker locker_;
  TXBDBFCrypt crypt_;
};

// ---------------------------------------------------------------------------
// Writing and reading in every layout, cipher on and off.

struct RoundTripCase {
  const Layout* layout;
  MemoField field;
  size_t ref_width;
  bool encrypted;  // data stored encrypted when the cipher is on
};

TEST_F(MemoTest, MemoValuesRoundTripInEveryLayout) {
  const RoundTripCase cases[] = {
      {&kDBase3, {'M'}, 10, false},
      {&kDBase3, {'E', dbftBlob}, 10, true},
      {&kDBase3, {'E', dbftClob}, 10, true},
      {&kDBase3, {'E', dbftBlob_NB}, 4, true},
      {&kDBase4, {'M'}, 10, true},
      {&kDBase4, {'B'}, 10, true},
      {&kDBase4, {'G'}, 10, true},
      {&kDBase4, {'E', dbftGraphic_NB}, 4, true},
      {&kFoxPro, {'M'}, 10, true},
      {&kFoxPro, {'P'}, 10, true},
      {&kFoxPro, {'E', dbftFmtMemo}, 10, true},
      {&kVisualFoxPro, {'M'}, 4, true},
      {&kVisualFoxPro, {'M', dbftUndefined, true}, 4, true},
      {&kVisualFoxPro, {'G'}, 4, true},
  };
  const size_t sizes[] = {1, 7, 500, 503, 504, 511, 512, 513, 1500, 5000};
  for (bool cipher : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.layout->name) + " " + c.field.field_type + " ext " +
                   std::to_string(c.field.extend_type) + (cipher ? " cipher" : ""));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      auto m = Make(*c.layout, cipher);
      std::vector<std::pair<Bytes, std::string>> stored;
      int seed = 0;
      for (size_t n : sizes) {
        // Text for the dBase III 'M' kind (its values end at 0x1A), any bytes else.
        std::string v =
            c.field.field_type == 'M' && c.layout == &kDBase3 ? Text(n) : Pattern(n, ++seed);
        Bytes ref = BlankRef(c.ref_width);
        auto to_free = m->SaveLobStream(c.field, ref, v);
        EXPECT_TRUE(to_free.empty());
        EXPECT_NE(ref, BlankRef(c.ref_width));
        stored.emplace_back(ref, v);
      }
      const std::string disk = ReadFileBytes(MemoPath(*c.layout));
      for (const auto& [ref, v] : stored) {
        ASSERT_EQ(Value(*m, c.field, ref), v);
        // The plain bytes are on disk exactly when nothing encrypts them.
        if (v.size() < 16) continue;  // a short value may turn up anywhere
        const bool plain_on_disk = disk.find(v) != std::string::npos;
        EXPECT_EQ(plain_on_disk, !(cipher && c.encrypted)) << v.size();
      }
      // The file reopened reads the same values.
      m->CloseLobFile();
      m->OpenLobFile(c.layout->version);
      for (const auto& [ref, v] : stored) ASSERT_EQ(Value(*m, c.field, ref), v);
      EXPECT_EQ(locker_.locks, locker_.unlocks);
      EXPECT_FALSE(locker_.held);
    }
  }
}

// The reference bytes each layout keeps in the record, and the bytes of a
// value on disk.
TEST_F(MemoTest, ReferencesAndValueBytesOnDisk) {
  {
    auto m = Make(kDBase3);
    std::string header(512, '\0');
    header[0] = 1;  // next free block
    header[16] = 3;
    EXPECT_EQ(ReadFileBytes(MemoPath(kDBase3)), header);
    Bytes ref(10, ' ');
    m->SaveLobStream({'M'}, ref, std::string("hello"));
    EXPECT_EQ(RefText(ref), "         1");
    EXPECT_EQ(ReadFileBytes(MemoPath(kDBase3)).substr(0, 4), LE32(2));
    Bytes nb(4, 0);
    m->SaveLobStream({'E', dbftBlob_NB}, nb, std::string("xyz"));
    EXPECT_EQ(std::string(nb.begin(), nb.end()), LE32(0x80000000u | 519));  // at the file end
    const std::string disk = ReadFileBytes(MemoPath(kDBase3));
    EXPECT_EQ(disk.substr(512), "hello\x1A\x1A" + LE32(3) + "xyz");
    EXPECT_EQ(disk.substr(0, 4), LE32(2));
    EXPECT_EQ(disk.substr(4, 508), header.substr(4));
  }
  fs::remove(MemoPath(kDBase3));
  {
    auto m = Make(kDBase4);
    std::string h = ReadFileBytes(MemoPath(kDBase4));
    ASSERT_EQ(h.size(), 512u);
    EXPECT_EQ(h.substr(0, 4), LE32(1));
    EXPECT_EQ(h.substr(20, 2), std::string("\x00\x02", 2));
    Bytes ref(10, ' ');
    m->SaveLobStream({'M'}, ref, std::string("dBase four"));
    EXPECT_EQ(RefText(ref), "         1");
    const std::string disk = ReadFileBytes(MemoPath(kDBase4));
    EXPECT_EQ(disk.substr(512, 18), std::string("\xFF\xFF\x08\x00", 4) + LE32(18) + "dBase four");
    EXPECT_EQ(disk.substr(0, 4), LE32(2));
  }
  {
    auto m = Make(kFoxPro);
    std::string h = ReadFileBytes(MemoPath(kFoxPro));
    ASSERT_EQ(h.size(), 512u);
    EXPECT_EQ(h.substr(0, 8), BE32(1) + BE32(512));
    Bytes ref(10, ' '), pic(10, ' ');
    m->SaveLobStream({'M'}, ref, std::string("fox"));
    m->SaveLobStream({'P'}, pic, std::string("\x01\x02", 2));
    EXPECT_EQ(RefText(ref), "         1");
    EXPECT_EQ(RefText(pic), "         2");
    const std::string disk = ReadFileBytes(MemoPath(kFoxPro));
    EXPECT_EQ(disk.substr(512, 11), BE32(1) + BE32(3) + "fox");
    EXPECT_EQ(disk.substr(1024, 10), BE32(0) + BE32(2) + std::string("\x01\x02", 2));
    EXPECT_EQ(disk.substr(0, 4), BE32(3));
  }
  {
    auto m = Make(kVisualFoxPro);
    Bytes ref(4, 0), bin(4, 0);
    m->SaveLobStream({'M'}, ref, std::string("text"));
    m->SaveLobStream({'M', dbftUndefined, true}, bin, std::string("binary"));
    EXPECT_EQ(std::string(ref.begin(), ref.end()), LE32(1));
    const std::string disk = ReadFileBytes(MemoPath(kVisualFoxPro));
    EXPECT_EQ(disk.substr(512, 4), BE32(1));   // text
    EXPECT_EQ(disk.substr(1024, 4), BE32(0));  // binary column
  }
}

// Encrypted data is the plain data under the cipher with the value's offset
// (its block header, or its length word) as the Context; headers stay clear.
TEST_F(MemoTest, EncryptedDataUsesTheValueOffsetAsContext) {
  struct Case {
    const Layout* layout;
    MemoField field;
    size_t ref_width;
    size_t head;  // bytes before the data
  };
  const Case cases[] = {
      {&kDBase3, {'E', dbftClob}, 10, 4},
      {&kDBase3, {'E', dbftBlob_NB}, 4, 4},
      {&kDBase4, {'M'}, 10, 8},
      {&kFoxPro, {'G'}, 10, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout->name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto m = Make(*c.layout, true);
    Bytes first = BlankRef(c.ref_width), second = BlankRef(c.ref_width);
    m->SaveLobStream(c.field, first, Pattern(300, 1));
    const std::string plain = Pattern(77, 2);
    m->SaveLobStream(c.field, second, plain);
    const std::string disk = ReadFileBytes(MemoPath(*c.layout));
    const uint32_t offset = c.layout == &kDBase3 && c.ref_width == 4 ? 512 + 4 + 300 : 1024;
    std::string want = plain;
    crypt_.Encrypt(offset, want.data(), int32_t(want.size()));
    ASSERT_GE(disk.size(), offset + c.head + want.size());
    EXPECT_EQ(disk.substr(offset + c.head, want.size()), want);
    EXPECT_EQ(Value(*m, c.field, second), plain);
  }
}

// With the table's OEM translation, text kinds are translated both ways and
// binary kinds never.
TEST_F(MemoTest, OemTranslationAppliesToTextKindsOnly) {
  auto m = Make(kFoxPro);
  m->Translate = [](char* data, size_t n, bool to_oem) {
    for (size_t i = 0; i < n; ++i) data[i] = char(data[i] + (to_oem ? 1 : -1));
  };
  Bytes text(10, ' '), pic(10, ' ');
  m->SaveLobStream({'M'}, text, std::string("abc"));
  m->SaveLobStream({'P'}, pic, std::string("abc"));
  const std::string disk = ReadFileBytes(MemoPath(kFoxPro));
  EXPECT_EQ(disk.substr(520, 3), "bcd");
  EXPECT_EQ(disk.substr(1032, 3), "abc");
  EXPECT_EQ(Value(*m, {'M'}, text), "abc");
  EXPECT_EQ(Value(*m, {'P'}, pic), "abc");
}

// ---------------------------------------------------------------------------
// dBase III rules.

TEST_F(MemoTest, DBase3BlocksFollowTheFileSize) {
  auto m = Make(kDBase3);
  const MemoField memo{'M'};
  const std::string path = MemoPath(kDBase3);
  EXPECT_EQ(fs::file_size(path), 512u);
  Bytes a(10, ' '), b(10, ' ');
  m->SaveLobStream(memo, a, Text(510));
  EXPECT_EQ(RefText(a), "         1");
  EXPECT_EQ(fs::file_size(path), 1024u);  // 512 + 510 + 1A 1A
  EXPECT_EQ(ReadFileBytes(path).substr(0, 4), LE32(2));
  m->SaveLobStream(memo, b, Text(3));
  EXPECT_EQ(RefText(b), "         2");
  EXPECT_EQ(ReadFileBytes(path).substr(0, 4), LE32(3));

  // One byte more and the terminator's second byte starts a block of its own.
  Bytes full(10, ' ');
  m->SaveLobStream(memo, full, Text(511));
  EXPECT_EQ(RefText(full), "         3");
  EXPECT_EQ(ReadFileBytes(path).substr(0, 4), LE32(5));
  EXPECT_EQ(Value(*m, memo, full), Text(511));

  // Editing writes a new value at the end; the old bytes stay until pack.
  Bytes edited = a;
  m->SaveLobStream(memo, edited, std::string("second version"));
  EXPECT_EQ(RefText(edited), "         5");
  EXPECT_EQ(Value(*m, memo, a), Text(510));
  EXPECT_EQ(Value(*m, memo, edited), "second version");

  // A value holding 0x1A reads back cut there.
  Bytes cut(10, ' ');
  m->SaveLobStream(memo, cut,
                   std::string("before\x1A"
                               "after"));
  EXPECT_EQ(Value(*m, memo, cut), "before");

  // Emptying blanks the reference and writes nothing.
  const auto size = fs::file_size(path);
  const int locks = locker_.locks;
  m->SaveLobStream(memo, cut, std::string());
  EXPECT_EQ(RefText(cut), std::string(10, ' '));
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(locker_.locks, locks);
}

// Whatever bytes 0-3 held (the 12-byte header of older files, a count another
// program left too low or far too high), a value goes past the end of the file
// and bytes 0-3 then name the first block behind it.
TEST_F(MemoTest, DBase3NextFreeBlockFollowsEveryWrite) {
  struct Case {
    const char* name;
    std::string file;  // the memo file before the engine writes
    uint32_t block;    // where the engine's value goes
  };
  const std::string ours = std::string("abc\x1A\x1A");
  const Case cases[] = {
      {"older header", "This is Lob!", 1},
      {"older header with a value", "This is Lob!" + std::string(500, '\0') + "old\x1A", 2},
      {"count too low", LE32(1) + std::string(508, '\0') + std::string(600, 'x') + "\x1A\x1A", 3},
      {"count far too high", LE32(0x7FFFFFF0u) + std::string(508, '\0') + "v\x1A\x1A", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteFileBytes(MemoPath(kDBase3), c.file);
    MemoFile m;
    m.Configure(pstFile, 0x12, nullptr);
    m.SetTableFileName(dir_ + "/t.dbf");
    m.SetLobVersion(xBaseIII);
    m.OpenLobFile(0x83);
    ASSERT_TRUE(m.IsOpen());
    Bytes ref(10, ' ');
    m.SaveLobStream({'M'}, ref, std::string("abc"));
    EXPECT_EQ(std::stoul(RefText(ref)), c.block);
    const std::string disk = ReadFileBytes(MemoPath(kDBase3));
    EXPECT_EQ(disk.size(), c.block * 512u + ours.size());
    EXPECT_EQ(disk.substr(c.block * 512u), ours);
    EXPECT_EQ(disk.substr(0, 4), LE32(c.block + 1));
    EXPECT_EQ(
        disk.substr(4, c.block * 512u - 4),
        c.file.substr(4, c.block * 512u - 4) +
            std::string(c.block * 512u - std::min<size_t>(c.file.size(), c.block * 512u), '\0'));
    EXPECT_EQ(Value(m, {'M'}, ref), "abc");
  }
}

// A memo file of older versions, 12-byte header and values ending in one
// 0x1A, still reads.
TEST_F(MemoTest, DBase3FilesWithTheOlderHeaderStillRead) {
  WriteFileBytes(MemoPath(kDBase3), "This is Lob!" + std::string(500, '\0') + "first\x1A" +
                                        std::string(505, 'z') + std::string(513, '\0') +
                                        "second\x1A");
  MemoFile m;
  m.Configure(pstFile, 0x12, nullptr);
  m.SetTableFileName(dir_ + "/t.dbf");
  m.SetLobVersion(xBaseIII);
  m.OpenLobFile(0x83);
  ASSERT_TRUE(m.IsOpen());
  EXPECT_EQ(m.GetLobBlockSize(), 512);
  EXPECT_EQ(Value(m, {'M'}, Bytes{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '1'}), "first");
  EXPECT_EQ(Value(m, {'M'}, Bytes{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '3'}), "second");
}

TEST_F(MemoTest, ReferencesWithoutValueReadEmpty) {
  auto m = Make(kDBase3);
  Bytes ref(10, ' ');
  m->SaveLobStream({'M'}, ref, std::string("x"));
  for (const char* text :
       {"          ", "       abc", "         0", "1 2       ", "\0\0\0\0\0\0\0\0\0\0"}) {
    Bytes r(text, text + 10);
    EXPECT_TRUE(m->ReadValue({'M'}, r).empty()) << text;
  }
  EXPECT_EQ(Value(*m, {'M'}, Bytes{'0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}), "x");
  Bytes nb = {0x00, 0x02, 0x00, 0x00};  // presence bit clear
  EXPECT_TRUE(m->ReadValue({'E', dbftBlob_NB}, nb).empty());
  m->CloseLobFile();
  EXPECT_TRUE(m->ReadValue({'M'}, ref).empty());  // memo file closed
}

// ---------------------------------------------------------------------------
// dBase IV blocks: freed after the post, first fit.

TEST_F(MemoTest, DBase4FreedRunIsReusedFirstFit) {
  auto m = Make(kDBase4);
  const MemoField memo{'M'};
  Bytes a(10, ' '), b(10, ' ');
  m->SaveLobStream(memo, a, Pattern(3 * 512 - 8, 1));  // exactly 3 blocks: 1..3
  m->SaveLobStream(memo, b, Pattern(100, 2));          // block 4
  EXPECT_EQ(RefText(a), "         1");
  EXPECT_EQ(RefText(b), "         4");

  // Replacing a's value: the new value goes elsewhere and the old blocks are
  // only handed back, still readable until the record is written.
  Bytes a2 = a;
  auto to_free = m->SaveLobStream(memo, a2, std::string("small"));
  EXPECT_EQ(to_free, std::vector<uint32_t>{1});
  EXPECT_EQ(RefText(a2), "         5");
  EXPECT_EQ(Value(*m, memo, a), Pattern(3 * 512 - 8, 1));
  m->FreeBlocks(to_free);
  std::string disk = ReadFileBytes(MemoPath(kDBase4));
  EXPECT_EQ(disk.substr(0, 4), LE32(1));
  EXPECT_EQ(disk.substr(512, 8), LE32(6) + LE32(3));  // run of 3, then the file end

  // A 2-block value takes the first two blocks; the third stays a free run.
  Bytes c(10, ' ');
  m->SaveLobStream(memo, c, Pattern(600, 3));
  EXPECT_EQ(RefText(c), "         1");
  disk = ReadFileBytes(MemoPath(kDBase4));
  EXPECT_EQ(disk.substr(0, 4), LE32(3));
  EXPECT_EQ(disk.substr(3 * 512, 8), LE32(6) + LE32(1));
  // A 1-block value fills that run exactly; the next goes to the file end.
  Bytes d(10, ' '), e(10, ' ');
  m->SaveLobStream(memo, d, std::string("one"));
  m->SaveLobStream(memo, e, std::string("two"));
  EXPECT_EQ(RefText(d), "         3");
  EXPECT_EQ(RefText(e), "         6");
  for (auto [ref, v] : {std::pair{c, Pattern(600, 3)},
                        {d, std::string("one")},
                        {e, std::string("two")},
                        {b, Pattern(100, 2)},
                        {a2, std::string("small")}})
    EXPECT_EQ(Value(*m, memo, ref), v);
}

TEST_F(MemoTest, BlockSizeRulesAndSmallBlocks) {
  MemoFile m;
  for (auto [in, out] : {std::pair{1000, 896}, {100, 0}, {512, 512}, {128, 128}, {-200, -128}}) {
    m.SetLobBlockSize(in);
    EXPECT_EQ(m.GetLobBlockSize(), out) << in;
  }
  // A FoxPro header saying 64 gives a block size of 64.
  auto fox = Make(kFoxPro);
  fox->CloseLobFile();
  PatchFile(MemoPath(kFoxPro), 4, BE32(64));
  fox->OpenLobFile(kFoxPro.version);
  EXPECT_EQ(fox->GetLobBlockSize(), 64);
  Bytes ref(10, ' ');
  fox->SaveLobStream({'M'}, ref, std::string("after the header"));
  EXPECT_GE(std::stoul(RefText(ref)) * 64, 512u);
  EXPECT_EQ(Value(*fox, {'M'}, ref), "after the header");

  // A dBase IV file with 128-byte blocks starts its values after the header.
  auto db4 = Make(kDBase4, false, 128);
  EXPECT_EQ(ReadFileBytes(MemoPath(kDBase4)).substr(0, 4), LE32(4));
  Bytes r1(10, ' ');
  db4->SaveLobStream({'M'}, r1, Pattern(300, 9));
  EXPECT_EQ(RefText(r1), "         4");
  EXPECT_EQ(Value(*db4, {'M'}, r1), Pattern(300, 9));
}

// ---------------------------------------------------------------------------
// Failures: a save that cannot lock or write raises and changes no reference.

TEST_F(MemoTest, SaveFailuresRaiseAndKeepTheReference) {
  auto m = Make(kDBase3);
  Bytes ref(10, ' ');
  m->SaveLobStream({'M'}, ref, std::string("first"));
  const Bytes before = ref;

  locker_.grant = false;
  try {
    m->SaveLobStream({'M'}, ref, std::string("second"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF.SaveLobStream: Can not lock Lob file.");
  }
  EXPECT_EQ(ref, before);
  locker_.grant = true;

  for (bool short_write : {false, true}) {
    test_support::FaultStream outer;
    MemoFile mem;
    mem.Configure(pstOuterStream, 0x12, &outer);
    mem.SetLobVersion(kDBase3.lob_version);
    mem.CreateLobFile(0x83, true);
    mem.OpenLobFile(0x83);
    ASSERT_TRUE(mem.IsOpen());
    Bytes r(10, ' ');
    outer.fail_writes = true;
    outer.short_writes = short_write;
    try {
      mem.SaveLobStream({'M'}, r, std::string("lost?"));
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("TXBSmartDBF: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(r, Bytes(10, ' '));
  }

  m->CloseLobFile();
  EXPECT_THROW(m->SaveLobStream({'M'}, ref, std::string("closed")), Exception);
  // Kinds without a place in the layout.
  m->OpenLobFile(0x83);
  try {
    m->SaveLobStream({'G'}, ref, std::string("x"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF: Lob stream save error!");
  }
  try {
    m->ReadValue({'B'}, before);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF: Lob stream create error!");
  }
}

// ---------------------------------------------------------------------------
// Values at the edge of the file's range: a value lies wholly below 4 GiB and
// its reference must hold its place; one that would not is refused before a
// byte (the header's next free block included) is written. Sparse files stand
// in for memo files of that size.

// The first bytes of a file, without reading a sparse file whole.
std::string HeadOf(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  s.resize(size_t(in.gcount()));
  return s;
}

TEST_F(MemoTest, ValuesPastTheFileRangeAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    const Layout* layout;
    MemoField field;
    std::string next_free;  // bytes 0-3 of the header ("" leaves them)
    uint64_t file_size;     // the memo file grown to this size (0 leaves it)
    size_t value_size;
    bool saved;
    uint64_t place;  // where a saved value lies
  };
  const uint64_t k4G = uint64_t(1) << 32;
  const Case cases[] = {
      {"dBase IV: the last block holds a value",
       &kDBase4,
       {'M'},
       LE32(0x7FFFFF),
       0,
       504,
       true,
       k4G - 512},
      {"dBase IV: a value that runs past 4 GiB", &kDBase4, {'M'}, LE32(0x7FFFFF), 0, 505, false},
      {"dBase IV: next free block at 4 GiB", &kDBase4, {'M'}, LE32(0x800000), 0, 1, false},
      {"FoxPro: the last block holds a value",
       &kFoxPro,
       {'M'},
       BE32(0x7FFFFF),
       0,
       504,
       true,
       k4G - 512},
      {"FoxPro: a value that runs past 4 GiB", &kFoxPro, {'M'}, BE32(0x7FFFFF), 0, 505, false},
      {"FoxPro: next free block at 4 GiB", &kFoxPro, {'M'}, BE32(0x800000), 0, 1, false},
      {"dBase III: the last block holds a memo",
       &kDBase3,
       {'M'},
       "",
       k4G - 1000,
       510,
       true,
       k4G - 512},
      {"dBase III: a memo that runs past 4 GiB", &kDBase3, {'M'}, "", k4G - 1000, 511, false},
      {"dBase III: a value at the last offset its reference holds",
       &kDBase3,
       {'E', dbftBlob_NB},
       "",
       0x7FFFFFFF,
       100,
       true,
       0x7FFFFFFF},
      {"dBase III: a value past the offsets its reference holds",
       &kDBase3,
       {'E', dbftBlob_NB},
       "",
       0x80000000u,
       100,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto m = Make(*c.layout);
    const std::string path = MemoPath(*c.layout);
    if (!c.next_free.empty()) PatchFile(path, 0, c.next_free);
    if (c.file_size != 0) ASSERT_EQ(::truncate(path.c_str(), off_t(c.file_size)), 0);
    const std::string head = HeadOf(path, 32);
    const uint64_t size = fs::file_size(path);
    const size_t width = c.field.extend_type == dbftBlob_NB ? 4 : 10;
    Bytes ref = BlankRef(width);
    const std::string v = Text(c.value_size);
    if (!c.saved) {
      try {
        m->SaveLobStream(c.field, ref, v);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TXBSmartDBF: Lob stream save error!");
      }
      EXPECT_EQ(ref, BlankRef(width));
      EXPECT_EQ(fs::file_size(path), size);
      EXPECT_EQ(HeadOf(path, 32), head);
    } else {
      m->SaveLobStream(c.field, ref, v);
      const uint64_t at =
          width == 4 ? (ref[0] | ref[1] << 8 | ref[2] << 16 | uint64_t(ref[3] & 0x7F) << 24)
                     : std::stoull(RefText(ref)) * 512;
      EXPECT_EQ(at, c.place);
      EXPECT_LE(fs::file_size(path), k4G);
      EXPECT_EQ(Value(*m, c.field, ref), v);
    }
    EXPECT_EQ(locker_.locks, locker_.unlocks);
  }
}

// A nested table that is the file's last value grows in its place, but not
// past 4 GiB: there it is refused before a byte is written.
TEST_F(MemoTest, ALastNestedTableGrowsInPlaceOnlyBelow4GiB) {
  const uint64_t k4G = uint64_t(1) << 32;
  const MemoField nested{'E', dbftDBFDataSet};
  auto m = Make(kDBase3);
  const std::string path = MemoPath(kDBase3);
  ASSERT_EQ(::truncate(path.c_str(), off_t(k4G - 1000)), 0);
  Bytes ref(10, ' ');
  m->SaveNestedTable(nested, ref, Pattern(100, 1));
  ASSERT_EQ(std::stoull(RefText(ref)) * 512, k4G - 512);
  m->SaveNestedTable(nested, ref, Pattern(508, 2));  // the last byte below 4 GiB
  EXPECT_EQ(std::stoull(RefText(ref)) * 512, k4G - 512);
  EXPECT_EQ(fs::file_size(path), k4G);
  const Bytes kept = ref;
  try {
    m->SaveNestedTable(nested, ref, Pattern(509, 3));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TXBSmartDBF: Lob stream save error!");
  }
  EXPECT_EQ(ref, kept);
  EXPECT_EQ(fs::file_size(path), k4G);
  EXPECT_EQ(Value(*m, nested, ref), Pattern(508, 2));
  EXPECT_EQ(locker_.locks, locker_.unlocks);
}

// ---------------------------------------------------------------------------
// Damaged memo files raise a clear error; nothing reads out of bounds or loops.

TEST_F(MemoTest, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    const Layout* layout;
    MemoField field;
    size_t patch_at;  // where the damage goes (after one value was written)
    std::string patch;
    std::string ref;  // reference read ("" = the written one)
  };
  const std::string mark("\xFF\xFF\x08\x00", 4);
  const Case cases[] = {
      {"block beyond the end", &kDBase3, {'M'}, 0, "", "        99"},
      {"negative block", &kDBase3, {'M'}, 0, "", "        -1"},
      {"extended length beyond the end", &kDBase3, {'E', dbftBlob}, 512, LE32(1u << 30), ""},
      {"offset inside the header", &kDBase3, {'E', dbftBlob_NB}, 0, "", LE32(0x80000004u)},
      {"dBase IV block header mark", &kDBase4, {'M'}, 512, "\xFE", ""},
      {"dBase IV total below 8", &kDBase4, {'M'}, 516, LE32(7), ""},
      {"dBase IV total beyond the end", &kDBase4, {'M'}, 516, LE32(100000), ""},
      {"dBase IV block size 0", &kDBase4, {'M'}, 20, std::string(2, '\0'), ""},
      {"FoxPro block type 2", &kFoxPro, {'M'}, 512, BE32(2), ""},
      {"FoxPro length beyond the end", &kFoxPro, {'M'}, 516, BE32(0xFFFFFFF0u), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto m = Make(*c.layout);
    const size_t width = c.field.extend_type == dbftBlob_NB ? 4 : 10;
    Bytes ref = BlankRef(width);
    m->SaveLobStream(c.field, ref, std::string("value"));
    m->CloseLobFile();
    if (!c.patch.empty()) PatchFile(MemoPath(*c.layout), c.patch_at, c.patch);
    if (!c.ref.empty()) ref.assign(c.ref.begin(), c.ref.end());
    try {
      m->OpenLobFile(c.layout->version);
      m->ReadValue(c.field, ref);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      const std::string msg = e.what();
      EXPECT_TRUE(msg == "TXBSmartDBF: Lob stream read block error!" ||
                  msg.rfind("TXBSmartDBF.OpenLobFile: ", 0) == 0)
          << msg;
    }
  }
}

TEST_F(MemoTest, DamagedFreeListIsRefused) {
  struct Case {
    const char* what;
    std::string header_link;  // first free block in the header
    std::string run;          // 8 bytes written at block 1 (a free run)
  };
  const Case cases[] = {
      {"run links to itself", LE32(1), LE32(1) + LE32(1)},
      {"run of length 0", LE32(1), LE32(9) + LE32(0)},
      {"run beyond the end", LE32(1), LE32(9) + LE32(50)},
      {"link to the header", LE32(1), LE32(0) + LE32(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto m = Make(kDBase4);
    Bytes a(10, ' '), b(10, ' ');
    m->SaveLobStream({'M'}, a, Pattern(100, 1));
    m->SaveLobStream({'M'}, b, Pattern(100, 2));
    PatchFile(MemoPath(kDBase4), 0, c.header_link);
    PatchFile(MemoPath(kDBase4), 512, c.run);
    Bytes n(10, ' ');
    try {
      m->SaveLobStream({'M'}, n, Pattern(2000, 3));  // needs more than one block
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "TXBSmartDBF: Lob free block list error!");
    }
    EXPECT_EQ(n, Bytes(10, ' '));
    EXPECT_EQ(locker_.locks, locker_.unlocks);
  }
  // Freeing a block that holds no value (freed twice) is refused.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  auto m = Make(kDBase4);
  Bytes a(10, ' ');
  m->SaveLobStream({'M'}, a, std::string("v"));
  m->FreeBlocks({1});
  EXPECT_THROW(m->FreeBlocks({1}), Exception);
  EXPECT_THROW(m->FreeBlocks({40}), Exception);
}

// ---------------------------------------------------------------------------
// Memo streams, nested tables and pack.

TEST_F(MemoTest, BlobStreamsCarryTheModifiedFlag) {
  auto m = Make(kDBase3);
  Bytes ref(10, ' ');
  m->SaveLobStream({'M'}, ref, std::string("stored text"));
  auto s = m->CreateBlobStream(nullptr, nullptr, {'M'}, ref, false);
  EXPECT_FALSE(s->Modified());
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(std::string(s->Bytes().begin(), s->Bytes().end()), "stored text");
  s->Write("X", 1);
  EXPECT_TRUE(s->Modified());
  auto w = m->CreateBlobStream(nullptr, nullptr, {'M'}, ref, true);
  EXPECT_TRUE(w->Modified());
  EXPECT_EQ(w->GetSize(), 0);
  auto r = m->CreateBlobStream(nullptr, nullptr, {'M'}, ref, false);
  r->SetSize(0);
  EXPECT_TRUE(r->Modified());
  int released = 0;
  r->OnRelease = [&](TXBDBTStream& stream) { released += stream.Modified(); };
  r.reset();
  EXPECT_EQ(released, 1);
}

TEST_F(MemoTest, NestedTablesGoBackOverTheirPlaceOnlyWhenTheyFit) {
  for (bool cipher : {false, true}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto m = Make(kDBase4, cipher);
    const MemoField nested{'E', dbftDBFDataSet};
    Bytes ref(10, ' '), next(10, ' ');
    xb::MemoryStream dest;
    EXPECT_FALSE(m->ReadNestedStream(nested, ref, dest));  // no value yet
    m->SaveNestedTable(nested, ref, Pattern(700, 1));      // blocks 1-2
    m->SaveLobStream({'M'}, next, std::string("neighbour"));
    auto to_free = m->SaveNestedTable(nested, ref, Pattern(900, 2));  // still 2 blocks
    EXPECT_TRUE(to_free.empty());
    EXPECT_EQ(RefText(ref), "         1");
    ASSERT_TRUE(m->ReadNestedStream(nested, ref, dest));
    EXPECT_EQ(std::string(dest.Bytes().begin(), dest.Bytes().end()), Pattern(900, 2));
    EXPECT_EQ(dest.Position(), 0);
    to_free = m->SaveNestedTable(nested, ref, Pattern(3000, 3));  // grown: moves
    EXPECT_EQ(to_free, std::vector<uint32_t>{1});
    EXPECT_NE(RefText(ref), "         1");
    EXPECT_EQ(Value(*m, {'M'}, next), "neighbour");
    EXPECT_EQ(Value(*m, nested, ref), Pattern(3000, 3));
    try {
      m->ReadNestedStream({'M'}, ref, dest);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "TXBSmartDBF: Nested stream create error!");
    }
  }
}

TEST_F(MemoTest, PackCopiesOnlyCurrentValues) {
  for (const Layout* l : {&kDBase3, &kDBase4, &kFoxPro}) {
    for (bool cipher : {false, true}) {
      SCOPED_TRACE(std::string(l->name) + (cipher ? " cipher" : ""));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      auto m = Make(*l, cipher);
      const MemoField memo{'M'};
      Bytes a(10, ' '), b(10, ' '), empty(10, ' ');
      m->SaveLobStream(memo, a, Text(2000, 'a'));
      m->SaveLobStream(memo, a, std::string("current a"));  // old value left behind
      m->SaveLobStream(memo, b, Text(700, 'k'));
      const auto before = fs::file_size(MemoPath(*l));

      m->PackLobHandlerCreate();
      const std::string tmp = dir_ + "/XBTpack";
      ::chmod(MemoPath(*l).c_str(), 0640);
      m->PackLobHandlerOpen(tmp);
      ::chmod(tmp.c_str(), 0600);
      EXPECT_TRUE(m->Packing());
      for (Bytes* ref : {&b, &a, &empty}) m->PackCopyValue(memo, *ref);
      m->PackLobHandlerClose(MemoPath(*l), tmp);
      m->PackLobHandlerFree();
      EXPECT_FALSE(fs::exists(tmp));
      EXPECT_TRUE(m->IsOpen());
      struct stat st;
      ASSERT_EQ(::stat(MemoPath(*l).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_LT(fs::file_size(MemoPath(*l)), before);
      EXPECT_EQ(Value(*m, memo, a), "current a");
      EXPECT_EQ(Value(*m, memo, b), Text(700, 'k'));
      EXPECT_EQ(empty, Bytes(10, ' '));
      EXPECT_EQ(ReadFileBytes(MemoPath(*l)).find(Text(2000, 'a')), std::string::npos);
    }
  }
}

// A memo kept in memory: pack loads the temporary file into the stream.
TEST_F(MemoTest, PackOfAMemoInMemory) {
  MemoFile m;
  m.Configure(pstInnerStream, 0x12, nullptr);
  m.SetTableFileName(dir_ + "/mem.dbf");
  m.SetLobVersion(kDBase3.lob_version);
  m.CreateLobFile(0x83, true);
  m.OpenLobFile(0x83);
  ASSERT_TRUE(m.IsOpen());
  EXPECT_FALSE(fs::exists(dir_ + "/mem.dbt"));
  Bytes a(10, ' ');
  m.SaveLobStream({'M'}, a, Text(900));
  m.SaveLobStream({'M'}, a, std::string("kept"));
  EXPECT_EQ(m.Stream()->GetSize(), 1536 + 6);
  const std::string tmp = dir_ + "/XBTmem";
  m.PackLobHandlerCreate();
  m.PackLobHandlerOpen(tmp);
  m.PackCopyValue({'M'}, a);
  m.PackLobHandlerClose(dir_ + "/mem.dbt", tmp);
  m.PackLobHandlerFree();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(m.Stream()->GetSize(), 512 + 6);
  EXPECT_EQ(Value(m, {'M'}, a), "kept");
}

TEST_F(MemoTest, FailedPackLeavesTheMemoFileAsItWas) {
  auto m = Make(kDBase3);
  Bytes a(10, ' ');
  m->SaveLobStream({'M'}, a, std::string("keep me"));
  const std::string before = ReadFileBytes(MemoPath(kDBase3));
  m->PackLobHandlerCreate();
  const std::string tmp = dir_ + "/XBTpack";
  m->PackLobHandlerOpen(tmp);
  Bytes copy = a;
  m->PackCopyValue({'M'}, copy);
  // The rename fails: the target is a folder that is not empty.
  const std::string blocked = dir_ + "/blocked.dbt";
  fs::create_directories(blocked + "/x");
  EXPECT_THROW(m->PackLobHandlerClose(blocked, tmp), Exception);
  m->PackLobHandlerFree();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(ReadFileBytes(MemoPath(kDBase3)), before);
  EXPECT_TRUE(m->IsOpen());
  EXPECT_EQ(Value(*m, {'M'}, a), "keep me");
}

// ---------------------------------------------------------------------------
// Outside readers of a dBase III table with its memo file (cipher off).

// A minimal dBase III table: NAME C(10), NOTES M(10); records given as
// (name, memo reference).
std::string TinyDbf(const std::vector<std::pair<std::string, Bytes>>& records) {
  std::string h(32, '\0');
  h[0] = char(0x83);
  h[1] = char(126);
  h[2] = 12;
  h[3] = 14;
  const uint32_t count = uint32_t(records.size());
  h.replace(4, 4, LE32(count));
  const uint16_t header_size = 32 + 2 * 32 + 1, record_size = 1 + 10 + 10;
  h[8] = char(header_size & 255);
  h[9] = char(header_size >> 8);
  h[10] = char(record_size);
  auto field = [](const char* name, char type) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[16] = 10;
    return d;
  };
  std::string out = h + field("NAME", 'C') + field("NOTES", 'M') + "\r";
  for (const auto& [name, ref] : records) {
    std::string n = name;
    n.resize(10, ' ');
    out += " " + n + std::string(ref.begin(), ref.end());
  }
  return out + "\x1A";
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(MemoTest, DBase3MemoFileReadByOutsideReaders) {
  auto m = Make(kDBase3);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"short", "Control plan rev. B"},
      {"long", Text(1500, 'A')},
      // With 1A 1A exactly one block. (One byte more puts the second 1A in the
      // next block, which Perl XBase does not see as the end when a later
      // value follows; dbfread and python3-dbf read it, see memo_sharing_test.)
      {"block", Text(510, 'm')},
      {"lines", "line one\r\nline two\r\n"},
      {"umlaut",
       "Pr\xfc"
       "fplan 20\xb0"
       "C"},
      {"empty", ""},
  };
  std::vector<std::pair<std::string, Bytes>> records;
  for (const auto& [name, text] : values) {
    Bytes ref(10, ' ');
    m->SaveLobStream({'M'}, ref, text);
    records.emplace_back(name, ref);
  }
  // An edited value: the record refers to the second one only.
  m->SaveLobStream({'M'}, records[0].second, std::string("Control plan rev. C"));
  m->CloseLobFile();
  WriteFileBytes(dir_ + "/t.dbf", TinyDbf(records));

  std::string expected;
  for (size_t i = 0; i < values.size(); ++i)
    expected += values[i].first + "|" + (i == 0 ? "Control plan rev. C" : values[i].second) + "\n";

  const std::string py = RunCommand(
      "/usr/bin/python3 -c \"import sys, dbfread\n"
      "for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):\n"
      "    sys.stdout.buffer.write((r['NAME'] + '|' + (r['NOTES'] or '') + "
      "chr(10)).encode('latin-1'))\" " +
      dir_ + "/t.dbf");
  EXPECT_EQ(py, expected);

  const std::string pl = RunCommand(
      "perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; "
      "for $i (0 .. $t->last_record) { ($d, $n, $m) = $t->get_record($i); "
      "$n =~ s/ +$//; print $n, \"|\", (defined $m ? $m : \"\"), \"\\n\" }' " +
      dir_ + "/t.dbf");
  EXPECT_EQ(pl, expected);
}

}  // namespace
