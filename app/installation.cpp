/*
 * Lays out a program folder step by step: the folders, an optional copy of the executable, the
 * message and language files, the table key and the empty tables. Each step writes nothing over a
 * file that exists; it records what it made in InstallReport::created and what it found in
 * InstallReport::kept. The key is settled before any table is made, because every new table is
 * encrypted with it, and TableKeyFor refuses to make a new key while any table file exists. New
 * tables are built in a staging folder and then moved into place with no replacement.
 */
#include "app/installation.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/app_state.h"
#include "app/logic/table_layouts.h"
#include "app/message_table.h"
#include "app/program_resources.h"
#include "app/users.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/text/text_file.h"
#include "tables/component/dbf_dataset.h"

namespace fs = std::filesystem;

// The resources of a static library are registered by hand.

namespace qv {

namespace {

// Random bytes in a key; written as hex, 32 bytes give the 64 digits of the key file.
constexpr size_t kTableKeyBytes = 32;

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

// Puts a table file made in the staging folder in its place: flushed, with
// the permissions it was made with, never over a file that exists.
void MoveNoReplace(const fs::path& from, const fs::path& to) {
  // Zero-initialised so a failed stat leaves the option's own default mode rather than garbage.
  struct stat st {};
  xb::ReplaceOptions options;
  options.replace = false;
  // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
  // file-type bits of st_mode.
  if (::stat(from.c_str(), &st) == 0) options.mode = int(st.st_mode & 07777);
  try {
    xb::PutFileInPlace(from.string(), to.string(), options);
  } catch (const xb::FileReplaceError& e) {
    throw Exception(SystemError("Installation: can not move into place", to.string(), e.error()));
  }
}

void MakeFolder(const fs::path& path, InstallReport& report) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    report.kept.push_back(path.string());
    return;
  }
  // create_directories also returns false when it made nothing, for example when the folder
  // appeared in the meantime; the second check accepts an existing folder and raises only when
  // there is still none.
  if (!fs::create_directories(path, ec) && !fs::is_directory(path))
    throw Exception("Installation: can not create the folder \"" + path.string() +
                    "\": " + ec.message());
  report.created.push_back(path.string());
}

// Both files of a table count: a lone memo file is enough to report that tables exist.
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
  // A new key here would not open the tables already present, so the run stops before anything is
  // written.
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
  // When the source is the installed program itself, copying would read and write the same file,
  // so it is kept. Errors from either check leave the result false, and the copy goes ahead.
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
    report.kept.push_back(target.string());
    return;
  }
  // A whole-file replacement: a failed copy never leaves a broken program in
  // place. The program is rwxr-xr-x whatever the source's permissions.
  std::ifstream in(source, std::ios::binary);
  if (!in) throw Exception("Installation: can not copy the program \"" + source + "\"");
  try {
    xb::ReplaceOptions options;
    options.mode = 0755;
    xb::ReplacementFile program(target.string(), options);
    std::vector<char> chunk(1 << 16);
    // The last read fills only part of the chunk; gcount gives its length, and 0 on the read that
    // ends the loop.
    while (in) {
      in.read(chunk.data(), std::streamsize(chunk.size()));
      program.Write(chunk.data(), size_t(in.gcount()));
    }
    // A loop that stops without reaching end of file is a read error, and leaving before Commit
    // means the partly written replacement is not put in place.
    if (!in.eof()) throw Exception("Installation: can not copy the program \"" + source + "\"");
    program.Commit();
  } catch (const xb::FileReplaceError& e) {
    throw Exception("Installation: can not install the program: " + e.reason());
  }
  report.created.push_back(target.string());
}

// A staging folder inside the database folder, removed with what is left in
// it when the object goes.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& parent) {
    // mkdtemp overwrites the six X characters in the buffer itself, so pattern then holds the real
    // folder name.
    std::string pattern = (parent / ".install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw Exception(
          SystemError("Installation: can not create a folder in", parent.string(), errno));
    path_ = pattern;
  }
  // Errors are ignored: after a failure this removes whatever staged files were not moved.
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
    // The table is left alone when either of its files exists, so a lone memo file is never paired
    // with a new table file.
    if (fs::exists(table) || (memo && fs::exists(database / t.MemoFileName()))) {
      report.kept.push_back(table.string());
      continue;
    }
    CreateProgramTable((staging.path() / t.file_name).string(), t.file_name, key);
    // The memo file moves first: a run interrupted between the two moves leaves a stray memo file,
    // never a table without its memo.
    if (memo) MoveNoReplace(staging.path() / t.MemoFileName(), database / t.MemoFileName());
    MoveNoReplace(staging.path() / t.file_name, table);
    report.created.push_back(table.string());
  }
}

bool PrintableAscii(const std::string& s) {
  // Only 0x21 through 0x7E pass, so spaces, control characters and non-ASCII bytes are refused;
  // the key must stay a single line.
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string NewTableKey() {
  unsigned char bytes[kTableKeyBytes];
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1)
    throw Exception("Installation: no random bytes for the table key");
  // Each byte becomes two digits, high nibble first; for example 0xA7 gives "a7".
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

void WriteTableKeyFile(const std::string& path, const std::string& key) {
  // Every check runs before the file is touched, so a refused key leaves no file.
  if (key.empty() || key.size() > size_t(kTableKeyMaxBytes) || !PrintableAscii(key))
    throw Exception("Installation: the table key is not valid");
  // Whole or not at all, private whatever the umask, and never over a key
  // that exists: that key is what the tables are encrypted with.
  xb::ReplaceOptions options;
  options.mode = 0600;
  options.replace = false;
  try {
    // The key is stored with one trailing line feed.
    xb::ReplaceFile(path, key + "\n", options);
  } catch (const xb::FileReplaceError& e) {
    throw Exception(SystemError("Installation: can not write the key file", path, e.error()));
  }
}

namespace {

TableId IdOfTable(const std::string& file_name) {
  // A linear search of the table info by file name; a layout name with no table info is refused.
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
  // The AppTables set only supplies the program's usual settings for the table being created.
  AppTables tables;  // the settings every table of the program has
  TXBDBFNTX& table = tables.Table(IdOfTable(layout_file_name));
  CreateLayoutTable(table, *layout, file_name, password);
  // Only the user table gets a record; every other table is left empty.
  if (IdOfTable(layout_file_name) != TableId::userdb) return;
  // The settings record: record number 1, the login switched off.
  table.Open();
  WriteSettingsRecord(table, true, false);
  table.Close();
}

InstallReport BuildInstallation(const InstallOptions& options) {
  if (options.folder.empty()) throw Exception("Installation: no folder given");
  InstallReport report;
  // Made absolute first, so every path in the report is absolute.
  const fs::path folder = fs::absolute(options.folder);
  MakeFolder(folder, report);
  MakeFolder(folder / kLanguageFolder, report);
  for (const char* name : kDataFolders) MakeFolder(folder / name, report);
  if (!options.executable.empty()) CopyExecutable(options.executable, folder, report);
  WriteDefaultMessages(folder, report);
  WriteLanguageFiles(folder, report);
  // Read or made before CreateTables, which encrypts each new table with this key.
  const std::string key = TableKeyFor(folder, report);
  CreateTables(folder / kDatabaseFolder, key, report);
  return report;
}

}  // namespace qv
