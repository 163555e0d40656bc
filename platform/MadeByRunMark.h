#pragma once
// The mark of an entry an elevated run made for its invoking user: an extended attribute
// in the "trusted." namespace, holding that user's id in decimal. Only a process with
// CAP_SYS_ADMIN (root) may set, change or even read trusted attributes, so no user can
// put the mark on an entry or see it; copies the user makes carry none. The run marks
// each folder and file it makes as soon as it holds it, hands folders over at once where
// it may, and the permission repair of a later elevated run hands over only root-owned
// entries that bear the mark for its user (what a run cut short left behind). On a file
// system without trusted attributes nothing is marked, so nothing root owns there is
// handed over later.
//
// Each call acts on exactly the entry the descriptor holds (one opened with O_PATH will
// do; only folders and regular files are meant), through /proc, never through a name.
// errno is kept. All but MarkMadeForInvokingUser are async-signal-safe (system calls on
// stack buffers), as the folder walk that marks the folders it makes is.

#include <sys/types.h>

namespace Halvorne::Platform
{
constexpr const char* kMadeByRunAttribute = "trusted.wyndmoor.made-by-setup";

// Marks the entry as made for user; false where the caller is not root or the file
// system keeps no trusted attributes.
[[nodiscard]] bool MarkMadeByRun(int descriptor, uid_t user);
// The same for the invoking user, only while the process is root in an elevated run
// (Elevation.h); false otherwise, and nothing is tried.
[[nodiscard]] bool MarkMadeForInvokingUser(int descriptor);
// Whether the entry bears the mark for user (false for another user's mark, none, or a
// file system without the attributes).
[[nodiscard]] bool IsMadeByRunFor(int descriptor, uid_t user);
// Gives the entry to user (its group kept), then takes its mark away; true when the
// entry is the user's (a mark that could not be taken away no longer counts: it only
// ever marks entries of root's).
[[nodiscard]] bool HandOverMadeEntry(int descriptor, uid_t user);
} // namespace Halvorne::Platform
