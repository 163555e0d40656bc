#pragma once
// Starting a program from crash-time code, as the right user. Whatever an elevated run
// starts must not run as root from a place another user can write: the error reporter
// lies in the program's bundle, which belongs to the user who installed it. So when the
// process runs with effective user 0 for an invoking user (pkexec's PKEXEC_UID, sudo's
// SUDO_UID), the child drops to that user for good before it runs the program: its
// supplementary groups, then setresgid, then setresuid, each checked. A drop that fails
// runs nothing (the child ends with status 127). A process that has become that user
// for good already (the run's own drop of rights, after the user was worked out) starts
// the program as itself: there is nothing left to drop.
//
// Who to drop to is worked out beforehand (ResolveLaunchUser, which asks the user
// database and allocates); the launch itself is a clone of the calling thread onto a
// stack of its own (as posix_spawn does: no fork handlers, no lock), and the child makes
// raw system calls only, so it is safe in a signal handler while other threads stand
// still.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
constexpr int kMaxLaunchGroups = 64;

enum LaunchUserMode : int
{
    LAUNCHUSER_SELF = 0,    // not elevated: the program runs as this process does
    LAUNCHUSER_DROP = 1,    // elevated: the program runs as the invoking user
    LAUNCHUSER_REFUSED = 2, // elevated, and the invoking user cannot be resolved: nothing runs
};

struct LaunchUser
{
    int mode = LAUNCHUSER_SELF;
    uid_t uid = 0;
    gid_t gid = 0;
    int groupCount = 0;
    gid_t groups[kMaxLaunchGroups] = {};
};

// The user launches from this process run as. An elevated run's invoking user gets
// their primary group and supplementary groups from the user database; a user it does
// not know is refused, as is a run whose variable names no usable user (Elevation.h).
[[nodiscard]] LaunchUser ResolveLaunchUser();
// A drop to the given ids with no supplementary groups (for callers that know them).
[[nodiscard]] LaunchUser DropTo(uid_t uid, gid_t gid);

// Starts program (absolute path) with argv (null-terminated, argv[0] first) and the
// environment of Platform::GetChildEnvironment (after the run's drop of rights, the
// user's names and home in place of root's), an empty signal mask, every signal at its
// default action and only descriptors 0, 1 and 2, as the user says; a streams
// descriptor other than -1 becomes its standard input and output. *pid (may be null) gets the child's id. False
// when the user is refused, the clone fails, or the child could not drop or run the
// program (it has then been waited for).
[[nodiscard]] bool LaunchAsUser(const LaunchUser& user, const char* program, char* const* argv, int* pid,
                                int streams = -1);
} // namespace Halvorne::Crash
