// The process's time zone set for a scope (TZ and tzset, which the C
// library's and Qt's local-time conversions both follow) and the old one
// put back at its end; the zones the date tests run under.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace test_support {

// Whole and fractional offsets, both sides of the date line, summer time in
// both hemispheres and Lord Howe's half-hour one.
inline constexpr const char* kTestZones[] = {"UTC",
                                             "Europe/Budapest",
                                             "America/New_York",
                                             "Pacific/Kiritimati",
                                             "Pacific/Pago_Pago",
                                             "Australia/Lord_Howe",
                                             "Asia/Kathmandu"};

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace test_support
