#pragma once
// Opening the folder a crash report goes into without following a symbolic link at any
// component of its path. The folder lies beside the application bundle, which may
// belong to another user than the one the process runs as (an elevated run of a user's
// install): a link planted at "Errors", or at a folder above it, must not send the
// report into a place of the link's choosing. Every component is opened by descriptor
// from the root with O_NOFOLLOW, so a swap in the middle of the walk cannot redirect it
// either. The walk is the core's (core/file/FolderWalk.h), which is async-signal-safe:
// raw system calls on the caller's buffers, no allocation, no lock.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// A descriptor (O_PATH) of the folder named by an absolute path without ".."
// components, or -1 when a component is a link, is missing or cannot be opened. With
// createLast, a missing last component is created (mode 0755, never through a link).
// In an elevated run also -1 for a folder of neither root nor the invoking user. The
// caller closes it.
[[nodiscard]] int OpenFolderNoFollow(const char* path, bool createLast);

// Creates or replaces the file name inside the folder: an earlier file of that name is
// removed first (a symbolic link or anything but a plain file there is refused), and
// the new one is made with O_CREAT | O_EXCL | O_NOFOLLOW (mode 0644), so neither a
// link nor a file another user put there in between is written through; a hard link
// to another file loses only its name. The descriptor for writing, or -1.
[[nodiscard]] int CreateFileInFolder(int folder, const char* name);
} // namespace Halvorne::Crash
