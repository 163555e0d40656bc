#pragma once
// Access checks and the permission repair of folder trees.
//
// The checks read the entry's mode and immutable flag (following a link, as stat does). The repair works
// for one user: the invoking user of an elevated run (PKEXEC_UID, else SUDO_UID, read
// only while the effective user is 0), or else the effective user. It never follows a
// symbolic link (links are left as they are and count as sound), only ever adds owner
// bits, and only to entries that user owns; in an elevated run it first hands
// root-owned entries back to that user, but only inside the pinned base (PinnedBase.h),
// reached from its descriptor, and only those an elevated run made for that user
// (platform/MadeByRunMark.h): anywhere else, and any other, root's entries stay root's.
// Entries of other users stay as they are. In an elevated run a path is reached without
// following a link at any component (FolderWalk.h).
//
// An entry is usable when its owner has the bits asked for: read and write for files,
// plus execute (search) for folders and for executables (files with an execute bit), so
// a sound 0644 file never needs repair. Trailing separators of a path are ignored where
// links are not followed (the name is the entry). The functions report only their
// result: they push no error records.

#include <sys/types.h>

namespace Halvorne::File
{
// Flags of the checks.
enum AccessFlag : int
{
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
    ACCESS_EXECUTE = 4,
};

// Depth bound of SetTreePermissions: entries down to this many levels below the path.
constexpr int kTreePermissionLevels = 11;
// Names the tree repair leaves alone.
constexpr const char* kIgnoredEntryName = ".DS_Store";

// stat the path: read needs owner read, write needs owner write and no immutable flag,
// execute needs owner execute. True when all asked are present; false when stat fails.
[[nodiscard]] bool CheckOwnerPermissions(const char* path, int flags);
// stat the path: read needs read for owner, group and others (0444), write needs write
// for all three (0222) and no immutable flag, execute needs execute for all (0111).
[[nodiscard]] bool CheckAccess(const char* path, int flags);
// Removes the immutable flags when set; true when none was set or the change worked;
// false when the entry cannot be examined. A link is not followed.
[[nodiscard]] bool ClearImmutableFlags(const char* path);
// Whether the entry (never a link's target) is usable for flags, as described above.
[[nodiscard]] bool IsEntryUsable(const char* path, int flags);
// Whether the entry itself (a link is not followed, so a link never passes) belongs to
// the effective user and is writable by neither group nor others: a file whose contents
// may decide what this process does. False when the entry cannot be examined.
[[nodiscard]] bool IsOwnedByUserOnly(const char* path);
// A link: true, untouched. In an elevated run a root-owned entry an elevated run made
// for the invoking user is first handed to that user (group kept), unless it is a file
// with more than one name. Then true
// when the entry is usable for flags; else, when it belongs to the repair user, clears
// its immutable flags (write asked), adds the missing owner bits that mode allows
// (mode & 0700) and checks again.
[[nodiscard]] bool EnsureAccess(const char* path, mode_t mode, int flags);
// EnsureAccess on the path and every entry below it down to kTreePermissionLevels
// levels, ".DS_Store" entries skipped, links neither followed nor changed. The walk
// reads the folders on disk itself, each entry held by a descriptor while it is looked
// at and changed, so renames inside the tree meanwhile can never lead it outside. full
// asks for read, write and execute, else read and write (folders always need search).
// True when no entry failed.
[[nodiscard]] bool SetTreePermissions(const char* path, bool full);

// The user the repair works for, and whether this is an elevated run for another user.
struct RepairUser
{
    uid_t uid;
    bool elevated; // effective user 0 repairing for an invoking user other than 0
    bool handOver; // root-owned entries go to uid: only for entries inside the pinned base
    // Told of each root-owned entry a hand-over leaves root's (held by the descriptor
    // for the call alone): one no elevated run made for uid, or a file with another name.
    void (*keptRootEntry)(int entry);
};
// handOver is never set here: only a walk that reached its start from the pinned base's
// descriptor may set it.
[[nodiscard]] RepairUser GetRepairUser();

// The same by descriptor: the entry name inside the open folder (the folder itself for
// an empty name), never a link's target, and everything below it reached from there.
[[nodiscard]] bool IsEntryUsableAt(int folder, const char* name, int flags);
[[nodiscard]] bool EnsureAccessAt(int folder, const char* name, mode_t mode, int flags, const RepairUser& user);
[[nodiscard]] bool SetTreePermissionsAt(int folder, const char* name, bool full, const RepairUser& user);
} // namespace Halvorne::File
