// File names stored in records and package rows, and the paths they stand for.
//
// A stored name is relative to its data folder and keeps the form it was
// written in on any installation: a leading backslash and backslashes between
// the components ("\drawings\part 1.pdf"). Forward slashes are read the same
// way. Such names come from tables that may have been moved from another
// installation, so they are outside input: a name only ever resolves to a
// file inside its own folder.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qv {

// The path of `stored` inside `folder`, or nothing when the name must not be
// followed: an empty folder (the folder was missing at start), an empty name,
// an absolute name (a second leading separator, as in a network path, or a
// drive letter such as "C:"), a ".." component, or anything else that would
// leave the folder after normalisation. "." components and repeated
// separators are dropped. Symbolic links are followed in the comparison: a
// name whose file (or the deepest part of it that exists) lies outside the
// folder's canonical path once its links are resolved is refused, and so is
// a link that points nowhere.
//
// Names come composed (Windows, Linux) or decomposed (copied from a Mac):
// "Prüfbericht.pdf" may be stored in one Unicode form and lie on disk in the
// other. When nothing exists under the name as stored but exactly the same
// name in the other form (the whole path composed, or the whole path
// decomposed) exists, that file is the answer; the name as stored always
// comes first. Names that differ in letter case are different files here.
std::optional<QString> ResolveStoredName(const QString& folder, const QString& stored);

// The stored form of a chosen file: "\" + its path relative to `folder`, with
// backslashes; nothing when the file does not lie inside the folder (or the
// folder is empty), also when a symbolic link inside the folder leads out
// of it, and when its path below the folder holds a character that the
// stored form can't carry back (CharactersNotStorable).
std::optional<QString> StoredNameOf(const QString& folder, const QString& path);

// The characters of `name` (a path below its data folder) that a stored
// name can't carry back to the same file, each once, in the order they
// first occur: a backslash (it separates the components of a stored name,
// so "a\b.pdf" would come back as the file b.pdf in the folder a), "|" (the
// package file's stand-in for a line break), control characters such as a
// line break (a package file line ends there), given as "U+000A", and a
// blank at the end, given as "U+0020" (the tables cut trailing blanks, so
// "a.pdf " would come back as a.pdf). Files made on Windows never hold
// them; files from other machines may.
QStringList CharactersNotStorable(const QString& name);

// True when `name` can stand as one component of a path: not empty, no
// separator of either kind, not "." or "..", no NUL. Part-version keys
// (part number + "_" + version) name files and folders and must pass.
bool IsOnePathComponent(const QString& name);

// `folder` + "/" + `name` for a data folder given without a trailing
// separator; empty when the folder is empty, so that nothing is ever looked
// for at the root of the file system.
QString InDataFolder(const QString& folder, const QString& name);

}  // namespace qv
