// A rename or second name the system refuses, as a folder whose names may
// not be changed there would: while the guard lives, xb::RenameFile and
// xb::LinkFile (and so every whole-file replacement's rename) fail with
// `error`, changing no name, for the calls whose names `refuse` picks; the
// others go on as before. One guard at a time.
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "platform/sys/files.h"

namespace test_support {

class RefusedNames {
 public:
  using Rule = std::function<bool(const std::string& from, const std::string& to)>;
  explicit RefusedNames(Rule refuse, int error = EPERM) {
    Refuse() = std::move(refuse);
    Error() = error;
    xb::SetNameFaultProbe(&Probe);
  }
  ~RefusedNames() {
    xb::SetNameFaultProbe(nullptr);
    Refuse() = nullptr;
  }
  RefusedNames(const RefusedNames&) = delete;
  RefusedNames& operator=(const RefusedNames&) = delete;

 private:
  static Rule& Refuse() {
    static Rule rule;
    return rule;
  }
  static int& Error() {
    static int error = EPERM;
    return error;
  }
  static int Probe(const std::string& from, const std::string& to) {
    return Refuse() && Refuse()(from, to) ? Error() : 0;
  }
};

}  // namespace test_support
