#include "packages/logic/zip_export.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "platform/sys/exceptions.h"
#include "tests/packages/logic/package_fixture.h"
#include "tests/support/file_access.h"
#include "tests/support/process_holdings.h"

namespace {

using pkgtest::RunProgram;

class ZipExport : public ::testing::Test {
 public:
  QString MakeFile(const QString& relative, const QByteArray& content) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    pkgtest::PutBytes(path, content);
    return path;
  }
  // The names and contents python's zipfile finds in the archive, after its
  // own test of every entry.
  QString PythonListing(const QString& archive) {
    const RunResult r =
        RunProgram("/usr/bin/python3", {"-c",
                                        "import sys, zipfile\n"
                                        "z = zipfile.ZipFile(sys.argv[1])\n"
                                        "assert z.testzip() is None\n"
                                        "for i in z.infolist():\n"
                                        "    assert i.compress_type == zipfile.ZIP_DEFLATED\n"
                                        "    print(i.filename + '=' + z.read(i).decode())\n",
                                        archive});
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    return r.output;
  }
  // Sources to add, each confined to the test's folder.
  std::vector<qv::ZipSource> Files(std::initializer_list<QString> paths) {
    std::vector<qv::ZipSource> files;
    for (const QString& p : paths) files.push_back({qv::ZipSource::Add, p, dir_.path()});
    return files;
  }
  using RunResult = pkgtest::RunResult;
  QTemporaryDir dir_;
};

TEST_F(ZipExport, BareNamesSameNameTwiceAndOutsideReaders) {
  const QString a = MakeFile("docs/one/spec.pdf", "first spec");
  const QString b = MakeFile("pack/P1_1/spec.pdf", "second spec");
  const QString c = MakeFile("pack/plan", "plan text");
  const QString d = MakeFile(QStringLiteral("pack/Prüfbericht Größe.txt"), "Maß");
  const QString e = MakeFile("pack/empty file", "");
  const QString archive = dir_.filePath("pack/P1_1/P1_1.zip");
  EXPECT_EQ(qv::WriteZipArchive(archive, Files({a, b, c, d, e})), 5);
  EXPECT_EQ(PythonListing(archive),
            QStringLiteral("spec.pdf=first spec\nspec (2).pdf=second spec\nplan=plan text\n"
                           "Prüfbericht Größe.txt=Maß\nempty file=\n"));
  // Only the name beyond ASCII carries the flag that says names are UTF-8.
  const RunResult flags =
      RunProgram("/usr/bin/python3", {"-c",
                                      "import sys, zipfile\n"
                                      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                      "    print(i.flag_bits & 0x800, end=' ')\n",
                                      archive});
  EXPECT_EQ(flags.output, "0 0 0 2048 0 ");
  // Entries carry the files' permissions, as archivers on this system write them.
  const RunResult info = RunProgram("zipinfo", {archive, "spec.pdf"});
  EXPECT_TRUE(info.output.startsWith("-rw-")) << info.output.toStdString();
  const RunResult t = RunProgram("unzip", {"-t", archive});
  EXPECT_EQ(t.code, 0) << t.output.toStdString();
  EXPECT_TRUE(t.output.contains("No errors detected")) << t.output.toStdString();
}

TEST_F(ZipExport, EntryNamesStayUniqueAndNeverNameADrive) {
  EXPECT_EQ(
      qv::ZipEntryNames({"/a/x.pdf", "/b/x.pdf", "/c/x (2).pdf", "/d/x.pdf", "/e/.rc", "/f/.rc"}),
      (std::vector<QString>{"x.pdf", "x (2).pdf", "x (2) (2).pdf", "x (3).pdf", ".rc", ".rc (2)"}));
  // A name an extractor on Windows would take as drive-relative, or as a
  // stream of another file ("ab:c" is the stream c of the file ab), loses
  // its colon.
  EXPECT_EQ(qv::ZipEntryNames({"/a/C:x.pdf", "/b/C_x.pdf", "/c/z:", "/d/ab:c", "/e/1:x",
                               QStringLiteral("/f/\u00e9:x")}),
            (std::vector<QString>{"C_x.pdf", "C_x (2).pdf", "z_", "ab_c", "1_x",
                                  QStringLiteral("\u00e9_x")}));
}

// Files come from Linux and Mac machines with names Windows can't hold or
// tells apart differently; the archive goes to Windows users, whose
// extractor would refuse such an entry, write it elsewhere or let one file
// overwrite another.
TEST_F(ZipExport, EntryNamesAreNamesWindowsCanHold) {
  const QString nfc = QStringLiteral("Pr\u00fcfbericht.pdf");
  const QString nfd = QStringLiteral("Pru\u0308fbericht.pdf");
  const struct {
    std::vector<QString> files;
    std::vector<QString> names;
  } cases[] = {
      {{"/a/what?.pdf", "/a/<a>|\"b\".pdf", "/a/star*.txt"},
       {"what_.pdf", "_a___b_.pdf", "star_.txt"}},
      {{"/a/back\\slash.pdf", QStringLiteral("/a/tab\tline\nend.txt")},
       {"back_slash.pdf", "tab_line_end.txt"}},
      {{"/a/report.", "/a/report ", "/a/dots.. .", "/a/-lead.pdf"},
       {"report_", "report_ (2)", "dots____", "-lead.pdf"}},
      {{"/a/CON", "/a/nul.txt", "/a/Com1.pdf", "/a/lpt9", "/a/console.txt", "/a/com0.txt"},
       {"_CON", "_nul.txt", "_Com1.pdf", "_lpt9", "console.txt", "com0.txt"}},
      // Letter case alone does not tell files apart there.
      {{"/a/a.pdf", "/b/A.pdf", "/c/A.PDF", QStringLiteral("/d/\u00c4rger.txt"),
        QStringLiteral("/e/\u00e4rger.txt")},
       {"a.pdf", "A (2).pdf", "A (3).PDF", QStringLiteral("\u00c4rger.txt"),
        QStringLiteral("\u00e4rger (2).txt")}},
      // A decomposed name from a Mac is written composed, and is the same
      // name as the composed one.
      {{"/a/" + nfd, "/b/" + nfc}, {nfc, QStringLiteral("Pr\u00fcfbericht (2).pdf")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::ZipEntryNames(c.files), c.names) << c.files[0].toStdString();
}

// A package folder filled by other machines, its names made byte for byte:
// a decomposed name from a Mac that the row names composed, two names that
// differ only in case, names Windows can't hold, and a Latin-1 name that is
// no UTF-8 at all. Every marked row's own file goes in under a name Windows
// can hold; the Latin-1 file, which the row names in its proper letters, is
// reported missing and never replaced by another file.
TEST_F(ZipExport, FolderWithNamesFromOtherMachines) {
  const QString pack = dir_.filePath("pack");
  ASSERT_TRUE(QDir().mkpath(pack));
  const QByteArray root = QFile::encodeName(pack) + '/';
  const std::pair<const char*, const char*> files[] = {
      {"Pru\xcc\x88"
       "fbericht.pdf",
       "mac"},  // NFD
      {"a.pdf", "small"},
      {"A.pdf", "capital"},
      {"what?.pdf", "question"},
      {"Ma\xdf.pdf", "latin-1"},        // "Maß" in Latin-1 bytes
      {"Ma\xef\xbf\xbd.pdf", "other"},  // what a lossy decoding of it would name
  };
  for (const auto& [name, content] : files) {
    const int fd = ::open((root + name).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, content, std::strlen(content)), ssize_t(std::strlen(content)));
    ::close(fd);
  }
  qv::PackageRows rows;
  for (const QString& stored : {QStringLiteral("\\Pr\u00fcfbericht.pdf"), QStringLiteral("\\a.pdf"),
                                QStringLiteral("\\A.pdf"), QStringLiteral("\\what?.pdf"),
                                QStringLiteral("\\Ma\u00df.pdf")}) {
    qv::PackageRow row;
    row.marked = true;
    row.file_name = stored;
    rows.push_back(row);
  }
  const std::vector<qv::ZipSource> sources = qv::ZipSourcesOf(rows, "", pack);
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[4].kind, qv::ZipSource::Missing);
  EXPECT_EQ(sources[4].path, pack + QStringLiteral("/Ma\u00df.pdf"));
  const QString archive = pack + "/P1_1.zip";
  EXPECT_EQ(qv::WriteZipArchive(archive, sources), 4);
  EXPECT_EQ(PythonListing(archive),
            QStringLiteral("Pr\u00fcfbericht.pdf=mac\na.pdf=small\nA (2).pdf=capital\n"
                           "what_.pdf=question\n"));
  // Names Qt can't list are left for the test to remove.
  for (const auto& [name, content] : files) ::unlink((root + name).constData());
}

TEST_F(ZipExport, EmptyExportIsTheTwentyTwoByteArchive) {
  const QString archive = dir_.filePath("P1_1.zip");
  MakeFile("P1_1.zip", "old content that must go");
  EXPECT_EQ(qv::WriteZipArchive(archive, {}), 0);
  EXPECT_EQ(pkgtest::Bytes(archive), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  EXPECT_EQ(PythonListing(archive), "");
}

TEST_F(ZipExport, ExportingAgainReplacesTheEntriesAndNeverAddsTheArchiveItself) {
  const QString archive = dir_.filePath("P1_1.zip");
  qv::WriteZipArchive(archive, Files({MakeFile("a.txt", "A"), MakeFile("b.txt", "B")}));
  // The replaced archive keeps the permissions it was given.
  ASSERT_EQ(::chmod(QFile::encodeName(archive).constData(), 0640), 0);
  EXPECT_EQ(qv::WriteZipArchive(archive, Files({MakeFile("c.txt", "C"), archive})), 1);
  EXPECT_EQ(PythonListing(archive), "c.txt=C\n");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An archive exported again into a folder the department shares keeps the
// group and the ACL it had; a new one gets what any new file gets there.
TEST_F(ZipExport, AnArchiveKeepsItsGroupAndAcl) {
  using test_support::AccessOf;
  const std::string folder = QFile::encodeName(dir_.path()).toStdString();
  const QString archive = dir_.filePath("P1_1.zip");
  const std::string name = QFile::encodeName(archive).toStdString();
  const std::vector<qv::ZipSource> files = Files({MakeFile("a.txt", "A")});
  qv::WriteZipArchive(archive, files);
  if (!test_support::SetAcl(name, test_support::kAccessAclName,
                            test_support::AclWithGroup(test_support::kOtherGroup)))
    GTEST_SKIP() << "the file system of " << folder << " has no ACLs";
  ASSERT_EQ(::chown(name.c_str(), 0, test_support::kQualityGroup), 0);
  const test_support::FileAccess shared = AccessOf(name);
  for (const auto& sources : {files, std::vector<qv::ZipSource>{}}) {
    qv::WriteZipArchive(archive, sources);
    EXPECT_EQ(AccessOf(name), shared) << sources.size() << " files";
  }

  ASSERT_TRUE(test_support::MakeSharedFolder(folder));
  const test_support::FileAccess ordinary = test_support::OrdinaryCreateIn(folder);
  for (const auto& sources : {files, std::vector<qv::ZipSource>{}}) {
    ::unlink(name.c_str());
    qv::WriteZipArchive(archive, sources);
    EXPECT_EQ(AccessOf(name), ordinary) << sources.size() << " files";
  }
}

// The archive that replaces one shared with some users only is written where
// no one else can read it: every file that appears in its folder while it is
// written is its owner's alone, until the finished archive takes the old
// one's group, ACL and permissions.
TEST_F(ZipExport, ArchiveReplacingASharedOneIsPrivateWhileWritten) {
  using test_support::AccessOf;
  const std::string folder = QFile::encodeName(dir_.path()).toStdString();
  const QString archive = dir_.filePath("P1_1.zip");
  const std::string name = QFile::encodeName(archive).toStdString();
  // Random bytes, so that writing the archive takes a while.
  QByteArray big(8 << 20, '\0');
  uint64_t state = 0x2545F4914F6CDD1Du;
  for (char& c : big) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = char(state);
  }
  const std::vector<qv::ZipSource> files = Files({MakeFile("big.bin", big)});
  qv::WriteZipArchive(archive, files);
  ASSERT_EQ(::chown(name.c_str(), 0, test_support::kQualityGroup), 0);
  const bool acl = test_support::SetAcl(name, test_support::kAccessAclName,
                                        test_support::AclWithGroup(test_support::kOtherGroup));
  if (!acl) {
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  }
  const test_support::FileAccess shared = AccessOf(name);

  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  std::atomic<bool> done{false};
  std::vector<std::pair<std::string, unsigned>> seen;  // name, permissions
  std::thread watcher([&] {
    alignas(inotify_event) char buffer[4096];
    while (!done) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        struct stat st {};
        const std::string file = event->len ? event->name : "";
        if (::lstat((folder + "/" + file).c_str(), &st) == 0)
          seen.emplace_back(file, unsigned(st.st_mode & 07777));
      }
    }
  });
  qv::WriteZipArchive(archive, files);
  done = true;
  watcher.join();
  ::close(watch);

  EXPECT_FALSE(seen.empty()) << "no file was seen while the archive was written";
  for (const auto& [file, mode] : seen) {
    EXPECT_EQ(mode, 0600u) << file;
  }
  EXPECT_EQ(AccessOf(name), shared);
  EXPECT_EQ(pkgtest::Bytes(dir_.filePath("big.bin")), big);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 2) << "no file is left behind";
}

// An archive name that is a link keeps leading to the archive: the file it
// names is replaced, in its own folder, with its own access.
TEST_F(ZipExport, ArchiveThatIsALinkReplacesTheFileItNames) {
  const QString real = MakeFile("elsewhere/P1_1.zip", "");
  const std::string real_name = QFile::encodeName(real).toStdString();
  ASSERT_EQ(::chmod(real_name.c_str(), 0640), 0);
  const QString archive = dir_.filePath("pack/P1_1.zip");
  QDir().mkpath(dir_.filePath("pack"));
  ASSERT_TRUE(QFile::link(real, archive));
  EXPECT_EQ(qv::WriteZipArchive(archive, Files({MakeFile("a.txt", "A")})), 1);
  EXPECT_EQ(QFileInfo(archive).symLinkTarget(), real);
  EXPECT_EQ(PythonListing(real), "a.txt=A\n");
  EXPECT_EQ(test_support::AccessOf(real_name).mode, 0640u);
  EXPECT_EQ(QDir(dir_.filePath("elsewhere")).entryList(QDir::Files).size(), 1);
  EXPECT_EQ(QDir(dir_.filePath("pack")).entryList(QDir::Files | QDir::System).size(), 1);
}

TEST_F(ZipExport, WriteFailureLeavesThePreviousArchiveWhole) {
  const QString archive = dir_.filePath("P1_1.zip");
  qv::WriteZipArchive(archive, Files({MakeFile("a.txt", "A")}));
  const QByteArray old = pkgtest::Bytes(archive);
  QByteArray big;
  for (int i = 0; i < 20000; ++i) big += QByteArray::number(i * 7919);  // compresses poorly
  const QString large = MakeFile("large.bin", big);
  {
    test_support::FileSizeLimit limit(4096);
    EXPECT_THROW(qv::WriteZipArchive(archive, Files({large})), EFCreateError);
  }
  EXPECT_EQ(pkgtest::Bytes(archive), old);
  // A source that disappears before the archive is written fails the same way.
  const QString gone = MakeFile("gone.txt", "x");
  QFile::remove(gone);
  EXPECT_THROW(qv::WriteZipArchive(archive, Files({gone})), EFCreateError);
  EXPECT_EQ(pkgtest::Bytes(archive), old);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{"P1_1.zip", "a.txt", "large.bin"}));
}

// An export that fails, into an archive that is there and into a new one,
// on a full disk or on a source that went: nothing of it is held or left
// (the sources, the archive, the archiver's own temporary file).
TEST_F(ZipExport, AFailedExportHoldsAndLeavesNothing) {
  QByteArray big;
  for (int i = 0; i < 20000; ++i) big += QByteArray::number(i * 7919);  // compresses poorly
  const QString large = MakeFile("src/large.bin", big);
  const QString small = MakeFile("src/small.txt", "s");
  const QString gone = dir_.filePath("src/gone.txt");
  const QString old_archive = dir_.filePath("old.zip");
  qv::WriteZipArchive(old_archive, Files({small}));
  struct Case {
    const char* what;
    QString archive;
    std::vector<QString> sources;
    rlim_t disk;
  };
  const Case cases[] = {
      {"full disk, archive there", old_archive, {small, large}, 4096},
      {"full disk, new archive", dir_.filePath("new.zip"), {small, large}, 4096},
      {"source gone, archive there", old_archive, {small, gone}, RLIM_INFINITY},
      {"source gone, new archive", dir_.filePath("new.zip"), {small, gone}, RLIM_INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<qv::ZipSource> sources;
    for (const QString& p : c.sources) sources.push_back({qv::ZipSource::Add, p, dir_.path()});
    const test_support::Holdings before = test_support::HoldingsIn(dir_.path().toStdString());
    {
      test_support::FileSizeLimit disk(c.disk);
      EXPECT_THROW(qv::WriteZipArchive(c.archive, sources), EFCreateError);
    }
    test_support::ExpectHoldsNothingMore(dir_.path().toStdString(), before, c.what);
  }
}

// A file that ZipSourcesOf took as inside its folder is replaced before the
// archive is written: by a link to a file outside the folder, by a link to a
// folder outside through which the same name leads out, by a FIFO. The export
// fails (nothing outside is read, nothing blocks) and the previous archive stays.
TEST_F(ZipExport, FileReplacedAfterItsCheckIsNotReadOutsideItsFolder) {
  const QString pack = dir_.filePath("pack");
  const QString secret = MakeFile("outside/secret.txt", "secret");
  const QString archive = MakeFile("pack/P1_1.zip", "");
  qv::WriteZipArchive(archive, Files({MakeFile("pack/a.txt", "A")}));
  const QByteArray old = pkgtest::Bytes(archive);
  qv::PackageRows rows(1);
  rows[0].marked = true;
  const struct {
    const char* name;
    QString stored;
    std::function<void()> swap;
  } cases[] = {
      {"file becomes a link", "\\plan.txt",
       [&] {
         QFile::remove(pack + "/plan.txt");
         QFile::link(secret, pack + "/plan.txt");
       }},
      {"folder becomes a link", "\\sub\\secret.txt",
       [&] {
         QDir(pack + "/sub").removeRecursively();
         QFile::link(dir_.filePath("outside"), pack + "/sub");
       }},
      {"file becomes a FIFO", "\\plan.txt",
       [&] {
         QFile::remove(pack + "/plan.txt");
         ASSERT_EQ(::mkfifo(QFile::encodeName(pack + "/plan.txt").constData(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(pack + "/plan.txt");
    QFile::remove(pack + "/sub");
    MakeFile("pack/plan.txt", "plan");
    MakeFile("pack/sub/secret.txt", "inside");
    rows[0].file_name = c.stored;
    const std::vector<qv::ZipSource> sources = qv::ZipSourcesOf(rows, "", pack);
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_EQ(sources[0].kind, qv::ZipSource::Add);
    c.swap();
    EXPECT_THROW(qv::WriteZipArchive(archive, sources), EFCreateError);
    EXPECT_EQ(pkgtest::Bytes(archive), old);
  }
  // Unswapped, the same sources are read.
  QFile::remove(pack + "/plan.txt");
  MakeFile("pack/plan.txt", "plan");
  rows[0].file_name = "\\plan.txt";
  EXPECT_EQ(qv::WriteZipArchive(archive, qv::ZipSourcesOf(rows, "", pack)), 1);
  EXPECT_EQ(PythonListing(archive), "plan.txt=plan\n");
}

// Entry times are the files' local wall-clock times; the DOS date can't hold
// a time before 1980 or after 2107, which is stored as the nearer end of its
// range instead of with a shifted year.
TEST_F(ZipExport, EntryTimesAreLocalAndKeptWithinTheDosRange) {
  const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return ::timegm(&t);
  };
  const struct {
    const char* name;
    time_t time;
  } files[] = {
      {"summer.txt", utc(2026, 7, 15, 13, 14, 16)},
      {"new-year.txt", utc(1979, 12, 31, 23, 30, 0)},  // 1980 in Berlin, 1979 elsewhere
      {"old.txt", utc(1975, 3, 4, 5, 6, 8)},
      {"future.txt", utc(2120, 1, 1, 10, 0, 0)},
  };
  std::vector<qv::ZipSource> sources;
  for (const auto& f : files) {
    const QString path = MakeFile(f.name, "x");
    const struct timespec times[2] = {{f.time, 0}, {f.time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    sources.push_back({qv::ZipSource::Add, path, dir_.path()});
  }
  const struct {
    const char* tz;
    const char* expected;
  } zones[] = {
      {"UTC",
       "(2026, 7, 15, 13, 14, 16) (1980, 1, 1, 0, 0, 0) (1980, 1, 1, 0, 0, 0) "
       "(2107, 12, 31, 23, 59, 58) "},
      {"Europe/Berlin",
       "(2026, 7, 15, 15, 14, 16) (1980, 1, 1, 0, 30, 0) (1980, 1, 1, 0, 0, 0) "
       "(2107, 12, 31, 23, 59, 58) "},
      {"America/New_York",
       "(2026, 7, 15, 9, 14, 16) (1980, 1, 1, 0, 0, 0) (1980, 1, 1, 0, 0, 0) "
       "(2107, 12, 31, 23, 59, 58) "},
  };
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  const QString archive = dir_.filePath("P1_1.zip");
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.tz);
    ::setenv("TZ", zone.tz, 1);
    ::tzset();
    EXPECT_EQ(qv::WriteZipArchive(archive, sources), 4);
    const RunResult r =
        RunProgram("/usr/bin/python3", {"-c",
                                        "import sys, zipfile\n"
                                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                        "    print(i.date_time, end=' ')\n",
                                        archive});
    EXPECT_EQ(r.output, zone.expected);
  }
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ZipExport, PartFolderArchivePlaceAndRowSources) {
  const QString pack = dir_.filePath("packages");
  const QString docs = dir_.filePath("vcdocuments");
  QDir().mkpath(pack);
  EXPECT_EQ(qv::PartFolderOf(pack, "P1_1"), pack + "/P1_1");
  EXPECT_EQ(qv::PartFolderOf(pack, "../x_1"), "");
  EXPECT_EQ(qv::PartFolderOf("", "P1_1"), "");
  EXPECT_EQ(qv::ArchivePathOf(pack, "P1_1"), pack + "/P1_1.zip");

  EXPECT_EQ(qv::MakePartFolder(pack + "/P1_1").outcome, qv::MakeFolderResult::Created);
  EXPECT_EQ(qv::MakePartFolder(pack + "/P1_1").outcome, qv::MakeFolderResult::Existed);
  const qv::MakeFolderResult failed = qv::MakePartFolder(pack + "/missing/P1_1");
  EXPECT_EQ(failed.outcome, qv::MakeFolderResult::Failed);
  EXPECT_FALSE(failed.error.isEmpty());
  EXPECT_EQ(qv::ArchivePathOf(pack, "P1_1"), pack + "/P1_1/P1_1.zip");

  // The marked rows as the export takes them.
  pkgtest::PutBytes(pack + "/P1_1/plan.pdf", "plan");
  qv::PackageRows rows(4);
  rows[0].file_name = "\\P1_1\\plan.pdf";
  rows[1].file_name = "\\gone.pdf";
  rows[2].file_name = "\\..\\x.pdf";
  rows[3].file_name = "\\P1_1\\plan.pdf";
  for (int i = 0; i < 3; ++i) rows[i].marked = true;
  const std::vector<qv::ZipSource> sources = qv::ZipSourcesOf(rows, docs, pack);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].kind, qv::ZipSource::Add);
  EXPECT_EQ(sources[0].path, pack + "/P1_1/plan.pdf");
  EXPECT_EQ(sources[1].kind, qv::ZipSource::Missing);
  EXPECT_EQ(sources[1].path, pack + "/gone.pdf");
  EXPECT_EQ(sources[2].kind, qv::ZipSource::Refused);

  qv::PackageRow row;
  row.file_name = "\\P1_1\\plan.pdf";
  EXPECT_EQ(qv::PackageRowSource(row, docs, pack), pack + "/P1_1/plan.pdf");
  row.vcd_id = "vcd_1_1";
  EXPECT_EQ(qv::PackageRowSource(row, docs, pack), docs + "/P1_1/plan.pdf");
  for (const char* bad : {"\\..\\..\\etc\\passwd", "C:\\x.pdf", "\\\\server\\x", ""}) {
    row.file_name = bad;
    EXPECT_EQ(qv::PackageRowSource(row, docs, pack), std::nullopt) << bad;
  }
}

}  // namespace
