// Whole-file replacement: permissions of the new file, a target that must not
// be replaced, links, failures at each step, the safe copy built on it.
#include "platform/sys/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "platform/sys/files.h"
#include "tests/support/file_access.h"
#include "tests/support/replacement_fault.h"
#include "tests/support/temp_files.h"

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for a scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FileReplacement, PermissionsOfTheNewFile) {
  struct Case {
    const char* what;
    int old_mode;  // -1: no file yet
    mode_t umask;
    int fixed;  // ReplaceOptions::mode
    unsigned expected;
  } cases[] = {
      {"new file, umask 022", -1, 022, -1, 0644},
      {"new file, umask 077", -1, 077, -1, 0600},
      {"new file, umask 002", -1, 002, -1, 0664},
      {"replaced file keeps 0640", 0640, 022, -1, 0640},
      {"replaced file keeps 0755", 0755, 077, -1, 0755},
      {"fixed 0600 over 0644", 0644, 022, 0600, 0600},
      {"fixed 0600 under umask 000", -1, 0, 0600, 0600},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("settings.ini");
    fs::remove(path);
    if (c.old_mode >= 0) {
      WriteFileBytes(path, "old");
      ::chmod(path.c_str(), mode_t(c.old_mode));
    }
    Umask mask(c.umask);
    xb::ReplaceOptions options;
    options.mode = c.fixed;
    xb::ReplaceFile(path, "new", options);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(ModeOf(path), c.expected);
  }
  EXPECT_EQ(test_support::StateOf(dir.path()).size(), 1u);
}

TEST(FileReplacement, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.File("package.ppap");
  WriteFileBytes(path, std::string(300, 'o'));
  ::chmod(path.c_str(), 0640);
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(
      dir.path(), 100, [&] { xb::ReplaceFile(path, std::string(1000, 'n')); });
  EXPECT_EQ(error, "Cannot create file \"" + path + "\". " + test_support::FileTooLargeText());
  // The class the error dialog shows.
  try {
    test_support::FileSizeLimit limit(100);
    xb::ReplaceFile(path, std::string(1000, 'n'));
  } catch (const xb::FileReplaceError& e) {
    EXPECT_EQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.error(), EFBIG);
  }
}

// A target that must not be replaced, a missing folder, a folder as target:
// refused before anything is written, nothing left behind.
TEST(FileReplacement, RefusedTargets) {
  TempDir dir;
  WriteFileBytes(dir.File("quorvel.key"), "secret\n");
  fs::create_directory(dir.path() / "folder");
  xb::ReplaceOptions once;
  once.replace = false;
  once.mode = 0600;
  struct Case {
    std::string target;
    xb::ReplaceOptions options;
    int error;
  } cases[] = {
      {dir.File("quorvel.key"), once, EEXIST},
      {dir.File("folder"), {}, EISDIR},
      {dir.File("missing/file.txt"), {}, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test_support::FolderState before = test_support::StateOf(dir.path());
    try {
      xb::ReplaceFile(c.target, "new", c.options);
      ADD_FAILURE() << "not refused";
    } catch (const xb::FileReplaceError& e) {
      EXPECT_EQ(e.error(), c.error) << e.what();
    }
    test_support::ExpectSameState(before, test_support::StateOf(dir.path()));
  }
  // Without the file the same call creates it.
  fs::remove(dir.File("quorvel.key"));
  xb::ReplaceFile(dir.File("quorvel.key"), "fresh\n", once);
  EXPECT_EQ(ReadFileBytes(dir.File("quorvel.key")), "fresh\n");
  EXPECT_EQ(ModeOf(dir.File("quorvel.key")), 0600u);
}

// A link is followed: the file it names is replaced in its own folder, the
// link stays a link, no temporary file is left in either folder.
TEST(FileReplacement, ALinkedTargetIsReplacedWhereItLies) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory(dir.path() / "program");
  const std::string real = dir.File("real/quorvel.ini");
  const std::string link = dir.File("program/quorvel.ini");
  WriteFileBytes(real, "old");
  ::chmod(real.c_str(), 0604);
  fs::create_symlink(real, link);
  xb::ReplaceFile(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(real), "new");
  EXPECT_EQ(ModeOf(real), 0604u);
  for (const char* folder : {"real", "program"})
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / folder), fs::directory_iterator()),
              1)
        << folder;
}

// A writer that gives up (no Commit) leaves no trace; one that writes the
// temporary file by name, or flushes before committing, gets it in place.
TEST(FileReplacement, TheTemporaryFileGoesUnlessCommitted) {
  TempDir dir;
  const std::string path = dir.File("table.dbf");
  WriteFileBytes(path, "old");
  {
    xb::ReplacementFile file(path);
    EXPECT_EQ(fs::path(file.name()).parent_path(), dir.path());
    EXPECT_EQ(fs::path(file.name()).filename().string().rfind("XBT", 0), 0u);
    // Private while it is written: it takes the old file's access at the end.
    EXPECT_EQ(ModeOf(file.name()), 0600u);
    file.Write("half", 4);
  }
  EXPECT_EQ(test_support::StateOf(dir.path()).size(), 1u);
  EXPECT_EQ(ReadFileBytes(path), "old");
  {
    xb::ReplacementFile file(path);
    WriteFileBytes(file.name(), "by name");
    file.Flush();
    EXPECT_EQ(ReadFileBytes(path), "old");
    file.Commit();
  }
  EXPECT_EQ(ReadFileBytes(path), "by name");
  {
    xb::ReplacementFile file(path);
    WriteFileBytes(file.name(), "put in place");
    xb::PutFileInPlace(file.name(), path);
  }
  EXPECT_EQ(ReadFileBytes(path), "put in place");
  EXPECT_EQ(test_support::StateOf(dir.path()).size(), 1u);
  // A temporary file that is gone can't be put in place; the target stays.
  EXPECT_THROW(xb::PutFileInPlace(dir.File("XBTgone"), path), xb::FileReplaceError);
  EXPECT_EQ(ReadFileBytes(path), "put in place");
}

TEST(FileReplacement, AFailedCopyLeavesTheOldTargetWhole) {
  TempDir dir;
  WriteFileBytes(dir.File("source.dbf"), std::string(5000, 's'));
  ::chmod(dir.File("source.dbf").c_str(), 0640);
  fs::create_directory(dir.path() / "backup");
  const std::string target = dir.File("backup/source.dbf");
  WriteFileBytes(target, "previous backup");
  const std::string error = test_support::ExpectFailedWriteKeepsFolder(
      dir.path(), 1000, [&] { xb::CopyFileReplacing(dir.File("source.dbf"), target); });
  EXPECT_EQ(error, "Can not copy \"" + dir.File("source.dbf") + "\" to \"" + target +
                       "\": " + test_support::FileTooLargeText());
  xb::CopyFileReplacing(dir.File("source.dbf"), target);
  EXPECT_EQ(ReadFileBytes(target), std::string(5000, 's'));
  EXPECT_EQ(ModeOf(target), 0640u);
}

// The ways a file is replaced, each writing "new" over `path`.
struct Replacer {
  const char* what;
  void (*replace)(const std::string& path);
};
const Replacer kReplacers[] = {
    {"ReplaceFile", [](const std::string& path) { xb::ReplaceFile(path, "new"); }},
    {"PutFileInPlace",
     [](const std::string& path) {
       const std::string temp =
           xb::MakeTempFile(fs::path(path).parent_path().string() + "/", "XBT");
       WriteFileBytes(temp, "new");
       xb::PutFileInPlace(temp, path);
     }},
    {"ReplacementFile written by name",
     [](const std::string& path) {
       xb::ReplacementFile file(path);
       WriteFileBytes(file.name(), "new");
       file.Commit();
     }},
};

// A file of a group's shared folder stays the group's whoever saves it: the
// replaced file keeps its group, its ACL (a second group's entry) and its
// mode; one without extended entries gets none from the folder's default
// ACL either.
TEST(FileReplacement, AReplacedFileKeepsItsGroupAndAcl) {
  using test_support::AccessOf;
  TempDir dir;
  const std::string path = dir.File("package.ppap");
  WriteFileBytes(path, "old");
  if (!test_support::SetAcl(path, test_support::kAccessAclName,
                            test_support::AclWithGroup(test_support::kOtherGroup)))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
  ASSERT_EQ(::chown(path.c_str(), 0, test_support::kQualityGroup), 0);
  const test_support::FileAccess shared = AccessOf(path);
  ASSERT_EQ(shared.mode, 0660u);
  for (const Replacer& r : kReplacers) {
    SCOPED_TRACE(r.what);
    WriteFileBytes(path, "old");
    r.replace(path);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(AccessOf(path), shared);
  }

  const std::string plain = dir.File("plain.ppap");
  WriteFileBytes(plain, "old");
  ::chmod(plain.c_str(), 0640);
  ASSERT_EQ(::chown(plain.c_str(), 0, test_support::kQualityGroup), 0);
  ASSERT_TRUE(test_support::MakeSharedFolder(dir.path().string()));
  for (const Replacer& r : kReplacers) {
    SCOPED_TRACE(r.what);
    r.replace(plain);
    EXPECT_EQ(AccessOf(plain), (test_support::FileAccess{0640, test_support::kQualityGroup, ""}));
  }
}

// A copy takes the source's group, ACL and mode, not those of the copy it
// replaces nor the copying user's group.
TEST(FileReplacement, ACopyKeepsTheSourcesGroupAndAcl) {
  using test_support::AccessOf;
  TempDir dir;
  const std::string source = dir.File("product_v1.dbf");
  const std::string target = dir.File("backup.dbf");
  WriteFileBytes(source, "table");
  WriteFileBytes(target, "older backup");
  if (!test_support::SetAcl(source, test_support::kAccessAclName,
                            test_support::AclWithGroup(test_support::kOtherGroup)))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
  ASSERT_EQ(::chown(source.c_str(), 0, test_support::kQualityGroup), 0);
  xb::CopyFileReplacing(source, target);
  EXPECT_EQ(ReadFileBytes(target), "table");
  EXPECT_EQ(AccessOf(target), AccessOf(source));
}

// Another user saves the file: one who is a member of the file's group
// gives the new file that group; one who is no member still saves it, and
// the file then has the user's own group (nothing else can be given).
TEST(FileReplacement, AnotherUserSavesTheFileInItsGroupWhereMember) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string path = dir.File("settings.ini");
  const struct Case {
    const char* what;
    std::vector<gid_t> groups;
    gid_t expected;
  } cases[] = {
      {"member", {test_support::kQualityGroup}, test_support::kQualityGroup},
      {"no member", {}, test_support::kOtherGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, "old");
    ::chmod(path.c_str(), 0664);
    ASSERT_EQ(::chown(path.c_str(), 0, test_support::kQualityGroup), 0);
    const int result =
        test_support::RunAs(test_support::kColleague, test_support::kOtherGroup, c.groups, [&] {
          xb::ReplaceFile(path, "new");
          return 0;
        });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(test_support::AccessOf(path), (test_support::FileAccess{0664, c.expected, ""}));
  }
}

// A new file in a setgid folder with a default ACL is made as any program's
// create makes it there (the folder's group; the default ACL's entries with
// a mask of rw-, whatever the umask), be it written whole or created by the
// table engine; the key stays exactly 0600, no entry of the folder's in
// effect.
TEST(FileReplacement, ANewFileIsMadeAsAnyCreateMakesIt) {
  using test_support::AccessOf;
  TempDir dir;
  const std::string folder = dir.File("database");
  fs::create_directory(folder);
  if (!test_support::MakeSharedFolder(folder))
    GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
  Umask mask(022);
  const test_support::FileAccess expected = test_support::OrdinaryCreateIn(folder);
  ASSERT_EQ(expected.mode, 0660u);
  ASSERT_EQ(expected.group, test_support::kQualityGroup);

  xb::ReplaceFile(folder + "/quorvel.ini", "new");
  EXPECT_EQ(AccessOf(folder + "/quorvel.ini"), expected) << "written whole";
  const int table = xb::CreateFile(folder + "/people.dbf");
  ASSERT_GE(table, 0);
  xb::CloseFile(table);
  EXPECT_EQ(AccessOf(folder + "/people.dbf"), expected) << "made by the engine";

  xb::ReplaceOptions key;
  key.mode = 0600;
  key.replace = false;
  xb::ReplaceFile(folder + "/quorvel.key", "secret\n", key);
  EXPECT_EQ(AccessOf(folder + "/quorvel.key").mode, 0600u);
}

// While it is written, the file that will replace one kept from others (or
// copy one) is theirs no more than the old one: it is private until it takes
// the old file's access. Only a file that will be new is made as any create
// makes it from the start.
TEST(FileReplacement, WhatReplacesAPrivateFileIsPrivateWhileWritten) {
  TempDir dir;
  Umask mask(022);
  auto mode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return unsigned(st.st_mode & 07777);
  };
  const std::string kept = dir.File("remarks.dat");
  WriteFileBytes(kept, "old");
  ::chmod(kept.c_str(), 0600);
  {
    xb::ReplacementFile file(kept);
    EXPECT_EQ(mode_of(file.name()), 0600u) << "replacing a private file";
    file.Write("new", 3);
    file.Commit();
  }
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(ReadFileBytes(kept), "new");

  xb::ReplaceOptions copy;
  copy.permissions_of = kept;
  {
    xb::ReplacementFile file(dir.File("backup.dat"), copy);
    EXPECT_EQ(mode_of(file.name()), 0600u) << "copying a private file";
    file.Commit();
  }
  EXPECT_EQ(mode_of(dir.File("backup.dat")), 0600u);

  {
    xb::ReplacementFile file(dir.File("new.dat"));
    EXPECT_EQ(mode_of(file.name()), 0644u) << "a new file, as any create makes it";
    file.Commit();
  }
  EXPECT_EQ(mode_of(dir.File("new.dat")), 0644u);

  // A file replacing one that goes while it is written gets what a new
  // file gets, not the private mode it was written with.
  const std::string going = dir.File("going.dat");
  WriteFileBytes(going, "old");
  ::chmod(going.c_str(), 0640);
  {
    xb::ReplacementFile file(going);
    ASSERT_EQ(::unlink(going.c_str()), 0);
    file.Commit();
  }
  EXPECT_EQ(mode_of(going), 0644u);
}
}  // namespace

namespace {

// The update lock of a file: a second update waits for the first and, once
// that one replaced the file, locks the file now under the name; one that
// can't get the lock in time is refused as busy; the empty file a lock
// made for a missing target goes again.
TEST(FileUpdateLock, UpdatesOfOneFileWaitForEachOther) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  WriteFileBytes(path, "old");
  {
    xb::FileUpdateLock first(path);
    try {
      xb::FileUpdateLock second(path, 50);
      ADD_FAILURE() << "a second lock while the first is held";
    } catch (const xb::FileReplaceError& e) {
      EXPECT_EQ(e.error(), EBUSY);
    }
    // The first update put its file in place: an update now reads that one.
    xb::ReplaceFile(path, "new");
    EXPECT_NO_THROW(xb::FileUpdateLock(path, 50));
  }
  xb::FileUpdateLock again(path, 50);
  EXPECT_EQ(ReadFileBytes(path), "new");

  const std::string missing = dir.File("missing.ini");
  { xb::FileUpdateLock made(missing); }
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace

namespace {

// The exit code of `body` run in a process of its own, or -1 when it did not
// end within `seconds` (the process is then stopped): a body that never ends
// fails the test instead of stalling it.
int ExitCodeWithin(unsigned seconds, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A settings file or error log whose name is a link to a file that is not
// there (its share not mounted yet, its folder gone) can't be locked: the
// update goes on unlocked, as before the lock, instead of waiting for ever,
// and neither the link nor its target is touched by the lock.
TEST(FileUpdateLock, ALinkThatLeadsNowhereIsUpdatedUnlocked) {
  const char* const targets[] = {"elsewhere.ini", "share/quorvel.ini"};
  for (const char* target : targets) {
    TempDir dir;
    const std::string link = dir.File("quorvel.ini");
    fs::create_symlink(dir.File(target), link);
    EXPECT_EQ(ExitCodeWithin(10,
                             [&] {
                               xb::FileUpdateLock lock(link, 50);
                               return 0;
                             }),
              0)
        << target;
    EXPECT_TRUE(fs::is_symlink(link)) << target;
    EXPECT_FALSE(fs::exists(dir.File(target))) << target;
    // The update itself then does what it always did with such a name.
    xb::ReplaceFile(link, "new");
    EXPECT_EQ(ReadFileBytes(link), "new") << target;
  }
}

}  // namespace
