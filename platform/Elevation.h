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

// The invoking user of an elevated run (effective user 0): the variable pkexec leaves,
// PKEXEC_UID, when it is set at all, else SUDO_UID. Its value must be a whole decimal
// user id from 1 to 4294967294; anything else (empty, not a number, 0, the kernel's "no
// user" 4294967295 or beyond) leaves the run unable to tell whom it works for, and such
// a run must not go on as root: it fails closed instead of falling back on the other
// variable or on root. A process that is not root, or root with neither variable, has
// no invoking user.
enum InvokingUserState : int
{
    INVOKINGUSER_NONE = 0,
    INVOKINGUSER_KNOWN = 1,
    INVOKINGUSER_UNUSABLE = 2,
};
// uid is set for INVOKINGUSER_KNOWN; problem (when given) says what is wrong for
// INVOKINGUSER_UNUSABLE. Without problem nothing is allocated.
[[nodiscard]] InvokingUserState ReadInvokingUser(uid_t* uid, std::string* problem);
// INVOKINGUSER_KNOWN: the user's id in out.
[[nodiscard]] bool GetInvokingUser(uid_t* out);
// INVOKINGUSER_UNUSABLE: what is wrong in problem.
[[nodiscard]] bool GetInvokingUserProblem(std::string* problem);
} // namespace Halvorne::Platform
