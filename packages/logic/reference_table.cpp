#include "packages/logic/reference_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/sys/codepage.h"
#include "platform/sys/scope_exit.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"
#include "tables/indexes/key_sorters.h"

namespace qv {

QString StoredVcdId(const QString& vcd_id) { return vcd_id.left(kRefVcdIdWidth); }

namespace {

QString ProductFilter(const QString& key) {
  return QStringLiteral("PRODUCT='") + QuotedForFilter(key) + u'\'';
}

// The reference rows of one or more packages as the table's fields take
// them: each text in the table's code page, cut where the field would cut it
// (at its width or at a zero byte), written one after another into blocks
// that never move, so that a row costs no allocation and no copy of its own.
// A package is its PRODUCT text, then its rows; a row is the lengths of its
// VCD_ID, GROUPNAME and ITEMNAME texts (two bytes each), then the texts. A
// package's PRODUCT or a row that might not fit the rest of a block starts
// the next one; the reading follows the same rule.
class ReferenceRows : public DocumentRowVisitor {
 public:
  // The widths of the table's PRODUCT, GROUPNAME and ITEMNAME fields
  // (VCD_ID holds at most kRefVcdIdWidth characters of its text anyway).
  explicit ReferenceRows(const TXBSmartDBF& vcdstore);

  // The rows added next belong to the part version `key`.
  void BeginPackage(const QString& key) {
    NewBlockUnlessFits(product_width_);
    packages_.push_back({Put(key, product_width_), 0});
  }
  void Add(const PackageRow& row) {
    if (!row.IsDocumentReference()) return;
    AddRow(row.vcd_id, row.group_name, row.item_name);
  }
  void Row(std::u16string_view group_name, std::u16string_view item_name,
           std::u16string_view vcd_id) override {
    AddRow(View(vcd_id), View(group_name), View(item_name));
  }
  bool Empty() const { return packages_.empty(); }
  // Appends one record per row, package after package, in the order added.
  void AppendTo(TXBSmartDBF& vcdstore) const;

 private:
  // Blocks of one large page each, where the system has them: a new block
  // is then one page fault, not 512.
  static constexpr size_t kBlockBytes = size_t(2) << 20;
  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  using Block = std::unique_ptr<char[], FreeBlock>;
  struct Package {
    uint16_t product_size;
    size_t rows;
  };
  static QStringView View(std::u16string_view text) {
    return QStringView(text.data(), qsizetype(text.size()));
  }
  size_t RowRoom() const { return 6 + size_t(kRefVcdIdWidth) + group_width_ + item_width_; }
  void AddRow(QStringView vcd_id, QStringView group_name, QStringView item_name) {
    NewBlockUnlessFits(RowRoom());
    char* lengths = blocks_.back().get() + used_;
    used_ += 6;
    const uint16_t sizes[3] = {Put(vcd_id.left(kRefVcdIdWidth), size_t(kRefVcdIdWidth)),
                               Put(group_name, group_width_), Put(item_name, item_width_)};
    std::memcpy(lengths, sizes, sizeof sizes);
    ++packages_.back().rows;
    ++rows_;
  }
  void NewBlockUnlessFits(size_t bytes) {
    if (!blocks_.empty() && used_ + bytes <= kBlockBytes) return;
    Block block(static_cast<char*>(std::aligned_alloc(kBlockBytes, kBlockBytes)));
    if (block == nullptr) throw std::bad_alloc();
    xb::sorter::AskForLargePages(block.get(), kBlockBytes);
    blocks_.push_back(std::move(block));
    used_ = 0;
  }
  // Writes `text` in the table's code page (as ToAnsi does), as a field of
  // `width` bytes takes it: no more than `width` bytes, and nothing from a
  // zero byte on. Answers the length written.
  uint16_t Put(QStringView text, size_t width);

  size_t product_width_, group_width_, item_width_;
  std::vector<Block> blocks_;
  size_t used_ = 0;
  size_t rows_ = 0;
  std::vector<Package> packages_;
};

// The width of a text field of the table (the layout's while it is closed);
// a text field is never wider than its length's two bytes can say.
size_t TextWidth(const TXBSmartDBF& vcdstore, int field) {
  const int size =
      vcdstore.Active() ? vcdstore.Fields()[field]->Size() : kReferenceFields[field].length;
  return std::min<size_t>(size_t(std::max(size, 0)), 0xFFFF);
}

ReferenceRows::ReferenceRows(const TXBSmartDBF& vcdstore)
    : product_width_(TextWidth(vcdstore, kRefProductField)),
      group_width_(TextWidth(vcdstore, kRefGroupNameField)),
      item_width_(TextWidth(vcdstore, kRefItemNameField)) {}

uint16_t ReferenceRows::Put(QStringView text, size_t width) {
  char* out = blocks_.back().get() + used_;
  const char16_t* units = text.utf16();
  const qsizetype size = text.size();
  // Most texts are plain ASCII without a zero: their first `width` units
  // are the bytes, found and copied by loops the compiler vectorises.
  const size_t head = std::min(size_t(size), width);
  unsigned other = 0;
  for (size_t i = 0; i < head; ++i) other |= unsigned(units[i] - 1u >= 0x7Fu);
  if (other == 0) {
    for (size_t i = 0; i < head; ++i) out[i] = char(units[i]);
    used_ += head;
    return uint16_t(head);
  }
  size_t n = 0;
  for (qsizetype i = 0; i < size && n < width; ++i) {
    const QChar c = text[i];
    int b = c.unicode();
    if (b >= 0x80) {
      if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) ++i;
      b = c.isSurrogate() ? -1 : xb::UnicodeToCp1252(c.unicode());
      if (b < 0) b = '?';
    }
    if (b == 0) break;
    out[n++] = char(b);
  }
  used_ += n;
  return uint16_t(n);
}

void ReferenceRows::AppendTo(TXBSmartDBF& vcdstore) const {
  // The rows are read as they were written, and their texts go straight
  // from the blocks into the record.
  struct Writing {
    const ReferenceRows& from;
    TXBSmartDBF& table;
    TField* product;
    TField* vcd_id;
    TField* group_name;
    TField* item_name;
    size_t block = 0, used = 0;
    size_t package = 0, left_in_package = 0;
    std::string_view product_text{};
    bool started = false;
    // The next `size` bytes, once they are known to fit.
    std::string_view Take(size_t size) {
      const char* p = from.blocks_[block].get() + used;
      used += size;
      return {p, size};
    }
    void SkipToFit(size_t bytes) {
      if (started && used + bytes <= kBlockBytes) return;
      if (started) ++block;
      started = true;
      used = 0;
    }
    void Fill() {
      while (left_in_package == 0) {
        const Package& p = from.packages_[package++];
        SkipToFit(from.product_width_);
        product_text = Take(p.product_size);
        left_in_package = p.rows;
      }
      --left_in_package;
      SkipToFit(from.RowRoom());
      uint16_t sizes[3];
      std::memcpy(sizes, Take(6).data(), sizeof sizes);
      table.SetTextBytes(product, product_text);
      table.SetTextBytes(vcd_id, Take(sizes[0]));
      table.SetTextBytes(group_name, Take(sizes[1]));
      table.SetTextBytes(item_name, Take(sizes[2]));
    }
  } w{*this,
      vcdstore,
      vcdstore.Fields()[kRefProductField],
      vcdstore.Fields()[kRefVcdIdField],
      vcdstore.Fields()[kRefGroupNameField],
      vcdstore.Fields()[kRefItemNameField]};
  Writing* writing = &w;
  vcdstore.AppendRun(rows_, [writing](size_t) { writing->Fill(); });
}

// Reads the file at `path` into `bytes` (which keeps its room): false when
// no regular file is there. A file that is there but can't be read raises
// as ReadWholeFile does.
bool ReadPackageBytes(const QString& path, std::string& bytes) {
  const auto read_slowly = [&] {
    const QByteArray whole = ReadWholeFile(path);  // raises with the reason
    bytes.assign(whole.constData(), size_t(whole.size()));
    return true;
  };
  // O_NONBLOCK: a FIFO in a package's place opens at once (and is passed
  // over below) instead of waiting for a writer that never comes.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? false : read_slowly();
  xb::Finally close([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_slowly();
  if (!S_ISREG(st.st_mode)) return false;
  // One byte of room more than the file holds: a read that falls short of
  // it has met the end of the file.
  size_t total = 0;
  bytes.resize(size_t(st.st_size) + 1);
  for (;;) {
    const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_slowly();
    total += size_t(n);
    if (n == 0 || total < bytes.size()) break;
    bytes.resize(bytes.size() * 2);  // the file grew while it was read
  }
  bytes.resize(total);
  return true;
}

// Reads the package files of a list, in its order, on a thread of its own,
// a few files ahead of the one taken, so that opening and reading the files
// (and waiting for the disk) overlaps the parsing of the files before. Where
// no thread can be started, each file is read when it is taken.
class PackageFilesAhead {
 public:
  explicit PackageFilesAhead(const std::vector<std::pair<QString, QString>>& files)
      : files_(files) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Read as the files are taken.
    }
  }
  ~PackageFilesAhead() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  PackageFilesAhead(const PackageFilesAhead&) = delete;
  PackageFilesAhead& operator=(const PackageFilesAhead&) = delete;

  // The bytes of the next file of the list into `bytes`, whose room goes to
  // the reading of a later file: false when no regular file is there. A file
  // that can't be read raises here, as ReadPackageBytes does.
  bool Next(std::string& bytes) {
    const size_t i = taken_++;
    if (!thread_.joinable()) return ReadPackageBytes(files_[i].second, bytes);
    Slot& slot = slots_[i % kAhead];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot.ready; });
    slot.ready = false;
    bytes.swap(slot.bytes);
    const bool present = slot.present;
    const std::exception_ptr error = std::exchange(slot.error, nullptr);
    lock.unlock();
    changed_.notify_all();
    if (error) std::rethrow_exception(error);
    return present;
  }

 private:
  static constexpr size_t kAhead = 8;
  struct Slot {
    std::string bytes;
    bool present = false;
    bool ready = false;  // read and not yet taken
    std::exception_ptr error;
  };
  void Run() {
    for (size_t i = 0; i < files_.size(); ++i) {
      Slot& slot = slots_[i % kAhead];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot.ready; });
        if (stop_) return;
      }
      // The slot is this thread's until it is marked ready.
      bool present = false;
      std::exception_ptr error;
      try {
        present = ReadPackageBytes(files_[i].second, slot.bytes);
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard lock(mutex_);
        slot.present = present;
        slot.error = error;
        slot.ready = true;
      }
      changed_.notify_all();
      if (error) return;  // the build stops there
    }
  }

  const std::vector<std::pair<QString, QString>>& files_;
  size_t taken_ = 0;
  std::array<Slot, kAhead> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

// Marks deleted every row of the table, as its filter shows them, whose
// PRODUCT is one of `keys`.
void MarkRowsOf(TXBSmartDBF& vcdstore, const QSet<QString>& keys) {
  vcdstore.DisableControls();
  xb::Finally enable([&] { vcdstore.EnableControls(); });
  for (vcdstore.First(); !vcdstore.Eof(); vcdstore.Next()) {
    if (keys.contains(FieldText(vcdstore, kRefProductField))) vcdstore.MarkDeleted();
  }
}

// The part versions of the product table with the path of their package
// file, in record order; a repeated key takes the place of its last record,
// as repeated saves would leave it.
std::vector<std::pair<QString, QString>> PackageFilesOf(TDataSet& productdb,
                                                        const QString& package_folder) {
  std::vector<QString> keys;
  QHash<QString, size_t> last_index;
  WalkAllRecords(productdb, [&] {
    const QString key = FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
                        FieldText(productdb, product_fields::VERSION);
    if (!IsOnePathComponent(key)) return;
    last_index.insert(key, keys.size());
    keys.push_back(key);
  });
  std::vector<std::pair<QString, QString>> files;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (last_index.value(keys[i]) != i) continue;
    const QString file = InDataFolder(package_folder, keys[i] + QStringLiteral(".ppap"));
    if (!file.isEmpty()) files.emplace_back(keys[i], file);
  }
  return files;
}

}  // namespace

void ReplaceReferenceRows(TXBSmartDBF& vcdstore, const QString& key, const PackageRows& rows) {
  if (!vcdstore.Active()) return;
  xb::Finally unfiltered([&] {
    if (vcdstore.Active()) vcdstore.SetFiltered(false);
  });
  ApplyFilter(vcdstore, ProductFilter(key));
  MarkRowsOf(vcdstore, {key});
  vcdstore.SetFiltered(false);
  vcdstore.Pack();
  ReferenceRows references(vcdstore);
  references.BeginPackage(key);
  for (const PackageRow& row : rows) references.Add(row);
  references.AppendTo(vcdstore);
}

int BuildReferenceTable(TDataSet& productdb, TXBSmartDBF& vcdstore, const QString& package_folder,
                        const FormatSettings& formats) {
  ReferenceRows references(vcdstore);
  QSet<QString> built;
  std::string bytes;
  PackageReadRoom room;
  const std::vector<std::pair<QString, QString>> files = PackageFilesOf(productdb, package_folder);
  PackageFilesAhead ahead(files);
  for (const auto& [key, file] : files) {
    if (!ahead.Next(bytes)) continue;
    references.BeginPackage(key);
    ReadDocumentRows(bytes, formats, references, room);
    built.insert(key);
  }
  if (references.Empty() || !vcdstore.Active()) return static_cast<int>(built.size());

  vcdstore.SetFiltered(false);
  MarkRowsOf(vcdstore, built);
  vcdstore.Pack();
  vcdstore.DisableControls();
  xb::Finally enable([&] { vcdstore.EnableControls(); });
  references.AppendTo(vcdstore);
  return static_cast<int>(built.size());
}

bool PackagesHoldDocumentRows(TDataSet& productdb, const QString& package_folder,
                              const FormatSettings& formats) {
  // Counts the rows of one file; a file that fails counts none.
  struct Counting : DocumentRowVisitor {
    int rows = 0;
    void Row(std::u16string_view, std::u16string_view, std::u16string_view) override { ++rows; }
  } counting;
  std::string bytes;
  PackageReadRoom room;
  for (const auto& [key, file] : PackageFilesOf(productdb, package_folder)) {
    counting.rows = 0;
    try {
      if (!ReadPackageBytes(file, bytes)) continue;
      ReadDocumentRows(bytes, formats, counting, room);
    } catch (const std::exception&) {
      continue;
    }
    if (counting.rows > 0) return true;
  }
  return false;
}

bool IsReferenceTableEmpty(TXBSmartDBF& vcdstore) {
  if (!vcdstore.Active()) return false;
  // The table shows deleted records and the caller keeps it unfiltered, so
  // a first record exists exactly when the file holds one.
  const bool filtered = vcdstore.Filtered();
  vcdstore.SetFiltered(false);
  const bool empty = vcdstore.IsEmpty();
  vcdstore.SetFiltered(filtered);
  return empty;
}

}  // namespace qv
