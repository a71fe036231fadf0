// The installation builder: lays out a program folder with the data folders,
// the default message table, the eight empty tables and the table key file.
//
//   quorvel_install [--executable FILE | --no-executable] FOLDER
//
// Without --executable the program "quorvel" beside this tool is copied when
// it exists. An existing installation keeps its tables and key file; what is
// missing is added.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/installation.h"
#include "platform/sys/exceptions.h"

namespace fs = std::filesystem;

namespace {

void Usage() {
  std::fprintf(stderr, "usage: quorvel_install [--executable FILE | --no-executable] FOLDER\n");
}

// The program beside this tool, when there is one.
std::string ExecutableBesideTool() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path program = self.parent_path() / qv::kExecutableName;
  return fs::is_regular_file(program, ec) ? program.string() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  qv::InstallOptions options;
  bool find_executable = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--executable" && i + 1 < argc) {
      options.executable = argv[++i];
      find_executable = false;
    } else if (arg == "--no-executable") {
      find_executable = false;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && options.folder.empty()) {
      options.folder = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (options.folder.empty()) {
    Usage();
    return 2;
  }
  if (find_executable) options.executable = ExecutableBesideTool();
  try {
    const qv::InstallReport report = qv::BuildInstallation(options);
    for (const std::string& s : report.created) std::printf("created  %s\n", s.c_str());
    for (const std::string& s : report.kept) std::printf("kept     %s\n", s.c_str());
    if (options.executable.empty())
      std::printf("note     no program file was copied (none given or found)\n");
    std::printf("Installation ready in %s\n", fs::absolute(options.folder).c_str());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "quorvel_install: %s: %s\n", e.ClassName().c_str(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel_install: %s\n", e.what());
  }
  return 1;
}
