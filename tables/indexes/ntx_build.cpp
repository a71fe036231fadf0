// Index builds of TXBNTXIndex: CreateIndex and Reindex insert the keys of all
// records into a new tree, sorted a batch at a time; CreateCompactIndex and
// CreateIndexUsingSorter sort all keys first and write the tree bottom-up.
//
// Every build of a file index is a whole-file replacement
// (platform/sys/file_replacement.h): the tree is written to a temporary file
// in the index file's folder that takes the index file's place only after it
// was written and flushed to disk; a failure, a full disk or a crash leaves
// the old index as it was, and no temporary file stays behind. Indexes kept
// in streams are written in place. A build runs only as the table's sole
// user (SoleTableUse): another open of the table would go on changing the
// old index file.
//
// Keys are collected in the table's text form and compared as the tree
// compares them; they are turned into their stored form (OEM when the index
// translates keys) only when they are written. Records are read up to the
// table's record count, deleted ones included; a Unique build keeps the key
// of the lowest record number.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/db/format_settings.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"
#include "platform/sys/scope_exit.h"
#include "tables/expr/expr_parser.h"
#include "tables/format/dbf_table_io.h"
#include "tables/format/dbf_util.h"
#include "tables/indexes/merge_sorter.h"
#include "tables/indexes/ntx_bulk.h"
#include "tables/indexes/ntx_compact.h"
#include "tables/indexes/ntx_image_tree.h"
#include "tables/indexes/ntx_index.h"

using ntx::kPageSize;
using xb::Finally;

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Deletes a temporary file (the block file of a merge sorter) on every path.
class TmpFile {
 public:
  TmpFile() = default;
  explicit TmpFile(std::string name) : name_(std::move(name)) {}
  ~TmpFile() {
    if (!name_.empty()) std::remove(name_.c_str());
  }
  TmpFile(const TmpFile&) = delete;
  TmpFile& operator=(const TmpFile&) = delete;
  TmpFile& operator=(TmpFile&& o) noexcept {
    std::swap(name_, o.name_);
    return *this;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Page-cache size of a build: 3 x the expected tree height, as an open index.
int AutoBuffers(uint32_t records, int half_page) {
  double levels = std::nearbyint(std::log(double(records) + 100000.0) /
                                 std::log(double(std::max(half_page, 1)) + 1.0));
  return 3 * int(levels);
}

// The most pages an in-tree build holds in memory when the index sizes its
// cache itself: the whole new tree (every page at least half full), up to
// 256 MiB of pages. Each sorted batch spreads its keys over the whole tree;
// with the few blocks of an open index every insertion wrote one block out
// and read another, so the build took several times as long as the reads
// and sorting it needs. Within the limit each page is written once, at the
// end, in file order; a larger tree goes through a page cache of this many
// pages.
constexpr uint64_t kMaxBuildPages = 256 * 1024;

}  // namespace

struct TXBNTXIndex::BuildPlan {
  const char* who = "";
  xb::IndexHost* table = nullptr;
  ntx::Header header;
  ntx::KeyOrder order;
  uint16_t key_size = 0;
  bool unique = false;
  bool has_for = false;
  bool file_storage = true;
  std::string target;                             // the index file
  std::unique_ptr<xb::ReplacementFile> new_file;  // the file being built
  const std::string& tmp() const { return new_file->name(); }
  std::vector<uint8_t> record;
};

ntx::KeyOrder TXBNTXIndex::BuildKeyOrder(const ntx::Header& h) {
  ntx::KeyOrder order;
  order.key_size = h.key_size();
  order.desc = h.descend();
  order.weights = CollationTable();
  order.key_translate = KeyTranslate;
  if (OnCompareKeys) {
    order.on_compare = [this](const char* a, const char* b, uint32_t len) {
      int c = 0;
      OnCompareKeys(this, a, b, len, c);
      return c;
    };
  }
  xb::IndexHost* t = Table();
  if (t != nullptr && t->HostOEM()) {
    order.translate = [t](const char* src, char* dst, int len, bool to_oem) {
      t->HostTranslate(src, dst, len, to_oem);
    };
  }
  return order;
}

TXBNTXIndex::BuildPlan TXBNTXIndex::PrepareBuild(const char* who, bool reuse_header,
                                                 bool bottom_up) {
  BuildPlan plan;
  plan.who = who;
  plan.table = Table();
  if (plan.table == nullptr || !plan.table->HostIsOpen()) {
    throw Exception(std::string(who) + ": Create index only on active DataSet");
  }
  xb::IndexHost& t = *plan.table;
  plan.record.assign(t.HostRecordSize(), ' ');
  plan.has_for = !for_expresion_.empty();

  ntx::Header& h = plan.header;
  // The key layout of every build, a rebuild over the old header too: the
  // width the key expression gives on a blank record (or what OnCreateIndex
  // chooses), never an old header's key size.
  auto key_layout = [&] {
    std::string key;
    {
      PresentedRecord blank(t, plan.record.data());
      EvaluteKey(key);
    }
    TIndexAttributes attr;
    if (OnCreateIndex) {
      OnCreateIndex(order_, attr);
    } else {
      attr.KeySize = uint16_t(std::min<size_t>(key.size(), 0xFFFF));
      attr.KeyDec = uint16_t(std::max(KeyParser()->GetKeyDecimals(), 0));
      attr.KeyExpresion = key_expresion_;
      attr.ForExpresion = for_expresion_;
    }
    if (attr.KeySize < ntx::kMinKeySize || attr.KeySize > ntx::kMaxKeySize) {
      throw Exception(std::string(who) + ": Key size " + std::to_string(attr.KeySize) +
                      " is out of the range 1..330");
    }
    return attr;
  };
  if (reuse_header) {
    std::memcpy(h.bytes(), HeaderImage().bytes(), kPageSize);
    TIndexAttributes attr = key_layout();
    h.SetKeyLayout(attr.KeySize, attr.KeyDec);
  } else {
    DefineBag();
    if (order_ == nullptr) order_ = bag_->NTXOrder();
    TIndexAttributes attr = key_layout();
    h.Clear();
    h.SetKeyLayout(attr.KeySize, attr.KeyDec);
    if (!h.set_key_expression(attr.KeyExpresion) || !h.set_for_expression(attr.ForExpresion)) {
      throw Exception(std::string(who) + ": Expression is longer than 255 characters");
    }
    h.set_unique(Unique());
    h.set_descend(Desc());
    // The in-tree build keeps the index's order name; the bottom-up builds
    // leave it empty, so it reads back as the file's base name.
    if (!bottom_up) h.set_order_name(closed_order_, ntx::kOrderNameShown);
    plan.has_for = !attr.ForExpresion.empty() && !for_expresion_.empty();
  }
  h.set_signature(ClipperVer == v520 || ClipperVer == v530 ? 7 : 6);
  h.set_version(bottom_up ? 0 : 1);
  h.set_root(kPageSize);
  h.set_free_head(0);
  h.bytes()[ntx::kReserved1] = 0;
  h.bytes()[ntx::kReserved2] = 0;
  plan.key_size = h.key_size();
  plan.unique = h.unique();

  engine_sets_collation_ = true;
  {
    Finally done([this] { engine_sets_collation_ = false; });
    SetCollationType(Collation().CollationType);
  }
  plan.order = BuildKeyOrder(h);

  plan.file_storage = bag_->StorageType == pstFile;
  plan.target = bag_->IndexFileName();
  if (plan.file_storage) {
    if (plan.target.empty())
      throw Exception(std::string(who) + ": Create error \"" + Name() + "\"");
    try {
      plan.new_file = std::make_unique<xb::ReplacementFile>(plan.target);
    } catch (const Exception&) {
      throw Exception(std::string(who) + ": Create error \"" + Name() + "\"");
    }
  }
  return plan;
}

template <class OnKey>
void TXBNTXIndex::ForEachRecordKey(BuildPlan& plan, OnKey on_key) {
  xb::IndexHost& t = *plan.table;
  const uint32_t records = t.HostRecordCount();
  const uint32_t size = std::max<uint32_t>(t.HostRecordSize(), 1);
  // Records are read straight from the file, 64 KiB at a time.
  const uint32_t per_read = std::max<uint32_t>(1, 65536 / size);
  xb::RegistryBuffer block(this, per_read * size);
  uint8_t* records_read = reinterpret_cast<uint8_t*>(block.data());
  TXBDBFExprParser* parser = OnEvaluteKey ? nullptr : KeyParser();
  bool for_on = plan.has_for;
  if (for_on && !OnEvaluteFor) ForParser();
  std::string key;
  ntx::KeyBuffer text{};
  for (uint32_t n = 1; n <= records;) {
    uint32_t got = t.HostReadRecords(n, std::min(per_read, records - n + 1), records_read);
    if (got == 0) break;
    for (uint32_t k = 0; k < got; ++k, ++n) {
      PresentedRecord present(t, records_read + size_t(k) * size);
      EvaluteKey(key);
      if (for_on && !EvaluteFor()) continue;
      // The key's bytes, NULs up to the key size.
      const size_t len = std::min<size_t>(key.size(), plan.key_size);
      std::memcpy(text.data(), key.data(), len);
      std::memset(text.data() + len, 0, plan.key_size - len);
      on_key(n, text.data(), parser ? uint32_t(parser->KeyHash) : 0u);
    }
  }
}

namespace {

// The sorters compare keys as the tree does; plain byte order takes the
// sorter's own text comparison.
void SetKeyCompare(xb::sorter::SorterSettings& s, ntx::KeyOrder& order) {
  if (!order.on_compare && order.weights == nullptr && !order.desc) {
    s.TextKeys = true;
    return;
  }
  s.OnCompare = [&order](void*, const uint8_t* a, const uint8_t* b, uint16_t n) {
    int c = order.CompareKeys(a + 8, b + 8, n);
    return order.desc ? -c : c;
  };
}

}  // namespace

void TXBNTXIndex::InstallBuild(BuildPlan& plan, bool activate) {
  if (plan.file_storage) {
    // Flushed (with the old file's group, ACL and permissions; a new one as
    // any create makes it) while the old index is still open; then renamed
    // over it.
    try {
      plan.new_file->Flush();
    } catch (const xb::FileReplaceError& e) {
      throw EWriteError(std::string(plan.who) + ": Can not write \"" + plan.target +
                        "\": " + e.reason());
    }
    bool was_open = IsOpen();
    if (was_open) CloseReplacedFile();
    try {
      plan.new_file->Commit();
    } catch (const xb::FileReplaceError& e) {
      if (was_open) Open();
      throw EWriteError(std::string(plan.who) + ": Can not replace \"" + plan.target +
                        "\": " + e.reason());
    }
  } else if (IsOpen()) {
    CloseReplacedFile();
  }
  if (Open() && activate) SetActive(true);
}

void TXBNTXIndex::CloseReplacedFile() {
  try {
    CloseFile();
  } catch (const Exception&) {
    // The new tree takes the old file's place; the file is let go in any case.
  }
}

// ---------------------------------------------------------------------------
// In-tree builds

void TXBNTXIndex::CreateIndex(bool Activate, uint32_t SorterMemory) {
  xb::SoleTableUse sole(Table(), "TXBNTXIndex.CreateIndex");
  const bool reuse = reuse_file_;
  BuildPlan plan = PrepareBuild("TXBNTXIndex.CreateIndex", reuse && IsOpen(), false);
  ntx::Header& h = plan.header;
  building_ = true;
  Finally done([this] { building_ = false; });

  // The new tree lives in the temporary file (or the bag's stream) with a
  // page cache of its own.
  TProxyStream tmp_stream;
  TProxyStream* out = &tmp_stream;
  if (plan.file_storage) {
    tmp_stream.SetFileName(plan.tmp());
    if (tmp_stream.CreateProxyStream() < 0) {
      throw Exception("TXBNTXIndex.CreateIndex: Create error \"" + Name() + "\"");
    }
  } else {
    if (IsOpen()) CloseReplacedFile();
    bag_->PrepareStream();
    if (bag_->Stream().IsOpen()) bag_->Stream().Close();
    if (bag_->Stream().CreateProxyStream() < 0) {
      throw Exception("TXBNTXIndex.CreateIndex: Create error \"" + Name() + "\"");
    }
    out = &bag_->Stream();
  }
  xb::WriteAt(*out, 0, h.bytes(), kPageSize);
  TXBLimitIndexPages& lp = LimitPages();
  const uint32_t records = plan.table->HostRecordCount();
  if (lp.LimitPagesType == lbtAuto) lp.LimitBuffers = AutoBuffers(records, h.half_page());

  const uint16_t ks = plan.key_size;
  const uint64_t capacity = std::max<uint64_t>(1, SorterMemory / (uint32_t(ks) + 8));
  xb::sorter::SorterSettings s;
  s.Capacity = uint32_t(std::min<uint64_t>(capacity, 0x7FFFFFF0u));
  s.KeySize = ks;
  s.Unique = plan.unique;
  ntx::KeyOrder& order = plan.order;
  SetKeyCompare(s, order);
  if (!order.Plain()) {
    // Buckets by the first byte hold ranges of the key order only for plain
    // byte order: other orders get one bucket.
    s.OnHash = [](void*, const uint8_t*, int32_t& code) { code = 0; };
    s.HashTableSizeBits = 0;
    s.MaxBitsInHashCode = 0;
  }
  TXBRedBlackTreeSorter sorter(s);
  std::vector<uint8_t> item(size_t(ks) + 8);
  auto add_records = [&](const std::function<void()>& empty_sorter) {
    ForEachRecordKey(plan, [&](uint32_t recno, const uint8_t* text, uint32_t hash) {
      std::memcpy(item.data(), &hash, 4);
      std::memcpy(item.data() + 4, &recno, 4);
      std::memcpy(item.data() + 8, text, ks);
      sorter.AddItem(item.data());
      if (sorter.Count() >= s.Capacity) empty_sorter();
    });
    empty_sorter();
  };

  // When the index sizes its own cache (or leaves it unlimited) and the new
  // tree fits, the tree is built as the file's image in memory and written
  // out once.
  const ntx::Geometry g = h.geometry();
  const uint64_t most_pages = ntx::ImageTree::MostPages(records, g);
  if (lp.LimitPagesType != lbtLimited && most_pages <= kMaxBuildPages) {
    ntx::ImageTree tree(g, order, most_pages, plan.target);
    std::vector<const uint8_t*> batch;
    batch.reserve(s.Capacity);
    add_records([&] {
      sorter.Sort();
      batch.clear();
      for (bool end = sorter.FirstSortItem(); !end; end = sorter.NextSortItem())
        batch.push_back(sorter.CurrentSortItem());
      tree.AddSorted(
          uint32_t(batch.size()), [&](uint32_t i) { return batch[i] + 8; },
          [&](uint32_t i) { return TXBSorterAbstract::RecNoOf(batch[i]); },
          // A key that an earlier batch put in the tree stays with its record.
          [&](uint32_t i) { return plan.unique && tree.HoldsKey(batch[i] + 8); });
      sorter.Clear();
    });
    tree.WriteOut(*out, plan.table->HostCrypt());
    h.set_root(tree.root());
    xb::WriteAt(*out, 0, h.bytes(), kPageSize);
    if (plan.file_storage) tmp_stream.Close();
    InstallBuild(plan, Activate);
    return;
  }

  TXBNTXBuffers cache;
  cache.limit_type = lp.LimitPagesType;
  cache.SetPagesPerBuffer(lp.PagesPerBuffer);
  cache.LimitBuffers = lp.LimitBuffers;
  if (lp.LimitPagesType == lbtAuto) {
    // A tree too large to hold whole: the cache keeps up to the limit.
    cache.LimitBuffers =
        std::max<int>(lp.LimitBuffers, int(kMaxBuildPages / uint64_t(cache.PagesPerBuffer()) + 1));
  }
  cache.crypt = plan.table->HostCrypt();
  ntx::Tree tree(h, cache, plan.order);
  tree.stream = out;
  tree.file_name = plan.target;
  tree.g = g;
  tree.eof = kPageSize;
  h.set_root(tree.AddNewPage());

  ntx::KeyBuffer stored{};
  add_records([&] {
    sorter.Sort();
    for (bool end = sorter.FirstSortItem(); !end; end = sorter.NextSortItem()) {
      const uint8_t* it = sorter.CurrentSortItem();
      const uint8_t* text = it + 8;
      if (plan.unique) {
        // A key that an earlier batch put in the tree stays with its record.
        ntx::Tree::Path path;
        if (tree.SeekPath(path, text, ks, 0, false)) {
          ntx::KeyBuffer found{};
          uint32_t recno = 0;
          tree.ItemAt(path, &found, &recno);
          if (tree.TextVsItem(text, found.data()) == 0) continue;
        }
      }
      order.ToStored(text, stored.data());
      tree.AddItem(TXBSorterAbstract::RecNoOf(it), stored.data());
    }
    sorter.Clear();
  });
  cache.Flush(*out);
  xb::WriteAt(*out, 0, h.bytes(), kPageSize);
  if (plan.file_storage) tmp_stream.Close();
  InstallBuild(plan, Activate);
}

void TXBNTXIndex::Reindex(bool Activate) {
  xb::SoleTableUse sole(Table(), "TXBNTXIndex.Reindex");
  reuse_file_ = true;
  Finally done([this] { reuse_file_ = false; });
  CreateIndex(Activate, 65536);
}

void TXBNTXIndex::SetCreateNow(bool value) {
  if (value) CreateIndex(true, 65536);
}

// ---------------------------------------------------------------------------
// Bottom-up builds

namespace {

// Turns a sorted key from the table's text into its stored form in place;
// empty when keys are stored as they are.
std::function<void(uint8_t*)> StoredForm(const ntx::KeyOrder& order) {
  if (!order.Translating()) return {};
  return [&order](uint8_t* key) {
    uint8_t text[ntx::kMaxKeySize + 1];
    std::memcpy(text, key, size_t(order.key_size));
    order.ToStored(text, key);
  };
}

// Pages of one write of a bottom-up build: a whole number of PagesPerBuffer,
// at least 64 pages (the default of 4 pages made a million keys take five
// thousand writes). The bytes written do not change.
uint32_t BatchPages(const TXBLimitIndexPages& lp) {
  int pages = lp.PagesPerBuffer;
  if (pages > 510) {
    throw Exception("TXBNTXIndex: PagesPerBuffer " + std::to_string(pages) +
                    " is larger than 510!");
  }
  constexpr uint32_t kLeastPages = 64;
  const uint32_t per = uint32_t(std::max(pages, 1));
  return (kLeastPages + per - 1) / per * per;
}

}  // namespace

// The page writer of a bottom-up build: the temporary file, or the bag's
// stream for an index kept in a stream (closed first, the stream prepared
// anew).
void TXBNTXIndex::OpenBuildWriter(BuildPlan& plan, TXBNTXCompactIndex& writer) {
  if (plan.file_storage) {
    writer.SetFileName(plan.tmp());
  } else {
    if (IsOpen()) CloseReplacedFile();
    bag_->PrepareStream();
    writer.SetStream(&bag_->Stream());
  }
  writer.SetCrypt(plan.table->HostCrypt());
  writer.CreateEmptyIndex(plan.header.bytes());
}

void TXBNTXIndex::CreateCompactIndex(uint32_t BlockBufferSize, bool Activate,
                                     bool TmpInIndexFolder) {
  xb::SoleTableUse sole(Table(), "TXBNTXIndex.CreateCompactIndex");
  static const char* kWho = "TXBNTXIndex.CreateCompactIndex";
  BuildPlan plan = PrepareBuild(kWho, false, true);
  ntx::KeyOrder& order = plan.order;
  const uint16_t ks = plan.key_size;
  NtxKeyCompare compare = [&order, ks](const uint8_t* a, const uint8_t* b) {
    if (!order.on_compare && order.weights == nullptr && !order.desc) {
      return TXBSorterAbstract::CompareTextKeys(a, b, ks);
    }
    int c = order.CompareKeys(a, b, ks);
    return order.desc ? -c : c;
  };
  std::string tmp_folder = TmpInIndexFolder ? FolderOf(plan.target) : kSystemTmpPath;
  NtxBlockBuild build(kWho, BlockBufferSize, plan.header.bytes(), compare, plan.unique, tmp_folder);
  build.SetPlainTextKeys(!order.on_compare && order.weights == nullptr && !order.desc);
  // The merges run beside the reading on helper threads, unless the keys
  // are compared through the program's own event (called on this thread
  // only).
  if (!order.on_compare) {
    build.SetConcurrentMerges(std::min(2u, std::max(1u, std::thread::hardware_concurrency()) - 1));
  }
  ForEachRecordKey(plan,
                   [&](uint32_t recno, const uint8_t* text, uint32_t) { build.Add(recno, text); });
  TXBNTXCompactIndex writer(BatchPages(LimitPages()));
  OpenBuildWriter(plan, writer);
  std::function<void(uint8_t*)> to_stored = StoredForm(order);
  build.Finish(writer, to_stored);
  InstallBuild(plan, Activate);
}

void TXBNTXIndex::CreateIndexUsingSorter(const xb::sorter::SorterClass& SorterClass,
                                         bool Activate) {
  xb::SoleTableUse sole(Table(), "TXBNTXIndex.CreateIndexUsingSorter");
  static const char* kWho = "TXBNTXIndex.CreateIndexUsingSorter";
  building_ = true;
  Finally done([this] { building_ = false; });
  BuildPlan plan = PrepareBuild(kWho, false, true);
  ntx::KeyOrder& order = plan.order;
  const uint16_t ks = plan.key_size;

  // The block file of a merge sorter lies beside the index, 0600, and goes
  // on every path.
  TmpFile block_file;
  TProxyStream block_stream;
  xb::sorter::SorterSettings s;
  if (SorterClass.IsOuterSorter) {
    block_file = TmpFile(
        GetTmpFileName(plan.file_storage ? FolderOf(plan.target) : std::string(kSystemTmpPath)));
    block_stream.SetFileName(block_file.name());
    block_stream.AccessMode().SetAccessMode(0x42);
    // The file has just been made, empty: it is opened as it is (cut again,
    // the file system would write it to the disk when it is closed).
    if (block_stream.Open() < 0) {
      throw Exception(std::string(kWho) + ": Create error \"" + block_file.name() + "\"");
    }
    s.TmpStream = &block_stream;
  }
  Finally close_blocks([&block_stream] { block_stream.Close(); });
  s.Capacity = plan.table->HostRecordCount();
  s.KeySize = ks;
  s.Unique = plan.unique;
  SetKeyCompare(s, order);
  const uint8_t* weights = order.weights;
  s.OnCompareBytes = [&order, weights](void*, uint8_t a, uint8_t b) {
    int c;
    if (weights != nullptr) {
      char x = char(a), y = char(b);
      if (order.translate) {
        order.translate(&x, &x, 1, true);
        order.translate(&y, &y, 1, true);
      }
      c = int(weights[uint8_t(x)]) - int(weights[uint8_t(y)]);
    } else {
      c = int(a) - int(b);
    }
    return order.desc ? -c : c;
  };
  if (HashTypeForTreeSorters != httsDefault) {
    s.HashTableSizeBits = uint32_t(HashTypeForTreeSorters) - 1;
    s.OnHash = [this](void*, const uint8_t* item, int32_t& code) {
      uint32_t hash = 0;
      GetKeyHashCode(item, hash);
      code = int32_t(hash);
    };
  } else if (!order.Plain()) {
    // The first key byte orders buckets only in plain byte order.
    s.OnHash = [](void*, const uint8_t*, int32_t& code) { code = 0; };
    s.HashTableSizeBits = 0;
  }
  s.MaxBitsInHashCode =
      HashTypeForTreeSorters != httsDefault ? uint32_t(std::clamp(MaxBitsInHashCode, 0, 32)) : 0;
  const TXBOuterSorterProperties& osp = OuterSorterProperties();
  s.InnerSorterClass = osp.InnerSorterClass;
  s.BufferSize = uint32_t(std::max(osp.BufferSize, 0));
  s.SortItemPerInnerSorter = osp.SortItemPerInnerSorter;
  std::unique_ptr<TXBSorterAbstract> sorter = SorterClass.Create(s);
  if (!sorter) throw Exception(std::string(kWho) + ": Sorter object is null!");

  std::vector<uint8_t> item(size_t(ks) + 8);
  ForEachRecordKey(plan, [&](uint32_t recno, const uint8_t* text, uint32_t hash) {
    std::memcpy(item.data(), &hash, 4);
    std::memcpy(item.data() + 4, &recno, 4);
    std::memcpy(item.data() + 8, text, ks);
    sorter->AddItem(item.data());
  });
  sorter->Sort();
  TXBNTXCompactIndex writer(BatchPages(LimitPages()));
  OpenBuildWriter(plan, writer);
  std::function<void(uint8_t*)> to_stored = StoredForm(order);
  WriteSorterOutput(*sorter, writer, to_stored);
  sorter.reset();
  InstallBuild(plan, Activate);
}

// ---------------------------------------------------------------------------
// Key hash

namespace {

// A numeric key text back to its number: negative numbers were stored with
// every character c as 92 - c behind a first character between "#" and ",".
double NumberOfKey(const uint8_t* key, uint32_t len, uint32_t decimals) {
  std::string text(reinterpret_cast<const char*>(key), len);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  bool negative = !text.empty() && text[0] >= '#' && text[0] <= ',';
  if (negative) {
    for (char& c : text) c = char(92 - c);
  }
  if (decimals > 0 && decimals < text.size()) text[text.size() - decimals - 1] = '.';
  double v = StrToDoubleC(text.c_str());
  return negative ? -v : v;
}

uint32_t Clamp32(double v) {
  if (std::isnan(v)) return 0;
  if (v < -2147483648.0) return 0x80000000u;
  if (v > 2147483647.0) return 0x7FFFFFFFu;
  return uint32_t(int32_t(v));
}

}  // namespace

void TXBNTXIndex::GetKeyHashCode(const uint8_t* item, uint32_t& hash) {
  if (building_) {
    std::memcpy(&hash, item, 4);
    return;
  }
  const uint8_t* key = item + 8;
  const uint32_t len = IsOpen() ? HeaderImage().key_size() : 0;
  const uint32_t decimals = IsOpen() ? HeaderImage().key_decimals() : 0;
  TFieldType type = ftUnknown;
  TXBDBFExprParser* parser = KeyParser();
  if (parser != nullptr && parser->Root() != nullptr) type = parser->Root()->data_type;
  switch (type) {
    case ftSmallint:
    case ftWord:
      hash = uint32_t(uint16_t(int64_t(NumberOfKey(key, len, 0))));
      return;
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftBCD:
    case ftFMTBcd:
      hash = Clamp32(std::trunc(NumberOfKey(key, len, decimals)));
      return;
    case ftCurrency:
      hash = Clamp32(std::trunc(NumberOfKey(key, len, decimals) * 10000.0));
      return;
    case ftDate:
    case ftDateTime:
    case ftTimeStamp: {
      // Day number since 30 December 1899 of the "YYYYMMDD" key.
      auto digits = [&](uint32_t from, uint32_t n) {
        int v = 0;
        for (uint32_t i = from; i < from + n && i < len; ++i) v = v * 10 + (key[i] - '0');
        return v;
      };
      if (len < 8) {
        hash = 0;
        return;
      }
      int y = digits(0, 4), m = digits(4, 2), d = digits(6, 2);
      // Days from civil (proleptic Gregorian), shifted to 1899-12-30.
      y -= m <= 2;
      int era = (y >= 0 ? y : y - 399) / 400;
      int yoe = y - era * 400;
      int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
      int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
      int64_t days = int64_t(era) * 146097 + doe - 719468 + 25569;
      hash = Clamp32(double(days));
      return;
    }
    case ftBoolean:
      hash = len > 0 && key[0] == 'T' ? 0xFFFFFFFFu : 0;
      return;
    default: {
      // Texts: the first four key bytes, the first the most significant; a
      // shorter key counts as followed by zero bytes and nothing past it is
      // read.
      hash = 0;
      for (uint32_t i = 0; i < 4; ++i) hash = hash << 8 | (i < len ? key[i] : 0);
      return;
    }
  }
}
