#pragma once
// An elevated run after its own drop of rights: a forked child of the test, root with
// PKEXEC_UID naming the user and HOME, USER and LOGNAME root's (as pkexec leaves them),
// that gives its rights up through the run's drop and then runs the steps. A program it
// starts writes what it sees of those variables with UserVariablesCommand, which should
// be ExpectedAfterDrop. Needs root.

#include "platform/RightsDrop.h"

#include "tests/support/OtherUser.h"

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace TestSupport
{
// Debian's "nobody": an entry in the user database.
constexpr uid_t kDatabaseUser = 65534;

// steps' result as RunAsUser gives it: 0 for true, 126 when the drop failed.
inline int RunAfterDrop(uid_t uid, const std::function<bool()>& steps)
{
    const pid_t child = ::fork();
    if (child != 0)
    {
        return WaitForUser(child);
    }
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const passwd* root = ::getpwuid(0);
    ::setenv("HOME", root != nullptr ? root->pw_dir : "/root", 1);
    ::setenv("USER", "root", 1);
    ::setenv("LOGNAME", "root", 1);
    ::unsetenv("SUDO_UID");
    ::setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
    std::string failure;
    if (Halvorne::Platform::DropToInvokingUser(&failure) != Halvorne::Platform::RIGHTSDROP_DROPPED)
    {
        ::_exit(126);
    }
    ::_exit(steps() ? 0 : 1);
}

// A shell command that writes "HOME USER LOGNAME" as the program sees them to path.
inline std::string UserVariablesCommand(const std::string& path)
{
    return "printf '%s %s %s' \"$HOME\" \"$USER\" \"$LOGNAME\" > '" + path + "'";
}

// "HOME USER LOGNAME" that a program started after a drop to kDatabaseUser should see;
// empty, with the reason in why, where the test cannot play that drop.
inline std::string ExpectedAfterDrop(std::string* why)
{
    const passwd* user = ::getpwuid(kDatabaseUser);
    if (!IsRoot() || user == nullptr)
    {
        *why = IsRoot() ? "no user " + std::to_string(kDatabaseUser) : "an elevated run is root";
        return {};
    }
    const std::string name = user->pw_name;
    return std::string(user->pw_dir) + " " + name + " " + name;
}
} // namespace TestSupport
