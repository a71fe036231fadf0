/*
 * Wraps the platform's byte-range lock and unlock calls, and makes unique temporary files: the
 * folder is resolved, ended with '/', copied into a zeroed buffer and handed to the temp-file
 * maker with the prefix "XBT".
 */
#include "tables/format/dbf_util.h"

#include <cstring>

#include "platform/sys/exceptions.h"
#include "platform/sys/files.h"
#include "tables/format/mem_mgr.h"

bool LockFileRange(int handle, uint32_t offset, uint32_t length) {
  return xb::LockRange(handle, offset, length);
}

bool UnlockFileRange(int handle, uint32_t offset, uint32_t length) {
  return xb::UnlockRange(handle, offset, length);
}

void GetTmpFileName(const std::string& directory, std::string& file_name) {
  // The folder text is built in a registry buffer like every other engine
  // buffer; the name itself comes from mkstemp.
  constexpr uint32_t kPathBuffer = 4097;
  xb::RegistryBuffer folder(nullptr, kPathBuffer);
  std::memset(folder.data(), 0, kPathBuffer);
  std::string dir = directory == kSystemTmpPath ? xb::SystemTempDir() : directory;
  if (dir.empty()) dir = "./";
  if (dir.back() != '/') dir += '/';
  // The limit keeps at least one zero byte after the copied text, so the buffer ends the string: a
  // 4096-byte folder fits, while a 4097-byte one raises.
  if (dir.size() >= kPathBuffer) {
    throw Exception("GetTmpFileName: folder name too long: \"" + directory + "\"");
  }
  std::memcpy(folder.data(), dir.data(), dir.size());
  try {
    file_name = xb::MakeTempFile(folder.data(), "XBT");
  } catch (const Exception& e) {
    throw Exception("GetTmpFileName: " + e.Message());
  }
}

std::string GetTmpFileName(const std::string& directory) {
  std::string name;
  GetTmpFileName(directory, name);
  return name;
}
