// File-system routines of the table engine: byte-range locks on a file handle
// and unique temporary file names.
#pragma once

#include <cstdint>
#include <string>

// Locks `length` bytes from `offset` on an open handle, exclusively and without
// waiting: false at once when another handle (of this or another process)
// holds an overlapping range. Waiting and retrying belong to the caller.
bool LockFileRange(int handle, uint32_t offset, uint32_t length);
bool UnlockFileRange(int handle, uint32_t offset, uint32_t length);

// The folder value with which callers ask for the system temporary folder.
inline constexpr const char* kSystemTmpPath = "SYSTEM_TMP_PATH";

// Creates a new empty file with a unique name beginning with "XBT" in
// `directory` ("SYSTEM_TMP_PATH": the system temporary folder; empty: the
// current folder; a '/' is added when the name lacks one) with mode 0600, and
// stores its name in `file_name`. Raises Exception when no file can be made.
void GetTmpFileName(const std::string& directory, std::string& file_name);
std::string GetTmpFileName(const std::string& directory);
