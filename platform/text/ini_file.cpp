/*
 * Keeps an INI file as a list of decoded lines and reads or edits it line by line. Each read loads
 * and decodes the whole file again. Lookups first find a section's span of lines, then the first
 * key line inside it. Each write goes through Update, which holds the file's update lock while it
 * loads, edits the lines and stores them. Store writes UTF-16 when the file already was UTF-16 or
 * when any line doesn't fit Windows-1252.
 */
#include "platform/text/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/text/ansi_text.h"
#include "platform/text/text_file.h"

// `utf16` records a leading FF FE, so that Store keeps such a file in UTF-16.
struct IniFile::Content {
  QStringList lines;
  bool utf16 = false;
};

namespace {

using Lines = QStringList;

// The section name of a header line, or nothing for other lines.
std::optional<QString> SectionOf(const QString& line) {
  const QString t = line.trimmed();
  if (!t.startsWith(u'[')) return std::nullopt;
  const qsizetype close = t.indexOf(u']');
  // An unclosed header such as "[Main" still gives "Main"; text after the first ']' is ignored, so
  // "[ Db ] ; note" gives "Db".
  return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

bool IsComment(const QString& trimmed) {
  return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Key and value of a key line.
std::optional<std::pair<QString, QString>> EntryOf(const QString& line) {
  const QString t = line.trimmed();
  // Comment lines are never key lines, even when they hold '='.
  if (t.isEmpty() || IsComment(t)) return std::nullopt;
  const qsizetype eq = t.indexOf(u'=');
  if (eq < 0) return std::nullopt;
  // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c".
  return std::make_pair(t.left(eq).trimmed(), t.mid(eq + 1).trimmed());
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Line range of a section: the header line and the end of its body.
struct Span {
  qsizetype header = -1;
  qsizetype end = -1;
  explicit operator bool() const { return header >= 0; }
};

// The span ends at the next header after the match, or at the end of the lines. For "[A]", "x=1",
// "[B]", looking up A gives header 0 and end 2. Returning at that next header makes the first
// section of a name win.
Span FindSection(const Lines& lines, const QString& section) {
  Span span;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    if (!name) continue;
    if (span) {
      span.end = i;
      return span;
    }
    if (Same(*name, section)) span.header = i;
  }
  if (span) span.end = lines.size();
  return span;
}

qsizetype FindKey(const Lines& lines, const Span& span, const QString& key) {
  // Only the body is searched, from just after the header up to `end`.
  for (qsizetype i = span.header + 1; i < span.end; ++i) {
    const auto entry = EntryOf(lines[i]);
    if (entry && Same(entry->first, key)) return i;
  }
  return -1;
}

std::optional<QString> Lookup(const Lines& lines, const QString& section, const QString& key) {
  const Span span = FindSection(lines, section);
  if (!span) return std::nullopt;
  const qsizetype at = FindKey(lines, span, key);
  if (at < 0) return std::nullopt;
  // The line is known to be a key line, since FindKey matched it.
  return EntryOf(lines[at])->second;
}

bool HasLineBreak(const QString& s) { return s.contains(u'\r') || s.contains(u'\n'); }

// A line break would split the line, ']' would end a header early, and '=' would move a key's
// split point.
bool ValidNames(const QString& section, const QString& key) {
  return !section.trimmed().isEmpty() && !HasLineBreak(section) && !section.contains(u']') &&
         !key.trimmed().isEmpty() && !HasLineBreak(key) && !key.contains(u'=');
}

}  // namespace

IniFile::IniFile(QString file_name) : file_name_(std::move(file_name)) {}

bool IniFile::Load(Content& content) const {
  // A missing file reads as empty content: reads give their fallbacks, and the first write creates
  // the file.
  if (!QFileInfo::exists(file_name_)) return true;
  try {
    const QByteArray bytes = qv::ReadWholeFile(file_name_);
    // Only FF FE is remembered. A big-endian or UTF-8 file is decoded, but on writing it becomes
    // single-byte or UTF-16 little-endian.
    content.utf16 = bytes.startsWith("\xFF\xFE");
    content.lines = qv::SplitLines(qv::DecodeText(bytes));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool IniFile::Store(const Content& content) const {
  bool utf16 = content.utf16;
  // One line that doesn't fit turns the whole file into UTF-16, and the next Load sees FF FE, so
  // it stays UTF-16.
  for (const QString& line : content.lines) utf16 = utf16 || !qv::FitsAnsi(line);
  QByteArray bytes;
  if (utf16) {
    bytes = qv::EncodeUtf16Lines(content.lines);
  } else {
    for (const QString& line : content.lines) {
      const std::string ansi = qv::ToAnsi(line);
      bytes.append(ansi.data(), qsizetype(ansi.size()));
      bytes.append("\r\n");
    }
  }
  try {
    qv::WriteFileAtomically(file_name_, bytes);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Every change reads the file, changes its lines and replaces it under the
// file's update lock: a change of another process (another copy of the
// program ending, the settings dialog of one beside a start of the other)
// never slips between the read and the replacement and gets lost.
bool IniFile::Update(const std::function<bool(Content&)>& change) {
  try {
    // The lock lives until the end of the try block, across Load, change and Store.
    const xb::FileUpdateLock lock(QFile::encodeName(file_name_).toStdString());
    Content content;
    if (!Load(content)) return false;
    // Nothing to change still counts as success; the file isn't written.
    if (!change(content)) return true;  // nothing to change
    return Store(content);
  } catch (const Exception&) {
    return false;
  }
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& fallback) const {
  Content content;
  if (!Load(content)) return fallback;
  const auto value = Lookup(content.lines, section, key);
  if (!value) return fallback;
  // A value in matching single or double quotes is read without them.
  const QString& v = *value;
  // "\"x\"" reads as x; a lone quote (size 1) and mismatched quotes such as 'a" are kept as they
  // are.
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\''))
    return v.mid(1, v.size() - 2);
  return v;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int fallback) const {
  int value = 0;
  // A missing key gives an empty string, which the parser rejects, so `fallback` applies. Quotes
  // have already been stripped at this point.
  return ParseIniInteger(ReadString(section, key, QString()), value) ? value : fallback;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool fallback) const {
  // Any nonzero value reads as true, negative values included.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

namespace {

// Sets one key in the lines: its line changed, or the key added after the
// last key of its section (right after the header when it has none, so blank
// lines and comments before the next section stay there), or the section
// added at the end.
void SetEntry(Lines& lines, const QString& section, const QString& key, const QString& value) {
  // The key is trimmed but the value isn't; ReadString trims it later.
  const QString entry = key.trimmed() + u'=' + value;
  const Span span = FindSection(lines, section);
  if (!span) {
    lines.append(u'[' + section.trimmed() + u']');
    lines.append(entry);
  } else if (const qsizetype at = FindKey(lines, span, key); at >= 0) {
    lines[at] = entry;
  } else {
    // The key goes after the last key line of the body. For "[A]", "x=1", "", "; c", "[B]" it
    // lands at index 2, leaving the blank line and the comment before [B].
    qsizetype insert = span.header + 1;
    for (qsizetype i = span.header + 1; i < span.end; ++i)
      if (EntryOf(lines[i])) insert = i + 1;
    lines.insert(insert, entry);
  }
}

}  // namespace

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  return WriteStrings({{section, key, value}});
}

bool IniFile::WriteStrings(const std::vector<IniEntry>& entries) {
  // All entries are checked before the lock is taken, so one bad entry means nothing is written.
  for (const IniEntry& e : entries)
    if (!ValidNames(e.section, e.key) || HasLineBreak(e.value)) return false;
  return Update([&](Content& content) {
    // Entries apply in order; for a key given twice, the last value wins.
    for (const IniEntry& e : entries) SetEntry(content.lines, e.section, e.key, e.value);
    return true;
  });
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::SectionExists(const QString& section) const {
  Content content;
  return Load(content) && bool(FindSection(content.lines, section));
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
  Content content;
  return Load(content) && Lookup(content.lines, section, key).has_value();
}

bool IniFile::EraseSection(const QString& section) {
  return Update([&](Content& content) {
    const Span span = FindSection(content.lines, section);
    if (!span) return false;
    // Removes the header and its whole body, including any trailing comments and blank lines up to
    // the next header; only the first section of that name is removed.
    content.lines.remove(span.header, span.end - span.header);
    return true;
  });
}

bool IniFile::DeleteKey(const QString& section, const QString& key) {
  return Update([&](Content& content) {
    const Span span = FindSection(content.lines, section);
    const qsizetype at = span ? FindKey(content.lines, span, key) : -1;
    if (at < 0) return false;
    // Only the first matching key line goes; later duplicates stay.
    content.lines.removeAt(at);
    return true;
  });
}

bool ParseIniInteger(const QString& text, int& value) {
  QString t = text.trimmed();
  bool negative = false;
  // The sign comes before the hex prefix: "-$10" gives -16, while "$-10" fails the digit check.
  if (t.startsWith(u'-') || t.startsWith(u'+')) {
    negative = t.startsWith(u'-');
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(u'$')) {
    base = 16;
    t = t.mid(1);
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  // A bare prefix or sign, such as "$" or "-", is rejected here.
  if (t.isEmpty()) return false;
  auto digit = [base](QChar c) {
    const char16_t u = c.unicode();
    const bool dec = u >= '0' && u <= '9';
    return base == 10 ? dec : dec || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
  };
  // Checked per character so that blanks or signs inside the digits are refused.
  for (QChar c : t)
    if (!digit(c)) return false;
  bool ok = false;
  const qulonglong magnitude = t.toULongLong(&ok, base);
  if (!ok) return false;
  if (base == 16) {
    // Hexadecimal values fill the 32 bits, as a colour or mask is written.
    if (magnitude > 0xFFFFFFFFull) return false;
    const auto bits = static_cast<uint32_t>(magnitude);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
  }
  // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" fails.
  const qulonglong limit = negative ? 2147483648ull : 2147483647ull;
  if (magnitude > limit) return false;
  value = negative ? int(-static_cast<long long>(magnitude)) : int(magnitude);
  return true;
}
