#include "packages/logic/reference_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <string>
#include <utility>
#include <vector>

#include "app/logic/paths.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/sys/scope_exit.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

namespace qv {

QString StoredVcdId(const QString& vcd_id) { return vcd_id.left(kRefVcdIdWidth); }

namespace {

QString ProductFilter(const QString& key) {
  return QStringLiteral("PRODUCT='") + QuotedForFilter(key) + u'\'';
}

// The reference rows of one or more packages as the table's fields take
// them: the texts in the table's code page, gathered in one byte buffer, so
// that a row costs no allocation of its own.
class ReferenceRows : public DocumentRowVisitor {
 public:
  // The rows added next belong to the part version `key`.
  void BeginPackage(const QString& key) {
    packages_.push_back({Put(key), rows_.size(), rows_.size()});
  }
  void Add(const PackageRow& row) {
    if (!row.IsDocumentReference()) return;
    rows_.push_back({Put(QStringView(row.vcd_id).left(kRefVcdIdWidth)), Put(row.group_name),
                     Put(row.item_name)});
    packages_.back().end = rows_.size();
  }
  void Row(std::u16string_view group_name, std::u16string_view item_name,
           std::u16string_view vcd_id) override {
    rows_.push_back({Put(vcd_id.substr(0, kRefVcdIdWidth)), Put(group_name), Put(item_name)});
    packages_.back().end = rows_.size();
  }
  bool Empty() const { return packages_.empty(); }
  // Appends one record per row, package after package, in the order added.
  void AppendTo(TXBSmartDBF& vcdstore) const;

 private:
  struct Text {
    size_t at, size;
  };
  struct Entry {
    Text vcd_id, group_name, item_name;
  };
  struct Package {
    Text product;
    size_t first, end;
  };
  Text Put(QStringView text) {
    ToAnsi(text, scratch_);
    const Text t{bytes_.size(), scratch_.size()};
    bytes_ += scratch_;
    return t;
  }
  Text Put(std::u16string_view text) {
    return Put(QStringView(text.data(), qsizetype(text.size())));
  }

  std::string bytes_, scratch_;
  std::vector<Entry> rows_;
  std::vector<Package> packages_;
};

void ReferenceRows::AppendTo(TXBSmartDBF& vcdstore) const {
  // The field texts go through buffers that keep their room, and the
  // record's fill gets one pointer, so a row costs no allocation of its own.
  struct Writing {
    const ReferenceRows& from;
    TField* product;
    TField* vcd_id;
    TField* group_name;
    TField* item_name;
    std::string product_text, text;
    size_t package = 0;
    bool product_set = false;
    void Put(TField* field, Text t) {
      text.assign(from.bytes_, t.at, t.size);
      field->SetAsString(text);
    }
    void Fill(size_t i) {
      while (i >= from.packages_[package].end) {
        ++package;
        product_set = false;
      }
      if (!product_set) {
        const Text t = from.packages_[package].product;
        product_text.assign(from.bytes_, t.at, t.size);
        product_set = true;
      }
      const Entry& row = from.rows_[i];
      product->SetAsString(product_text);
      Put(vcd_id, row.vcd_id);
      Put(group_name, row.group_name);
      Put(item_name, row.item_name);
    }
  } w{*this,
      vcdstore.Fields()[kRefProductField],
      vcdstore.Fields()[kRefVcdIdField],
      vcdstore.Fields()[kRefGroupNameField],
      vcdstore.Fields()[kRefItemNameField],
      {},
      {}};
  Writing* at = &w;
  vcdstore.AppendRun(rows_.size(), [at](size_t i) { at->Fill(i); });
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
  ReferenceRows references;
  references.BeginPackage(key);
  for (const PackageRow& row : rows) references.Add(row);
  references.AppendTo(vcdstore);
}

int BuildReferenceTable(TDataSet& productdb, TXBSmartDBF& vcdstore, const QString& package_folder,
                        const FormatSettings& formats) {
  ReferenceRows references;
  QSet<QString> built;
  std::string bytes;
  PackageReadRoom room;
  for (const auto& [key, file] : PackageFilesOf(productdb, package_folder)) {
    if (!ReadPackageBytes(file, bytes)) continue;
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
