// A program folder and its data: the installation builder lays it out, and
// the program reads the table key from it at start.
//
// Program folder:
//   quorvel              the executable (copied when one is given)
//   quorvel.key          the table key file (app/app_state.h)
//   language/English.mes the default message table
//   language/English.lng, German.lng, German.mes  the interface languages
//   database/            the eight tables (app/logic/table_layouts.h)
//   backup/ attachment/ vcdocuments/ packages/ import/
//
// The table key: the one password of all tables of this installation, made
// of 32 random bytes written as 64 lowercase hexadecimal digits, followed by
// one line feed. The key file is created with mode 0600 and never replaced.
//
// Tables are never overwritten: a table whose table or memo file exists is
// left as it is. New tables are made in a staging folder inside database/ and
// moved into place one file at a time without replacing anything (the memo
// file before its table file), so an interrupted run never leaves a table
// without its memo file or a half-written table.
#pragma once

#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kExecutableName = "quorvel";
inline constexpr const char* kLanguageFolder = "language";
inline constexpr const char* kDefaultMessageFile = "English.mes";
// The language files compiled into the program and laid out with it.
inline constexpr const char* kShippedLanguageFiles[] = {"English.lng", "German.lng", "German.mes"};
inline constexpr const char* kDatabaseFolder = "database";
// The data folders the installation makes, the database folder first.
inline constexpr const char* kDataFolders[] = {"database",    "backup",   "attachment",
                                               "vcdocuments", "packages", "import"};

// A new random table password (64 hexadecimal digits). Raises Exception when
// the system's random source fails.
std::string NewTableKey();

// Creates the key file with mode 0600; refuses (Exception) when the file
// exists or can't be written completely (a partly written file is removed).
void WriteTableKeyFile(const std::string& path, const std::string& key);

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
// memo field) at `file_name`, with the settings of the program's tables
// (app/logic/app_tables.h), encrypted with `password`; the user table gets its
// settings record. An empty password leaves the cipher off: only tests make
// such tables, to read them with outside readers. Callers make the table in
// a fresh place (it replaces an existing file).
void CreateProgramTable(const std::string& file_name, const std::string& layout_file_name,
                        const std::string& password);

}  // namespace qv
