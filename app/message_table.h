// The numbered message table: every text the program shows in a message box,
// addressed by number, so that one file can translate all of them.
//
// Message n is line n. The built-in table holds the 55 English messages,
// numbers 0 to 54 (44, 45 and 50 are empty and keep their places so the later
// numbers stay fixed). A message table file (".mes") holds one message per
// line in number order; it is a text file of the program's convention
// (UTF-16 little-endian when it starts with the byte order mark FF FE, else
// single-byte text of the system code page). Blank lines and trailing blanks
// are part of the messages and are kept.
#pragma once

#include <QString>
#include <QStringList>

namespace qv {

class MessageTable {
 public:
  static constexpr int kDefaultCount = 55;

  // Starts with the built-in English table.
  MessageTable();

  // Message n; an empty text for a number the table does not hold.
  QString Message(int n) const;
  const QStringList& Lines() const { return lines_; }
  int Count() const { return int(lines_.size()); }

  // Replaces the table with the lines of a ".mes" file. Raises EFOpenError
  // when the file can't be read; the table then stays as it was.
  void LoadFromFile(const QString& path);
  void SetLines(QStringList lines) { lines_ = std::move(lines); }
  void RestoreDefaults();

  static QStringList DefaultLines();

 private:
  QStringList lines_;
};

}  // namespace qv
