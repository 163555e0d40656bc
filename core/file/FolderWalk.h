#pragma once
// Folders reached one component at a time, never through a symbolic link: the one walk
// by which everything that opens or makes things as root reaches its folder (the file
// layer, the log files, the crash report). A folder on the way that the invoking user
// owns can be swapped for a link at any moment, and a path handed to open() would follow
// it; a walk by descriptors with O_NOFOLLOW at every step cannot be redirected, not even
// by a swap in the middle of it. An absolute path under the pinned base (PinnedBase.h)
// is walked from the base's own descriptor, so nothing above the base is even looked at.
//
// Async-signal-safe (system calls on the caller's text, no allocation, no lock): the
// crash report's signal handler walks to its folder this way too. errno is that of the
// failing step.

#include <sys/types.h>

#include <cstddef>

namespace Halvorne::File
{
// What a walk makes when a folder is missing (mode 0755, less the umask; mkdirat never
// follows a link at the name).
enum FolderWalkMake : unsigned
{
    FOLDERWALK_MAKE_NONE = 0,
    FOLDERWALK_MAKE_LAST = 1, // the last component only
    FOLDERWALK_MAKE_ALL = 2,  // every missing component
};

// Who gets a folder the walk made: nobody (it stays the process's), or handTo when the
// folder that holds it belongs to handTo; the user could have made it there itself, so
// it gains nothing it did not have. Root never hands over a folder anywhere else.
constexpr uid_t kNoHandOver = static_cast<uid_t>(-1);

// The folder named by the first length bytes of path (all of it when it holds no
// terminator before), as an O_PATH descriptor: from "/" for an absolute path (from the
// pinned base's descriptor when the path lies under it), else from the working folder.
// Empty components and "." are skipped; ".." is refused (EINVAL): a walk never climbs
// out of where it started. -1 with errno set: ENOTDIR or ELOOP where a component is a
// link (or no folder), ENAMETOOLONG for a component longer than a name may be, ENOENT
// for a missing one that was not to be made.
[[nodiscard]] int OpenFolderWithoutLinks(const char* path, std::size_t length,
                                         FolderWalkMake make = FOLDERWALK_MAKE_NONE, uid_t handTo = kNoHandOver);

// The same from an open folder (left open) through the relative path's components.
[[nodiscard]] int OpenFolderBelow(int folder, const char* relative, std::size_t length,
                                  FolderWalkMake make = FOLDERWALK_MAKE_NONE, uid_t handTo = kNoHandOver);

// The folder that holds path's last component, opened as above; *leaf is set to that
// component (inside path). -1 with errno set, and EINVAL for a path that ends in '/' or
// whose leaf is "." or "..".
[[nodiscard]] int OpenParentWithoutLinks(const char* path, const char** leaf,
                                         FolderWalkMake make = FOLDERWALK_MAKE_NONE, uid_t handTo = kNoHandOver);

// Makes the folder name inside the open folder parent (never through a link at the
// name) and hands it over as described above, and only while it is still empty and the
// process's: the holder's owner may rename another folder over the new one meanwhile.
// As root with handTo given, such a folder is first marked as made for handTo
// (platform/MadeByRunMark.h), and the mark goes with the hand-over: one left root's
// keeps it, for the repair of a later elevated run. True when it was made here, false
// with errno otherwise (EEXIST when something is there already).
[[nodiscard]] bool MakeFolderAt(int parent, const char* name, uid_t handTo = kNoHandOver);

// Whether root may put a file of its own into the open folder: outside an elevated run
// always; in one only when the folder belongs to root or to the invoking user. Another
// user's folder (one made beside the bundle before the run, say) would let that user
// read, swap or remove what root writes there.
[[nodiscard]] bool IsFolderForElevatedFiles(int folder);
} // namespace Halvorne::File
