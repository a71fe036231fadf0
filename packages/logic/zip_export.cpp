#include "packages/logic/zip_export.h"

#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "app/logic/paths.h"
#include "platform/sys/exceptions.h"
#include "platform/sys/file_replacement.h"
#include "platform/sys/files.h"
#include "platform/text/text_file.h"

namespace qv {

namespace {

constexpr int kDeflateLevel = 6;

[[noreturn]] void CannotWrite(const QString& archive, const QString& reason) {
  throw EFCreateError("Cannot create file \"" + archive.toStdString() + "\". " +
                      reason.toStdString());
}

QString NumberedName(const QString& name, int n) {
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString tag = QStringLiteral(" (") + QString::number(n) + u')';
  if (dot <= 0) return name + tag;
  return name.left(dot) + tag + name.mid(dot);
}

// An entry name as Windows can write it into the folder it extracts to:
// the characters its file names can't hold (< > : " / \ | ? * and control
// characters) and a trailing dot or blank become "_", and a device name
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with an extension)
// gets "_" before it. A name that starts with a drive letter ("C:plan.pdf")
// thus no longer names a drive. The name is composed (NFC), the form that
// Windows names take; a name copied from a Mac comes decomposed.
QString ForWindows(const QString& bare) {
  QString name = bare.normalized(QString::NormalizationForm_C);
  for (QChar& c : name)
    if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) c = u'_';
  for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == u'.' || name[i] == u' '); --i)
    name[i] = u'_';
  static const QRegularExpression device(
      QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
      QRegularExpression::CaseInsensitiveOption);
  if (device.match(name).hasMatch()) name.prepend(u'_');
  return name;
}

// The DOS date of an entry holds the local times from 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58; a file time outside them is stored as the nearer end
// rather than with its year shifted into the range.
time_t WithinDosTimes(time_t t) {
  struct tm local {};
  if (!::localtime_r(&t, &local)) return t;
  struct tm end {};
  end.tm_isdst = -1;
  if (local.tm_year < 80) {
    end.tm_year = 80;
    end.tm_mday = 1;
  } else if (local.tm_year > 207) {
    end.tm_year = 207;
    end.tm_mon = 11;
    end.tm_mday = 31;
    end.tm_hour = 23;
    end.tm_min = 59;
    end.tm_sec = 58;
  } else {
    return t;
  }
  return ::mktime(&end);
}

// The same file, by its canonical path when it exists.
bool SameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  const QString cb = QFileInfo(b).canonicalFilePath();
  if (!ca.isEmpty() && !cb.isEmpty()) return ca == cb;
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// An archive entry read from a file that is opened, when the archive is
// written, only as a regular file inside its folder (xb::OpenRegularFileUnder):
// what was checked is what is read.
class CheckedFileSource {
 public:
  CheckedFileSource(QString path, QString folder)
      : path_(QFile::encodeName(path).toStdString()),
        folder_(QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString()) {
    zip_error_init(&error_);
  }
  ~CheckedFileSource() {
    Close();
    zip_error_fini(&error_);
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return static_cast<CheckedFileSource*>(state)->Command(data, length, cmd);
  }

 private:
  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        fd_ = xb::OpenRegularFileUnder(path_, folder_);
        return fd_ < 0 ? Failed(ZIP_ER_OPEN) : 0;
      case ZIP_SOURCE_READ: {
        const int64_t n = xb::ReadFile(fd_, data, static_cast<int64_t>(length));
        return n < 0 ? Failed(ZIP_ER_READ) : n;
      }
      case ZIP_SOURCE_CLOSE:
        Close();
        return 0;
      case ZIP_SOURCE_STAT: {
        // Size and time of the file as its name shows it now; the bytes
        // come from the checked descriptor.
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return Failed(ZIP_ER_READ);
        auto* zs = static_cast<zip_stat_t*>(data);
        zip_stat_init(zs);
        zs->size = static_cast<zip_uint64_t>(st.st_size);
        zs->mtime = WithinDosTimes(st.st_mtime);
        zs->comp_method = ZIP_CM_STORE;
        zs->encryption_method = ZIP_EM_NONE;
        zs->valid |=
            ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // The file's permissions, as archivers on this system record them.
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return Failed(ZIP_ER_READ);
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        attributes->host_system = ZIP_OPSYS_UNIX;
        attributes->external_file_attributes = (static_cast<zip_uint32_t>(st.st_mode) & 0xFFFF)
                                               << 16;
        attributes->valid |=
            ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        return 0;
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t Failed(int zip_error) {
    zip_error_set(&error_, zip_error, errno);
    return -1;
  }

  void Close() {
    if (fd_ >= 0) xb::CloseFile(fd_);
    fd_ = -1;
  }

  std::string path_;
  std::string folder_;
  int fd_ = -1;
  zip_error_t error_;
};

}  // namespace

QString PartFolderOf(const QString& package_folder, const QString& key) {
  if (!IsOnePathComponent(key)) return {};
  return InDataFolder(package_folder, key);
}

QString ArchivePathOf(const QString& package_folder, const QString& key) {
  const QString part = PartFolderOf(package_folder, key);
  if (part.isEmpty()) return {};
  const QString name = key + QStringLiteral(".zip");
  return QFileInfo(part).isDir() ? part + u'/' + name : InDataFolder(package_folder, name);
}

std::optional<QString> PackageRowSource(const PackageRow& row, const QString& document_folder,
                                        const QString& package_folder) {
  return ResolveStoredName(row.IsDocumentReference() ? document_folder : package_folder,
                           row.file_name);
}

FileInEitherFolder FindInEitherFolder(const QString& stored, const QString& document_folder,
                                      const QString& package_folder) {
  FileInEitherFolder found;
  for (const QString& folder : {document_folder, package_folder}) {
    const std::optional<QString> path = ResolveStoredName(folder, stored);
    if (!path) {
      found.refused = true;
    } else if (QFileInfo(*path).isFile()) {
      found.path = path;
      found.refused = false;
      return found;
    }
  }
  return found;
}

std::vector<ZipSource> ZipSourcesOf(const PackageRows& rows, const QString& document_folder,
                                    const QString& package_folder) {
  std::vector<ZipSource> sources;
  for (const PackageRow& row : rows) {
    if (!row.marked) continue;
    const std::optional<QString> path = PackageRowSource(row, document_folder, package_folder);
    const QString& folder = row.IsDocumentReference() ? document_folder : package_folder;
    if (!path)
      sources.push_back({ZipSource::Refused, row.file_name, folder});
    else
      sources.push_back(
          {QFileInfo(*path).isFile() ? ZipSource::Add : ZipSource::Missing, *path, folder});
  }
  return sources;
}

MakeFolderResult MakePartFolder(const QString& folder) {
  MakeFolderResult result;
  if (QFileInfo(folder).isDir()) {
    result.outcome = MakeFolderResult::Existed;
    return result;
  }
  if (folder.isEmpty()) {
    result.error = QString::fromLocal8Bit(std::strerror(ENOENT));
    return result;
  }
  if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0) {
    result.outcome = MakeFolderResult::Created;
  } else {
    result.error = QString::fromLocal8Bit(std::strerror(errno));
  }
  return result;
}

QByteArray EmptyZipArchive() {
  QByteArray bytes(22, '\0');
  bytes[0] = 0x50;
  bytes[1] = 0x4B;
  bytes[2] = 0x05;
  bytes[3] = 0x06;
  return bytes;
}

std::vector<QString> ZipEntryNames(const std::vector<QString>& files) {
  std::vector<QString> names;
  // Names are told apart as Windows and Mac extractors do, without regard
  // to letter case ("a.pdf" and "A.pdf" would land on one file there).
  QSet<QString> used;
  for (const QString& file : files) {
    const QString safe = ForWindows(QFileInfo(file).fileName());
    QString name = safe;
    for (int n = 2; used.contains(name.toCaseFolded()); ++n) name = NumberedName(safe, n);
    used.insert(name.toCaseFolded());
    names.push_back(name);
  }
  return names;
}

int WriteZipArchive(const QString& archive, const std::vector<ZipSource>& files) {
  std::vector<ZipSource> sources;
  for (const ZipSource& f : files)
    if (f.kind == ZipSource::Add && !SameFile(f.path, archive)) sources.push_back(f);
  if (sources.empty()) {
    WriteFileAtomically(archive, EmptyZipArchive());
    return 0;
  }
  // ZIP_TRUNCATE starts from no entries; zip_close writes a temporary file
  // beside the file it opened, with that file's permissions but not its
  // group or ACL, and renames it over that file when complete. An archive
  // that replaces one is therefore made in a private file of ours (0600),
  // then takes the old archive's group, ACL and permissions and is renamed
  // over it: what the old one kept from others stays kept from them while
  // the new one is written. A new archive is made as any new file is.
  const std::string target = QFile::encodeName(archive).toStdString();
  std::string temp;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    const QString real = QFileInfo(archive).canonicalFilePath();  // beside a linked file
    try {
      temp = xb::MakeTempFile(QFile::encodeName(QFileInfo(real).path()).toStdString(), "XBT");
    } catch (const Exception& e) {
      CannotWrite(archive, QString::fromLocal8Bit(e.what()));
    }
  }
  // Goes on every way out but the one that puts it in place.
  struct RemoveTemp {
    std::string& path;
    ~RemoveTemp() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } remove_temp{temp};
  const std::string written = temp.empty() ? target : temp;
  int error = 0;
  zip_t* zip = zip_open(written.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    CannotWrite(archive, reason);
  }
  std::vector<QString> paths;
  for (const ZipSource& f : sources) paths.push_back(f.path);
  const std::vector<QString> names = ZipEntryNames(paths);
  for (size_t i = 0; i < sources.size(); ++i) {
    auto* checked = new CheckedFileSource(sources[i].path, sources[i].folder);
    zip_source_t* source = zip_source_function(zip, &CheckedFileSource::Callback, checked);
    if (!source) delete checked;
    zip_int64_t index = -1;
    if (source) {
      index = zip_file_add(zip, names[i].toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0 || zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                              kDeflateLevel) < 0) {
      const QString reason = QString::fromUtf8(zip_strerror(zip));
      zip_discard(zip);
      CannotWrite(archive, reason);
    }
  }
  if (zip_close(zip) < 0) {
    const QString reason = QString::fromUtf8(zip_strerror(zip));
    zip_discard(zip);
    CannotWrite(archive, reason);
  }
  if (!temp.empty()) {
    try {
      xb::PutFileInPlace(temp, target);
    } catch (const xb::FileReplaceError& e) {
      CannotWrite(archive, QString::fromStdString(e.reason()));
    }
    temp.clear();
  }
  return static_cast<int>(sources.size());
}

}  // namespace qv
