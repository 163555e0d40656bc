#pragma once
// Administrator rights on Linux: an elevated launch runs the program through pkexec
// (polkit), found on PATH, and an elevated run knows the user who asked for it from
// the variables pkexec (PKEXEC_UID) or sudo (SUDO_UID) leave behind.

#include <sys/types.h>

#include <string>

namespace Halvorne::Platform
{
constexpr const char* kElevationProgram = "pkexec";
// pkexec's own exit statuses: the authentication dialog was dismissed, or the user was
// not authorized (or could not authenticate).
constexpr int kElevationDismissed = 126;
constexpr int kElevationNotAuthorized = 127;

// The first executable regular file of that name in an absolute folder of PATH
// (relative entries of PATH are skipped: they depend on the working folder). The name
// must not hold '/'.
[[nodiscard]] bool FindProgramOnPath(const char* name, std::string* out);

// The invoking user of an elevated run: PKEXEC_UID, else SUDO_UID, when the process
// runs with effective user 0 and the value is a whole decimal user id. False otherwise.
[[nodiscard]] bool GetInvokingUser(uid_t* out);
} // namespace Halvorne::Platform
