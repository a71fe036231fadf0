// Whole-file replacement: the one way the program rewrites a file as a whole
// (a packed table or memo file, a built index, a package or template file, a
// settings, layout or text file, a copy, the installation's files).
//
// Nothing is written in place. The new bytes go to a temporary file in the
// target's own folder ("XBT" and six unique characters), which is then
//   1. flushed to the disk (fsync), so that a crash can never leave the
//      target's name on a file whose bytes did not arrive;
//   2. given its final group, access ACL and permissions;
//   3. renamed over the target in one step;
//   4. and the folder is flushed, so that the rename itself survives a crash
//      (a folder that can't be flushed is no error: the file is in place).
// Until step 3 the target stays as it was; a failure at any step removes the
// temporary file and leaves the target untouched. A target that is a symbolic
// link is followed: the file it names is replaced and the link stays.
//
// Access to the new file, so that the users who shared the old one (say, the
// members of one group in a shared data folder) keep sharing it:
// - a file replaced takes the old file's group (where the user may give it:
//   one the user is no member of stays the user's own), its access ACL and
//   its permissions;
// - a new file gets what any program's create gives in that folder: 0666
//   less the umask, or what the folder's default ACL says, and the folder's
//   group in a setgid folder;
// - with `mode` given, exactly that mode (a key file stays 0600 whatever the
//   umask or the folder's default ACL), and the temporary file is 0600 while
//   it is written; a file replaced still gives its group.
// Whether a file may be replaced is the folder's permissions' matter, as for
// every rename.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/exceptions.h"

namespace xb {

struct ReplaceOptions {
  int mode = -1;        // fixed permissions of the new file, or -1 as above
  bool replace = true;  // false: a target that exists already is never touched
  // A file whose group, access ACL and permissions the new file takes in
  // place of the replaced file's (the source of a copy); empty: none.
  std::string permissions_of;
};

// Who may use a file: its group, access ACL and permissions, read from one
// file to be given to another. A file that a library replaces by its own
// means gets back what the file it replaced had.
class FileAccess {
 public:
  // Reads the access of `path`; exists() is false when there is no file.
  explicit FileAccess(const std::string& path);
  bool exists() const { return exists_; }
  // Gives the file open as `fd` the group (where the user may give it: a
  // group the user is no member of is left), then the ACL and the
  // permissions; with `mode` given, the group and exactly that mode, the
  // ACL left as it is. Nothing when no file was read. 0 or the errno value.
  int GiveTo(int fd, int mode = -1) const;
  // The same for the file `path` names.
  int GiveTo(const std::string& path) const;

 private:
  bool exists_ = false;
  struct stat stat_ {};
  std::vector<char> acl_;
  bool has_acl_ = false;
  int acl_error_ = 0;  // an ACL that could not be read
};

// A failed replacement: EFCreateError "Cannot create file "<target>". "
// followed by the system's text; error() is the errno value.
class FileReplaceError : public EFCreateError {
 public:
  FileReplaceError(const std::string& target, int error);
  int error() const { return error_; }
  const std::string& reason() const { return reason_; }

 private:
  int error_;
  std::string reason_;
};

// The temporary file of one replacement, created in the target's folder by
// the constructor. A caller writes it with Write, or opens name() itself and
// writes through its own descriptor; Commit then puts it in place. The file
// is removed when the object goes without a successful Commit.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& target, ReplaceOptions options = {});
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& name() const { return temp_; }
  const std::string& target() const { return target_; }

  // Appends bytes through the object's own descriptor; raises on failure.
  void Write(const void* bytes, size_t count);
  // Steps 1 and 2: afterwards only the rename can still fail. A caller that
  // puts several files in place together flushes all of them first.
  void Flush();
  // Steps 1 to 4 (1 and 2 once only). Raises FileReplaceError.
  void Commit();
  // Leaves the temporary file under its name when the object goes: the one
  // whole copy of something a failed replacement left for its user to put
  // in place by hand.
  void Keep() { kept_ = true; }

 private:
  [[noreturn]] void Fail(int error);

  std::string target_;  // as given, for messages
  std::string path_;    // the file replaced (a link followed)
  std::string temp_;
  ReplaceOptions options_;
  int fd_ = -1;
  bool private_ = false;  // made 0600, to take its model's access at Flush
  bool flushed_ = false;
  bool placed_ = false;
  bool kept_ = false;
};

// Serialises the read-change-replace updates of one file (a settings file,
// the error log) among processes: an update holds the lock of the file from
// its read to its replacement, and an update of the same file in another
// process (or through another lock object) waits for it, so that neither
// replaces the file with content that lacks the other's change.
//
// The lock is an open-file-description lock on one byte of the file itself,
// beside the share-mode bytes (files.h), so that no lock file of its own is
// ever left behind. A replacement renames a new file over the name; the lock
// is therefore taken again whenever the name no longer names the locked file
// once the lock is had. A missing file is created empty to be locked, and
// removed again when the update left it so (unreplaced). A file that can't
// be opened for writing (a read-only file or folder), and a name that is a
// link leading nowhere, are updated unlocked, as before the lock (a failed
// update reports its own failure). An update that can't get the
// lock within `wait_ms` raises FileReplaceError (EBUSY).
class FileUpdateLock {
 public:
  explicit FileUpdateLock(const std::string& target, int wait_ms = 10000);
  ~FileUpdateLock();
  FileUpdateLock(const FileUpdateLock&) = delete;
  FileUpdateLock& operator=(const FileUpdateLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

// `bytes` as the whole new content of `target`.
void ReplaceFile(const std::string& target, std::string_view bytes, ReplaceOptions options = {});

// The file a replacement of `target` replaces: a symbolic link is followed
// to the file it names (a link that leads nowhere is replaced itself).
std::string ResolvedTarget(const std::string& target);

// Puts a temporary file that the caller created (in the target's folder) and
// wrote by name in the place of `target`: steps 1 to 4 (a new target gets
// 0666 less the umask: how the caller made the file is not known here). On
// failure the temporary file is left to the caller and the target is
// untouched.
void PutFileInPlace(const std::string& temp, const std::string& target,
                    ReplaceOptions options = {});

}  // namespace xb
