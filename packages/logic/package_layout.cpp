/*
 * Saves and loads the package grid's column layout as INI keys: each column attribute has its own
 * section, named by a fixed caption plus the caller's suffix, and holds one key per column.
 * SaveGridLayout gathers every key first and hands them to IniFile in a single write.
 * LoadGridLayout starts from a copy of the current layout and overwrites each field with what the
 * file holds.
 */
#include "packages/logic/package_layout.h"

#include "platform/sys/exceptions.h"
#include "platform/text/ini_file.h"

namespace qv {

namespace {

// Key(2) gives "Column2"; the same key names column 2 in every section.
QString Key(size_t i) { return QStringLiteral("Column") + QString::number(i); }

// With suffix "PPAP", for example, these become "CommonPPAP", "Visible ColumnsPPAP" and so on.
struct Sections {
  QString common, sort_kind, visible, sorted, positions, sizes;
  explicit Sections(const QString& suffix)
      : common(QStringLiteral("Common") + suffix),
        sort_kind(QStringLiteral("Columns Sort Kind") + suffix),
        visible(QStringLiteral("Visible Columns") + suffix),
        sorted(QStringLiteral("Sorted") + suffix),
        positions(QStringLiteral("Positions") + suffix),
        sizes(QStringLiteral("Columns Sizes") + suffix) {}
};

[[noreturn]] void CannotWrite(const QString& file_name) {
  throw EFCreateError("Cannot create file \"" + file_name.toStdString() + "\".");
}

}  // namespace

void SaveGridLayout(const std::vector<PackageColumnLayout>& columns, const QString& file_name,
                    const QString& suffix) {
  // All keys in one replacement of the file: a failure leaves the old layout.
  const Sections s(suffix);
  std::vector<IniEntry> entries{
      {s.common, QStringLiteral("ColumnsCount"), QString::number(columns.size())}};
  for (size_t i = 0; i < columns.size(); ++i) {
    const PackageColumnLayout& c = columns[i];
    const QString key = Key(i);
    entries.push_back({s.sort_kind, key,
                       c.ascending ? QStringLiteral("Ascending") : QStringLiteral("Descending")});
    entries.push_back({s.visible, key, c.visible ? QStringLiteral("1") : QStringLiteral("0")});
    entries.push_back({s.sorted, key, c.sorted ? QStringLiteral("1") : QStringLiteral("0")});
    entries.push_back({s.positions, key, QString::number(c.position)});
    entries.push_back({s.sizes, key, QString::number(c.width)});
  }
  if (!IniFile(file_name).WriteStrings(entries)) CannotWrite(file_name);
}

std::vector<PackageColumnLayout> LoadGridLayout(const std::vector<PackageColumnLayout>& current,
                                                const QString& file_name, const QString& suffix) {
  const IniFile ini(file_name);
  const Sections s(suffix);
  std::vector<PackageColumnLayout> out = current;
  // The loop runs over the size of `current`, so extra columns in the file are ignored.
  for (size_t i = 0; i < out.size(); ++i) {
    PackageColumnLayout& c = out[i];
    // Only the exact text "Ascending" counts as ascending; a missing key reads as "Ascending".
    c.ascending = ini.ReadString(s.sort_kind, Key(i), QStringLiteral("Ascending")) ==
                  QStringLiteral("Ascending");
    c.visible = ini.ReadBool(s.visible, Key(i), true);
    c.sorted = ini.ReadBool(s.sorted, Key(i), false);
    // Column 3 with no key keeps position 3.
    c.position = ini.ReadInteger(s.positions, Key(i), static_cast<int>(i));
    // Falls back to the width copied from `current`.
    c.width = ini.ReadInteger(s.sizes, Key(i), c.width);
  }
  return out;
}

}  // namespace qv
