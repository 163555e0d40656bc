#pragma once
// The end of an elevated run's root work. An elevated run (effective user 0 with an
// invoking user, see Elevation.h) needs root only to make the shared folders and to
// repair permissions; everything after that (downloads, extraction, starting the Agent)
// happens in folders the invoking user owns and can change. So the run gives its rights
// up for good before it goes on: root never runs or writes through what that user can
// change, and what it starts runs as that user.
//
// The drop is process-wide (every thread: glibc applies set*id to all of them) and
// cannot be undone: supplementary groups first, then the group, then the user, the real,
// effective and saved ids all at once.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Halvorne::Platform
{
// A user's entry in the user database.
struct UserRecord
{
    bool found = false; // the database knows the user; nothing else is set otherwise
    gid_t group = 0;    // the primary group
    std::string name;
    std::string home;
    std::vector<gid_t> groups; // the supplementary groups by the group database, the primary one among them
};
[[nodiscard]] UserRecord LookUpUser(uid_t uid);

// Effective user 0 with an invoking user other than 0, or with a variable that should
// name one and names none (Elevation.h): the process still holds rights that belong to
// nobody who asked for them, and guards whatever it does as an elevated run does.
[[nodiscard]] bool IsElevatedRun();

enum RightsDropResult : int
{
    RIGHTSDROP_NOT_ELEVATED = 0, // nothing to give up: not root, or root for root itself
    RIGHTSDROP_DROPPED = 1,
    RIGHTSDROP_FAILED = 2, // the process may still be root: it must not go on
};

// Becomes the invoking user for good: that user's groups (from the user database when
// the user has an entry there, else none) and primary group (the entry's, else the group
// of the user's own number). Checks that user 0 cannot be regained. A home folder in HOME
// that is root's own is replaced by the user's (GetHomeFolder answers the user's from then
// on), so the user's preferences are where the user's own runs look. failure says what
// went wrong on RIGHTSDROP_FAILED, which is also the answer when the variable that
// should name the invoking user names none: such a run never goes on as root.
[[nodiscard]] RightsDropResult DropToInvokingUser(std::string* failure);

// The home folder a drop put in place of root's, when it did.
[[nodiscard]] bool GetDroppedHomeFolder(std::string* out);

// A drop has been made, its environment in place (below): from here on the process is
// the invoking user and reads that user's variables.
[[nodiscard]] bool HasDroppedRights();

// The environment for a program this process starts. After a drop it is the user's:
// the environment the run set aside at its start (UserEnvironment.h), else this
// process's as it stood then, with the user's name in USER and LOGNAME and, where HOME
// was root's, the user's home (the same as GetDroppedHomeFolder) instead: sudo and pkexec
// leave root's, and the variables the database has nothing for are left out. Without a
// drop, environ itself. Built by the drop and never changed: no lock, no allocation, fit
// for crash-time code. A run that set its environment aside runs on this one from the
// drop on (environ is swapped whole, before HasDroppedRights answers true); otherwise
// the process's own environment is never changed (setenv is not safe while other
// threads run).
[[nodiscard]] char* const* GetChildEnvironment();
} // namespace Halvorne::Platform
