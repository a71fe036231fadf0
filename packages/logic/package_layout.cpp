#include "packages/logic/package_layout.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "platform/sys/exceptions.h"
#include "platform/text/ini_file.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

QString Key(size_t i) { return QStringLiteral("Column") + QString::number(i); }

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
  // The keys are written into a copy beside the file (which the INI class
  // rewrites key by key) and the copy replaces the file in one step.
  const QString staging = file_name + QStringLiteral(".saving");
  QFile::remove(staging);
  if (QFileInfo::exists(file_name)) WriteFileAtomically(staging, ReadWholeFile(file_name));
  IniFile ini(staging);
  const Sections s(suffix);
  bool ok =
      ini.WriteInteger(s.common, QStringLiteral("ColumnsCount"), static_cast<int>(columns.size()));
  for (size_t i = 0; ok && i < columns.size(); ++i) {
    const PackageColumnLayout& c = columns[i];
    ok =
        ini.WriteString(s.sort_kind, Key(i),
                        c.ascending ? QStringLiteral("Ascending") : QStringLiteral("Descending")) &&
        ini.WriteBool(s.visible, Key(i), c.visible) && ini.WriteBool(s.sorted, Key(i), c.sorted) &&
        ini.WriteInteger(s.positions, Key(i), c.position) &&
        ini.WriteInteger(s.sizes, Key(i), c.width);
  }
  if (!ok || ::rename(QFile::encodeName(staging).constData(),
                      QFile::encodeName(file_name).constData()) != 0) {
    QFile::remove(staging);
    CannotWrite(file_name);
  }
}

std::vector<PackageColumnLayout> LoadGridLayout(const std::vector<PackageColumnLayout>& current,
                                                const QString& file_name, const QString& suffix) {
  const IniFile ini(file_name);
  const Sections s(suffix);
  std::vector<PackageColumnLayout> out = current;
  for (size_t i = 0; i < out.size(); ++i) {
    PackageColumnLayout& c = out[i];
    c.ascending = ini.ReadString(s.sort_kind, Key(i), QStringLiteral("Ascending")) ==
                  QStringLiteral("Ascending");
    c.visible = ini.ReadBool(s.visible, Key(i), true);
    c.sorted = ini.ReadBool(s.sorted, Key(i), false);
    c.position = ini.ReadInteger(s.positions, Key(i), static_cast<int>(i));
    c.width = ini.ReadInteger(s.sizes, Key(i), c.width);
  }
  return out;
}

}  // namespace qv
