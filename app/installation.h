// A program folder and its data: the installation builder lays it out, and
// the program reads the table key from it at start.
//
// Program folder:
//   quorvel              the executable (copied when one is given)
//   quorvel.key          the table key file (below)
//   language/English.mes the default message table
//   database/            the eight tables (app/table_layouts.h)
//   backup/ attachment/ vcdocuments/ packages/ import/
//
// Table key file: the one password of all tables of this installation, made
// of 32 random bytes written as 64 lowercase hexadecimal digits, followed by
// one line feed. The file is created with mode 0600 and never replaced; the
// program reads it at start and never shows or logs the password.
//
// Tables are never overwritten: a table whose table or memo file exists is
// left as it is. New tables are made in a staging folder inside database/ and
// moved into place one file at a time without replacing anything (the memo
// file before its table file), so an interrupted run never leaves a table
// without its memo file or a half-written table.
#pragma once

#include <string>
#include <vector>

class TXBSmartDBF;

namespace qv {

inline constexpr const char* kTableKeyFileName = "quorvel.key";
inline constexpr const char* kExecutableName = "quorvel";
inline constexpr const char* kLanguageFolder = "language";
inline constexpr const char* kDefaultMessageFile = "English.mes";
inline constexpr const char* kDatabaseFolder = "database";
// The data folders the installation makes, the database folder first.
inline constexpr const char* kDataFolders[] = {"database", "backup", "attachment",
                                               "vcdocuments", "packages", "import"};

// Longest key file content accepted when reading.
inline constexpr size_t kTableKeyMaxLength = 256;

// A new random table password (64 hexadecimal digits). Raises Exception when
// the system's random source fails.
std::string NewTableKey();

// Creates the key file with mode 0600; refuses (Exception) when the file
// exists or can't be written completely (a partly written file is removed).
void WriteTableKeyFile(const std::string& path, const std::string& key);

// The password in a key file, without its line end. Raises EFOpenError when
// the file can't be read, Exception when it is empty, too long or holds
// anything but printable ASCII.
std::string ReadTableKeyFile(const std::string& path);

// Gives a table component the settings every table of the program has: file
// storage, read-write access without sharing, GOST encryption with the
// password, dBase III, memo blocks of 512 bytes, Clipper locking for table
// and memo, a 4096-byte buffer, 3000 lock tries, trimmed character values and
// deleted records hidden (shown with `show_deleted`, the reference table).
void ConfigureProgramTable(TXBSmartDBF& table, const std::string& file_name,
                           const std::string& password, bool show_deleted = false);

struct InstallOptions {
  std::string folder;      // the program folder, made when missing
  std::string executable;  // copied into the folder when not empty
};

struct InstallReport {
  std::vector<std::string> created;  // files and folders made
  std::vector<std::string> kept;     // what existed and was left alone
};

// Lays out the program folder. Raises an Exception descendant on any failure;
// what was complete before the failure stays.
InstallReport BuildInstallation(const InstallOptions& options);

// Creates one empty table of the layout (with its memo file when it has a
// memo field) at `file_name`, encrypted with `password`; the user table gets
// its settings record. Replaces nothing: callers make it in a fresh place.
void CreateProgramTable(const std::string& file_name, const std::string& layout_file_name,
                        const std::string& password);

}  // namespace qv
