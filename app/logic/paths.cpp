#include "app/logic/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace qv {

namespace {

bool IsSeparator(QChar c) { return c == u'\\' || c == u'/'; }

bool HasDriveLetter(const QString& name) {
  return name.size() >= 2 && name[1] == u':' && name[0].isLetter();
}

// The folder in its clean form, without a trailing separator (the root stays "/").
QString CleanFolder(const QString& folder) { return QDir::cleanPath(folder); }

bool IsInside(const QString& path, const QString& folder) {
  const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
  return path.startsWith(prefix) && path.size() > prefix.size();
}

// True when `path` (inside `folder` by its text) stays inside the folder
// once every symbolic link is resolved: the deepest part of the path that
// exists is compared by its canonical path with the folder's canonical
// path. A link that points nowhere is refused (what it would reach is not
// known), and so is a link that reaches the folder itself.
bool StaysInsideThroughLinks(const QString& path, const QString& folder) {
  const QString canonical_folder = QFileInfo(folder).canonicalFilePath();
  if (canonical_folder.isEmpty()) return true;  // no folder: nothing under it exists
  for (QString part = path; IsInside(part, folder); part = QFileInfo(part).path()) {
    const QFileInfo info(part);
    if (info.exists()) return IsInside(info.canonicalFilePath(), canonical_folder);
    if (info.isSymLink()) return false;
  }
  return true;  // nothing below the folder exists yet
}

// Whether anything is there under the name, a link that points nowhere
// included.
bool Exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

}  // namespace

std::optional<QString> ResolveStoredName(const QString& folder, const QString& stored) {
  if (folder.isEmpty() || stored.isEmpty() || stored.contains(QChar(0))) return std::nullopt;
  QString rest = stored;
  if (IsSeparator(rest[0])) rest.remove(0, 1);
  if (rest.isEmpty() || IsSeparator(rest[0]) || HasDriveLetter(rest)) return std::nullopt;

  QStringList parts;
  for (const QString& part : rest.split(QRegularExpression(QStringLiteral("[\\\\/]")))) {
    if (part.isEmpty() || part == u".") continue;
    if (part == u"..") return std::nullopt;
    parts.append(part);
  }
  if (parts.isEmpty()) return std::nullopt;

  const QString base = CleanFolder(folder);
  const QString path = QDir::cleanPath(base + u'/' + parts.join(u'/'));
  if (!IsInside(path, base) || !StaysInsideThroughLinks(path, base)) return std::nullopt;
  if (Exists(path)) return path;
  // The same name in the other Unicode form. Normalising adds no separator
  // and no "..", so the result stays a path below the folder.
  for (const QString::NormalizationForm form :
       {QString::NormalizationForm_C, QString::NormalizationForm_D}) {
    const QString other = QDir::cleanPath(base + u'/' + parts.join(u'/').normalized(form));
    if (other != path && Exists(other)) {
      if (!StaysInsideThroughLinks(other, base)) return std::nullopt;
      return other;
    }
  }
  return path;
}

std::optional<QString> StoredNameOf(const QString& folder, const QString& path) {
  if (folder.isEmpty() || path.isEmpty()) return std::nullopt;
  const QString base = CleanFolder(folder);
  const QString clean = QDir::cleanPath(path);
  if (!IsInside(clean, base) || !StaysInsideThroughLinks(clean, base)) return std::nullopt;
  QString relative = clean.mid(base.endsWith(u'/') ? base.size() : base.size() + 1);
  if (!CharactersNotStorable(relative).isEmpty()) return std::nullopt;
  return u'\\' + relative.replace(u'/', u'\\');
}

QStringList CharactersNotStorable(const QString& name) {
  QStringList found;
  for (QChar c : name) {
    QString shown;
    if (c == u'\\' || c == u'|')
      shown = c;
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      shown = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
    if (!shown.isEmpty() && !found.contains(shown)) found.append(shown);
  }
  // The tables cut trailing blanks from what they read back.
  if (name.endsWith(u' ') && !found.contains(QStringLiteral("U+0020")))
    found.append(QStringLiteral("U+0020"));
  return found;
}

bool IsOnePathComponent(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (QChar c : name)
    if (IsSeparator(c) || c == QChar(0)) return false;
  return true;
}

QString InDataFolder(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return {};
  return folder + u'/' + name;
}

}  // namespace qv
