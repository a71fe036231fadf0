// Who runs the program: the logon name and the administrator test.
#pragma once

#include <string>

namespace xb {

// The logon name of the effective user (getpwuid(geteuid())); the numeric id
// as text when the user database has no entry.
std::string LogonName();

// True for root and for members of the groups sudo, wheel or admin.
bool IsAdministrator();

}  // namespace xb
