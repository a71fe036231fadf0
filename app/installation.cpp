#include "app/installation.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_state.h"
#include "app/logic/table_layouts.h"
#include "app/message_table.h"
#include "app/program_resources.h"
#include "app/users.h"
#include "platform/sys/exceptions.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

namespace fs = std::filesystem;

// The resources of a static library are registered by hand.

namespace qv {

namespace {

constexpr size_t kTableKeyBytes = 32;

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

// rename() that never replaces an existing target (renameat2 with
// RENAME_NOREPLACE); raises when the target exists or the move fails.
void MoveNoReplace(const fs::path& from, const fs::path& to) {
#ifndef RENAME_NOREPLACE
  constexpr unsigned RENAME_NOREPLACE = 1;
#endif
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    throw Exception(SystemError("Installation: can not move into place", to.string(), errno));
}

void MakeFolder(const fs::path& path, InstallReport& report) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    report.kept.push_back(path.string());
    return;
  }
  if (!fs::create_directories(path, ec) && !fs::is_directory(path))
    throw Exception("Installation: can not create the folder \"" + path.string() +
                    "\": " + ec.message());
  report.created.push_back(path.string());
}

bool AnyTableFileExists(const fs::path& database) {
  for (const TableLayout& t : ProgramTables()) {
    if (fs::exists(database / t.file_name)) return true;
    if (t.HasMemo() && fs::exists(database / t.MemoFileName())) return true;
  }
  return false;
}

// The key of an existing installation, or a new key file. A new key is made
// only while no table exists: a key that doesn't match the tables would
// make them unreadable.
std::string TableKeyFor(const fs::path& folder, InstallReport& report) {
  const fs::path key_file = folder / kTableKeyFileName;
  if (fs::exists(key_file)) {
    report.kept.push_back(key_file.string());
    return ReadTableKey(QString::fromStdString(key_file.string()));
  }
  if (AnyTableFileExists(folder / kDatabaseFolder))
    throw Exception("Installation: the tables exist but the key file \"" + key_file.string() +
                    "\" is missing; nothing was changed");
  std::string key = NewTableKey();
  WriteTableKeyFile(key_file.string(), key);
  report.created.push_back(key_file.string());
  return key;
}

void WriteDefaultMessages(const fs::path& folder, InstallReport& report) {
  const fs::path file = folder / kLanguageFolder / kDefaultMessageFile;
  if (fs::exists(file)) {
    report.kept.push_back(file.string());
    return;
  }
  WriteTextLines(QString::fromStdString(file.string()), MessageTable::DefaultLines());
  report.created.push_back(file.string());
}

void WriteLanguageFiles(const fs::path& folder, InstallReport& report) {
  InitProgramResources();
  for (const char* name : kShippedLanguageFiles) {
    const fs::path file = folder / kLanguageFolder / name;
    if (fs::exists(file)) {
      report.kept.push_back(file.string());
      continue;
    }
    WriteFileAtomically(QString::fromStdString(file.string()),
                        ReadWholeFile(QStringLiteral(":/language/") + QLatin1String(name)));
    report.created.push_back(file.string());
  }
}

void CopyExecutable(const std::string& source, const fs::path& folder, InstallReport& report) {
  const fs::path target = folder / kExecutableName;
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
    report.kept.push_back(target.string());
    return;
  }
  // Copied beside the target first, then renamed over it: a failed copy
  // never leaves a broken program in place.
  const fs::path staging = folder / (std::string(".") + kExecutableName + ".new");
  fs::remove(staging, ec);
  if (!fs::copy_file(source, staging, ec))
    throw Exception("Installation: can not copy the program \"" + source + "\": " + ec.message());
  fs::permissions(staging,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  fs::rename(staging, target, ec);
  if (ec) {
    fs::remove(staging);
    throw Exception("Installation: can not install the program: " + ec.message());
  }
  report.created.push_back(target.string());
}

// A staging folder inside the database folder, removed with what is left in
// it when the object goes.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& parent) {
    std::string pattern = (parent / ".install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw Exception(
          SystemError("Installation: can not create a folder in", parent.string(), errno));
    path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void CreateTables(const fs::path& database, const std::string& key, InstallReport& report) {
  StagingFolder staging(database);
  for (const TableLayout& t : ProgramTables()) {
    const fs::path table = database / t.file_name;
    const bool memo = t.HasMemo();
    if (fs::exists(table) || (memo && fs::exists(database / t.MemoFileName()))) {
      report.kept.push_back(table.string());
      continue;
    }
    CreateProgramTable((staging.path() / t.file_name).string(), t.file_name, key);
    if (memo) MoveNoReplace(staging.path() / t.MemoFileName(), database / t.MemoFileName());
    MoveNoReplace(staging.path() / t.file_name, table);
    report.created.push_back(table.string());
  }
}

bool PrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string NewTableKey() {
  unsigned char bytes[kTableKeyBytes];
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1)
    throw Exception("Installation: no random bytes for the table key");
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

void WriteTableKeyFile(const std::string& path, const std::string& key) {
  if (key.empty() || key.size() > size_t(kTableKeyMaxBytes) || !PrintableAscii(key))
    throw Exception("Installation: the table key is not valid");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw Exception(SystemError("Installation: can not create the key file", path, errno));
  const std::string content = key + "\n";
  // The mode is set again on the descriptor: the creation mode passes
  // through the umask, which can only take bits away, but be explicit.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int error = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.c_str());
    throw Exception(SystemError("Installation: can not write the key file", path, error));
  }
}

namespace {

TableId IdOfTable(const std::string& file_name) {
  for (int i = 0; i < kTableCount; ++i) {
    const TableInfo& info = InfoOf(TableId(i));
    if (file_name == info.file) return info.id;
  }
  throw Exception("Installation: unknown table " + file_name);
}

}  // namespace

void CreateProgramTable(const std::string& file_name, const std::string& layout_file_name,
                        const std::string& password) {
  const TableLayout* layout = FindTableLayout(layout_file_name);
  if (layout == nullptr) throw Exception("Installation: unknown table " + layout_file_name);
  AppTables tables;  // the settings every table of the program has
  TXBDBFNTX& table = tables.Table(IdOfTable(layout_file_name));
  CreateLayoutTable(table, *layout, file_name, password);
  if (IdOfTable(layout_file_name) != TableId::userdb) return;
  // The settings record: record number 1, the login switched off.
  table.Open();
  WriteSettingsRecord(table, true, false);
  table.Close();
}

InstallReport BuildInstallation(const InstallOptions& options) {
  if (options.folder.empty()) throw Exception("Installation: no folder given");
  InstallReport report;
  const fs::path folder = fs::absolute(options.folder);
  MakeFolder(folder, report);
  MakeFolder(folder / kLanguageFolder, report);
  for (const char* name : kDataFolders) MakeFolder(folder / name, report);
  if (!options.executable.empty()) CopyExecutable(options.executable, folder, report);
  WriteDefaultMessages(folder, report);
  WriteLanguageFiles(folder, report);
  const std::string key = TableKeyFor(folder, report);
  CreateTables(folder / kDatabaseFolder, key, report);
  return report;
}

}  // namespace qv
