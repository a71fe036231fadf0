// The part folder of a part version and the ZIP archive of its package.
//
// Part folder: the package folder + "/" + PN_VER; made only on request,
// never moved or deleted by the program. The ZIP archive of a package is
// PN_VER.zip in the part folder when it exists, else in the package folder.
//
// Archive form: a standard ZIP file; every entry is a file compressed with
// deflate at level 6 under its bare name (no folder part); no folder
// entries. Each export replaces the whole archive, so it holds exactly what
// the last export added; an export without files writes the 22-byte empty
// archive (the end-of-central-directory record 50 4B 05 06 with all counts,
// sizes and offsets 0 and no comment). Entry names are made for the Windows
// users the archive goes to: composed (NFC); the characters Windows names
// can't hold (< > : " / \ | ? * and control characters) and a trailing dot
// or blank become "_"; a device name such as "CON" or "nul.txt" gets "_"
// before it. Two files with the same bare name (letter case aside, as
// Windows sees it) are both kept: the second as "name (2).ext", the third
// "name (3).ext", and so on. Entry times are the files' local times, those before 1980 or after
// 2107 stored as the nearer end of what the format holds. The archive is
// never added to itself. The archive is written to a temporary file in its
// folder and renamed over the old one only when complete, so a failed export
// leaves the previous archive as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "packages/logic/package_file.h"

namespace qv {

// The part folder, or empty when the package folder is empty or `key` can't
// be one path component.
QString PartFolderOf(const QString& package_folder, const QString& key);
// Where the archive of `key` goes (empty under the same conditions).
QString ArchivePathOf(const QString& package_folder, const QString& key);

// The file a package row names: the document folder for a row with a
// VCD_ID, else the package folder. Nothing when the stored name leaves its
// folder (or the folder is empty).
std::optional<QString> PackageRowSource(const PackageRow& row, const QString& document_folder,
                                        const QString& package_folder);

// The file of a stored name that may lie in either folder (a package row
// opened, the item dialog's file): the first existing file of the document
// folder and the package folder. Without one, `refused` says that the name
// leaves one of the folders (message 32) rather than naming a missing file
// (message 31).
struct FileInEitherFolder {
  std::optional<QString> path;
  bool refused = false;
};
FileInEitherFolder FindInEitherFolder(const QString& stored, const QString& document_folder,
                                      const QString& package_folder);

// The marked rows of a package as the export takes them, in row order: the
// file to add, a file that does not exist (reported and left out), or a
// stored name that leaves its folder (refused and left out).
struct ZipSource {
  enum Kind { Add, Missing, Refused } kind = Add;
  QString path;    // the file (Add, Missing); the row's stored name (Refused)
  QString folder;  // the folder the file must lie in when it is read
};
std::vector<ZipSource> ZipSourcesOf(const PackageRows& rows, const QString& document_folder,
                                    const QString& package_folder);

// What creating the part folder did; `error` holds the system's text of a
// failure. Only that one folder is made, never its parents.
struct MakeFolderResult {
  enum Outcome { Existed, Created, Failed } outcome = Failed;
  QString error;
};
MakeFolderResult MakePartFolder(const QString& folder);

// The bytes of an archive without entries.
QByteArray EmptyZipArchive();

// The entry names of `files`, in order: bare names made fit for Windows and
// unique as above.
std::vector<QString> ZipEntryNames(const std::vector<QString>& files);

// Writes the archive at `archive` with the files of `files` (the Add
// sources, in order). Answers the number of entries written (a file that
// is the archive itself is left out). Each file is read through a
// descriptor checked to be a regular file inside its source's folder, so a
// file replaced by a link leading out after ZipSourcesOf looked at it fails
// the export like a file that can't be read. Raises EFCreateError when the
// archive can't be written, with the previous archive left as it was.
int WriteZipArchive(const QString& archive, const std::vector<ZipSource>& files);

}  // namespace qv
