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
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/sys/codepage.h"
#include "platform/sys/large_pages.h"
#include "platform/sys/scope_exit.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

QString StoredVcdId(const QString& vcd_id) { return vcd_id.left(kRefVcdIdWidth); }

namespace {

QString ProductFilter(const QString& key) {
  return QStringLiteral("PRODUCT='") + QuotedForFilter(key) + u'\'';
}

// The widths of the table's PRODUCT, GROUPNAME and ITEMNAME fields (VCD_ID
// holds at most kRefVcdIdWidth characters of its text anyway).
struct TextWidths {
  size_t product, group, item;
};

// The width of a text field of the table (the layout's while it is closed);
// a text field is never wider than its length's two bytes can say.
size_t TextWidth(const TXBSmartDBF& vcdstore, int field) {
  const int size =
      vcdstore.Active() ? vcdstore.Fields()[field]->Size() : kReferenceFields[field].length;
  return std::min<size_t>(size_t(std::max(size, 0)), 0xFFFF);
}

TextWidths TextWidthsOf(const TXBSmartDBF& vcdstore) {
  return {TextWidth(vcdstore, kRefProductField), TextWidth(vcdstore, kRefGroupNameField),
          TextWidth(vcdstore, kRefItemNameField)};
}

// The reference rows of packages as the table's fields take them, written
// one after another into a buffer that keeps its room when it is emptied:
// each text in the table's code page, cut where the field would cut it (at
// its width or at a zero byte). A package is its PRODUCT text (its length in
// two bytes, then the text), then its rows; a row is the lengths of its
// VCD_ID, GROUPNAME and ITEMNAME texts (two bytes each), then the texts.
class PackageRowBytes : public DocumentRowVisitor {
 public:
  explicit PackageRowBytes(TextWidths widths) : widths_(widths) {}

  void Clear() { used_ = 0; }
  size_t Size() const { return used_; }
  std::string_view Bytes(size_t from, size_t to) const { return {bytes_.data() + from, to - from}; }

  // The rows added next belong to the part version `key`.
  void BeginPackage(QStringView key) {
    Room(2 + widths_.product);
    const uint16_t size = Put(key, widths_.product, used_ + 2);
    std::memcpy(bytes_.data() + used_, &size, 2);
    used_ += 2 + size;
    rows_ = 0;
  }
  void Add(const PackageRow& row) {
    if (!row.IsDocumentReference()) return;
    AddRow(row.vcd_id, row.group_name, row.item_name);
  }
  void Row(std::u16string_view group_name, std::u16string_view item_name,
           std::u16string_view vcd_id) override {
    AddRow(View(vcd_id), View(group_name), View(item_name));
  }
  // The rows of the package begun last.
  size_t Rows() const { return rows_; }

 private:
  static QStringView View(std::u16string_view text) {
    return QStringView(text.data(), qsizetype(text.size()));
  }
  void AddRow(QStringView vcd_id, QStringView group_name, QStringView item_name) {
    Room(6 + size_t(kRefVcdIdWidth) + widths_.group + widths_.item);
    size_t at = used_ + 6;
    uint16_t sizes[3];
    sizes[0] = Put(vcd_id.left(kRefVcdIdWidth), size_t(kRefVcdIdWidth), at);
    at += sizes[0];
    sizes[1] = Put(group_name, widths_.group, at);
    at += sizes[1];
    sizes[2] = Put(item_name, widths_.item, at);
    at += sizes[2];
    std::memcpy(bytes_.data() + used_, sizes, sizeof sizes);
    used_ = at;
    ++rows_;
  }
  // Room for `bytes` more bytes after the used ones.
  void Room(size_t bytes) {
    if (used_ + bytes > bytes_.size()) bytes_.resize(std::max(used_ + bytes, 2 * bytes_.size()));
  }
  // Writes `text` at byte `at` in the table's code page (as ToAnsi does), as a
  // field of `width` bytes takes it: no more than `width` bytes, and nothing
  // from a zero byte on. Answers the length written.
  uint16_t Put(QStringView text, size_t width, size_t at);

  TextWidths widths_;
  std::string bytes_;
  size_t used_ = 0;
  size_t rows_ = 0;
};

uint16_t PackageRowBytes::Put(QStringView text, size_t width, size_t at) {
  char* out = bytes_.data() + at;
  const char16_t* units = text.utf16();
  const qsizetype size = text.size();
  // Most texts are plain ASCII without a zero: their first `width` units
  // are the bytes, found and copied by loops the compiler vectorises.
  const size_t head = std::min(size_t(size), width);
  unsigned other = 0;
  for (size_t i = 0; i < head; ++i) other |= unsigned(units[i] - 1u >= 0x7Fu);
  if (other == 0) {
    for (size_t i = 0; i < head; ++i) out[i] = char(units[i]);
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
  return uint16_t(n);
}

// The reference rows of the packages of a build or a save, in the order
// added, kept in blocks that never move; each package's bytes (as
// PackageRowBytes writes them) lie in one block.
class ReferenceRows {
 public:
  // Adds a package's `bytes` with its `rows`.
  void AddPackage(std::string_view bytes, size_t rows) {
    NewBlockUnlessFits(bytes.size());
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    packages_.push_back({at, rows});
    rows_ += rows;
  }
  bool Empty() const { return packages_.empty(); }
  // Appends one record per row, package after package, in the order added.
  void AppendTo(TXBSmartDBF& vcdstore) const;

 private:
  // Blocks of one large page each, where the system has them: a new block
  // is then one page fault, not 512. A package larger than that has a block
  // of its own.
  static constexpr size_t kBlockBytes = size_t(2) << 20;
  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  using Block = std::unique_ptr<char[], FreeBlock>;
  struct Package {
    const char* bytes;
    size_t rows;
  };
  void NewBlockUnlessFits(size_t bytes) {
    if (!blocks_.empty() && used_ + bytes <= block_bytes_) return;
    const size_t size =
        (std::max(bytes, kBlockBytes) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    Block block(static_cast<char*>(std::aligned_alloc(kBlockBytes, size)));
    if (block == nullptr) throw std::bad_alloc();
    xb::AskForLargePages(block.get(), size);
    blocks_.push_back(std::move(block));
    block_bytes_ = size;
    used_ = 0;
  }

  std::vector<Block> blocks_;
  size_t block_bytes_ = 0;
  size_t used_ = 0;
  size_t rows_ = 0;
  std::vector<Package> packages_;
};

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
    size_t package = 0, left_in_package = 0;
    const char* at = nullptr;
    std::string_view product_text{};
    // The next `size` bytes.
    std::string_view Take(size_t size) {
      const char* p = at;
      at += size;
      return {p, size};
    }
    void Fill() {
      while (left_in_package == 0) {
        const Package& p = from.packages_[package++];
        at = p.bytes;
        uint16_t size;
        std::memcpy(&size, Take(2).data(), 2);
        product_text = Take(size);
        left_in_package = p.rows;
      }
      --left_in_package;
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

// The package folder, opened once: its files are opened by name relative to
// it, so that the system walks the folder's path once and not once a file.
// Where the folder itself can't be opened, each file is opened by its path.
class PackageFolder {
 public:
  explicit PackageFolder(const QString& folder) : folder_(folder) {
    if (!folder.isEmpty())
      fd_ = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~PackageFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  PackageFolder(const PackageFolder&) = delete;
  PackageFolder& operator=(const PackageFolder&) = delete;

  // The package file of the part version `key` (one path component).
  QString Path(const QString& key) const {
    return InDataFolder(folder_, key + QStringLiteral(".ppap"));
  }
  // Opens the package file of `key` as open() does.
  int Open(const QString& key, int flags) const {
    if (fd_ < 0) return ::open(QFile::encodeName(Path(key)).constData(), flags);
    return ::openat(fd_, QFile::encodeName(key + QStringLiteral(".ppap")).constData(), flags);
  }

 private:
  QString folder_;
  int fd_ = -1;
};

// The most bytes one read of a package file asks for; 0: no limit.
std::atomic<size_t> package_read_limit{0};

// Reads the package file of `key` into `bytes` (which keeps its room): false
// when no regular file is there. A file that is there but can't be read
// raises as ReadWholeFile does.
bool ReadPackageBytes(const PackageFolder& folder, const QString& key, std::string& bytes) {
  const auto read_slowly = [&] {
    const QByteArray whole = ReadWholeFile(folder.Path(key));  // raises with the reason
    bytes.assign(whole.constData(), size_t(whole.size()));
    return true;
  };
  // O_NONBLOCK: a FIFO in a package's place opens at once (and is passed
  // over below) instead of waiting for a writer that never comes.
  const int fd = folder.Open(key, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? false : read_slowly();
  xb::Finally close([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_slowly();
  if (!S_ISREG(st.st_mode)) return false;
  // One byte of room more than the file holds: a read that falls short of
  // it, once it has what the file held, has met the end of the file. A read
  // that falls short before (a network file system may answer in parts) is
  // followed by the next.
  const size_t known = size_t(st.st_size);
  size_t total = 0;
  bytes.resize(known + 1);
  for (;;) {
    size_t ask = bytes.size() - total;
    if (const size_t most = package_read_limit.load(std::memory_order_relaxed); most != 0)
      ask = std::min(ask, most);
    const ssize_t n = ::read(fd, bytes.data() + total, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_slowly();
    total += size_t(n);
    if (n == 0) break;
    if (total < bytes.size()) {
      if (total >= known) break;
      continue;
    }
    bytes.resize(bytes.size() * 2);  // the file grew while it was read
  }
  bytes.resize(total);
  return true;
}

int package_read_threads = -1;

// Reads and decodes the package files of a list on a few threads beside the
// caller, which takes the rows in the list's order: opening, reading and
// decoding the files (and waiting for the disk) run side by side. The files
// go in pieces of kPieceFiles consecutive ones; a thread takes the next
// piece not yet taken, within kSlots pieces of the first one the caller has
// not taken yet. The caller takes pieces too while the one it needs next is
// not done. A file that can't be read or decoded ends its piece; no later
// piece is begun then, and the caller raises that failure once it has taken
// the files before it, as reading the files one by one would.
class PackageReaders {
 public:
  PackageReaders(const PackageFolder& folder, const std::vector<QString>& keys,
                 const FormatSettings& formats, TextWidths widths)
      : folder_(folder),
        keys_(keys),
        formats_(formats),
        pieces_((keys.size() + kPieceFiles - 1) / kPieceFiles) {
    for (Slot& slot : slots_) slot.rows = std::make_unique<PackageRowBytes>(widths);
    size_t threads =
        package_read_threads >= 0
            ? size_t(package_read_threads)
            : std::min<size_t>(3, std::max(1u, std::thread::hardware_concurrency()) - 1);
    threads = std::min(threads, pieces_ > 0 ? pieces_ - 1 : 0);
    // Room first: once a thread runs, nothing may leave this constructor by
    // an exception (the destructor would not join it).
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // fewer threads, or the caller alone
      }
    }
  }
  ~PackageReaders() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopping_.store(true, std::memory_order_relaxed);
    to_workers_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  PackageReaders(const PackageReaders&) = delete;
  PackageReaders& operator=(const PackageReaders&) = delete;

  // Calls `take(file index, bytes, rows)` for each file of the list that is
  // there, in the list's order, with the file's rows as PackageRowBytes
  // writes them (its part version's key first); raises the first failure.
  template <class Take>
  void Each(Take take) {
    std::string bytes;
    PackageReadRoom room;
    std::unique_lock lock(mutex_);
    while (taken_ < pieces_) {
      Slot& slot = slots_[taken_ % kSlots];
      if (slot.ready) {
        lock.unlock();
        for (const File& f : slot.files) take(f.index, slot.rows->Bytes(f.begin, f.end), f.rows);
        if (slot.error) std::rethrow_exception(slot.error);
        lock.lock();
        slot.ready = false;
        ++taken_;
        if (workers_waiting_ > 0) to_workers_.notify_all();
      } else if (CanBegin()) {
        const size_t piece = next_++;
        lock.unlock();
        Read(piece, bytes, room);
        lock.lock();
      } else {
        caller_waiting_ = true;
        to_caller_.wait(lock);
        caller_waiting_ = false;
      }
    }
  }

 private:
  static constexpr size_t kPieceFiles = 16;
  static constexpr size_t kSlots = 32;
  struct File {
    size_t index;
    size_t begin, end;  // its bytes in the slot's rows
    size_t rows;
  };
  struct Slot {
    std::unique_ptr<PackageRowBytes> rows;
    std::vector<File> files;  // those that are there, up to a failure
    std::exception_ptr error;
    bool ready = false;  // read and not yet taken
  };

  // Whether a piece can be begun (under the lock).
  bool CanBegin() const { return next_ < pieces_ && next_ < taken_ + kSlots && !failed_; }

  void Work() {
    std::string bytes;
    PackageReadRoom room;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_ || next_ >= pieces_ || failed_) return;
      if (!CanBegin()) {
        ++workers_waiting_;
        to_workers_.wait(lock);
        --workers_waiting_;
        continue;
      }
      const size_t piece = next_++;
      lock.unlock();
      Read(piece, bytes, room);
      lock.lock();
    }
  }

  // Reads the files of `piece` into its slot, which is the reader's until it
  // is marked ready; called without the lock, answers with it.
  void Read(size_t piece, std::string& bytes, PackageReadRoom& room) {
    Slot& slot = slots_[piece % kSlots];
    slot.rows->Clear();
    slot.files.clear();
    slot.error = nullptr;
    const size_t end = std::min(keys_.size(), (piece + 1) * kPieceFiles);
    for (size_t i = piece * kPieceFiles; i < end; ++i) {
      if (stopping_.load(std::memory_order_relaxed)) break;
      try {
        if (!ReadPackageBytes(folder_, keys_[i], bytes)) continue;
        const size_t begin = slot.rows->Size();
        slot.rows->BeginPackage(keys_[i]);
        ReadDocumentRows(bytes, formats_, *slot.rows, room);
        slot.files.push_back({i, begin, slot.rows->Size(), slot.rows->Rows()});
      } catch (...) {
        slot.error = std::current_exception();
        break;
      }
    }
    const std::lock_guard lock(mutex_);
    slot.ready = true;
    if (slot.error) failed_ = true;
    if (caller_waiting_) to_caller_.notify_one();
  }

  const PackageFolder& folder_;
  const std::vector<QString>& keys_;
  const FormatSettings& formats_;
  const size_t pieces_;
  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable to_caller_, to_workers_;
  size_t next_ = 0;   // the first piece not begun
  size_t taken_ = 0;  // the first piece the caller has not taken
  bool failed_ = false;
  bool stop_ = false;
  bool caller_waiting_ = false;
  size_t workers_waiting_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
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

// The part versions of the product table whose package files are read, in
// record order; a repeated key takes the place of its last record, as
// repeated saves would leave it. None without a package folder.
std::vector<QString> PackageKeysOf(TDataSet& productdb, const QString& package_folder) {
  std::vector<QString> keys;
  if (package_folder.isEmpty()) return keys;
  QHash<QString, size_t> last_index;
  bool repeated = false;
  WalkAllRecords(productdb, [&] {
    const QString key = FieldText(productdb, product_fields::PARTNUMBER) + u'_' +
                        FieldText(productdb, product_fields::VERSION);
    if (!IsOnePathComponent(key)) return;
    const qsizetype known = last_index.size();
    last_index[key] = keys.size();
    repeated = repeated || last_index.size() == known;
    keys.push_back(key);
  });
  if (repeated) {
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (last_index.value(keys[i]) == i) {
        if (kept != i) keys[kept] = std::move(keys[i]);
        ++kept;
      }
    keys.resize(kept);
  }
  return keys;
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
  const TextWidths widths = TextWidthsOf(vcdstore);
  PackageRowBytes bytes(widths);
  bytes.BeginPackage(key);
  for (const PackageRow& row : rows) bytes.Add(row);
  ReferenceRows references;
  references.AddPackage(bytes.Bytes(0, bytes.Size()), bytes.Rows());
  references.AppendTo(vcdstore);
}

void SetPackageReadThreads(int threads) { package_read_threads = threads; }

void SetPackageReadLimit(size_t bytes) { package_read_limit.store(bytes); }

int BuildReferenceTable(TDataSet& productdb, TXBSmartDBF& vcdstore, const QString& package_folder,
                        const FormatSettings& formats) {
  const TextWidths widths = TextWidthsOf(vcdstore);
  ReferenceRows references;
  const std::vector<QString> keys = PackageKeysOf(productdb, package_folder);
  std::vector<size_t> read;  // the files that are there
  {
    const PackageFolder folder(package_folder);
    PackageReaders readers(folder, keys, formats, widths);
    readers.Each([&](size_t file, std::string_view bytes, size_t rows) {
      references.AddPackage(bytes, rows);
      read.push_back(file);
    });
  }
  if (read.empty() || !vcdstore.Active()) return static_cast<int>(read.size());

  vcdstore.SetFiltered(false);
  if (!vcdstore.IsEmpty()) {
    QSet<QString> built;
    built.reserve(qsizetype(read.size()));
    for (size_t file : read) built.insert(keys[file]);
    MarkRowsOf(vcdstore, built);
  }
  vcdstore.Pack();
  vcdstore.DisableControls();
  xb::Finally enable([&] { vcdstore.EnableControls(); });
  references.AppendTo(vcdstore);
  return static_cast<int>(read.size());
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
  const PackageFolder folder(package_folder);
  for (const QString& key : PackageKeysOf(productdb, package_folder)) {
    counting.rows = 0;
    try {
      if (!ReadPackageBytes(folder, key, bytes)) continue;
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
