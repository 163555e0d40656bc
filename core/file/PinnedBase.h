#pragma once
// The one folder an elevated run works in while it is root: its install base, resolved
// by the run itself and held by a descriptor from then on. Whatever root opens, makes or
// repairs below it is reached from that descriptor, one component at a time without
// following a link (FolderWalk.h), so no rename or link the invoking user puts anywhere
// on the way, before or during the run, can lead root out of it.
//
// Set once per run, before root makes anything, and kept until the process ends (tests
// unpin). The lookups below are async-signal-safe: no allocation, no lock.

#include <cstddef>
#include <string>

namespace Halvorne::File
{
// Takes over descriptor (an O_PATH or O_RDONLY descriptor of the folder at path). path
// is absolute, without "." or ".." components, doubled or trailing separators, and fits
// PATH_MAX; false (and the descriptor closed) otherwise. An earlier pin is replaced.
[[nodiscard]] bool PinBase(int descriptor, const char* path);
// Closes the pinned descriptor; nothing is pinned afterwards.
void UnpinBase();
[[nodiscard]] bool IsBasePinned();

// Whether the first length bytes of path name the pinned base or something under it, by
// their text; *rest (when given) is then set to the offset of what follows the base and
// its separators (length for the base itself). Empty components and "." do not count.
[[nodiscard]] bool IsUnderPinnedBase(const char* path, std::size_t length, std::size_t* rest);
// A new descriptor of the pinned base (the caller closes it), or -1 with errno ENOENT
// when nothing is pinned.
[[nodiscard]] int OpenPinnedBase();

// The folder at an absolute path, opened from "/" one component at a time without
// following a link, when no user but root can change anything on the way: every folder
// from "/" to it (both included) belongs to root and is writable by neither group nor
// others, except a sticky folder (such as /tmp), where no one may rename or remove an
// entry of root's. Such a folder is a fixed place an elevated run may trust. An O_PATH
// descriptor, or -1 with *problem (when given) saying which folder fails and why.
[[nodiscard]] int OpenTrustedFolder(const char* path, std::string* problem);
} // namespace Halvorne::File
