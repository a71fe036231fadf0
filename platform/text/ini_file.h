// INI settings file, read and written key by key.
//
// File form: sections in square brackets, one "key=value" line per key; lines
// that start with ';' or '#' are comments. Section and key names are matched
// without regard to case; the first section of a name and the first key of a
// name within it count. Names and values are trimmed of blanks when read, and
// a value in matching single or double quotes loses the quotes.
//
// There is no cache: every read looks at the file as it is now, and every
// write goes to the disk at once. A write reads the file, changes the one line
// it concerns (or adds the key at the end of its section, or the section at
// the end of the file) and replaces the file atomically (temporary file in the
// same folder, then rename), holding the file's update lock from the read to
// the rename, so that the writes of two processes never lose one another. Every other line,
// comments and blank lines included, stays as it was. A missing file is created by the first write.
//
// Encoding: a file that starts with FF FE is UTF-16 little-endian and stays
// so; otherwise it is single-byte text of the system code page. A value that
// this code page can't hold turns the file into UTF-16 little-endian with the
// byte order mark, so nothing written is ever lost. Lines are written with
// CR LF.
//
// Writes never raise: a file that can't be read or written makes the write
// return false and leaves the file untouched. A name or value that would
// break the line structure (a line break, '=' in a key, ']' in a section
// name) is refused the same way.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct IniEntry {
  QString section, key, value;
};

class IniFile {
 public:
  explicit IniFile(QString file_name);

  const QString& FileName() const { return file_name_; }

  QString ReadString(const QString& section, const QString& key, const QString& fallback) const;
  // The value as a 32-bit integer (decimal, or hexadecimal with "$" or "0x");
  // `fallback` when the key is missing or its value is no valid integer.
  int ReadInteger(const QString& section, const QString& key, int fallback) const;
  // A flag is an integer: any value other than 0 is true.
  bool ReadBool(const QString& section, const QString& key, bool fallback) const;

  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, int value);
  bool WriteBool(const QString& section, const QString& key, bool value);  // "1" / "0"
  // Several keys in one replacement of the file: all of them or none.
  bool WriteStrings(const std::vector<IniEntry>& entries);

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  bool EraseSection(const QString& section);
  bool DeleteKey(const QString& section, const QString& key);

 private:
  struct Content;
  bool Load(Content& content) const;
  bool Store(const Content& content) const;
  // Load, `change` (false: nothing to change) and Store under the file's
  // update lock.
  bool Update(const std::function<bool(Content&)>& change);

  QString file_name_;
};

// Parses a settings integer as above; false when `text` is none.
bool ParseIniInteger(const QString& text, int& value);
