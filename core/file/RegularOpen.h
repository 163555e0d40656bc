#pragma once
// What an elevated run opens by name where another user may have put something: only a
// regular file, and nothing else is opened on the way. The open of a device is already
// its driver's work (a watchdog starts counting, a terminal becomes the run's own), and
// the open of a pipe lets a writer waiting at it go, so checking the kind after the open
// comes too late. The name is first taken as a bare reference (O_PATH, which opens
// nothing), looked at, and only a regular file is then opened, through that reference
// (/proc/self/fd), so no swap at the name between the look and the open brings anything
// else in. Where /proc is not there, the name is opened again without blocking and must
// be the file looked at.

#include <sys/stat.h>
#include <sys/types.h>

namespace Halvorne::File
{
// Opens name inside folder (AT_FDCWD: name is a path) with flags, which hold neither
// O_CREAT nor O_TRUNC; a link at the name is followed unless flags hold O_NOFOLLOW. The
// descriptor, or -1 with errno set: EISDIR for a folder, ELOOP for a link not followed,
// ENXIO for anything else that is no regular file.
[[nodiscard]] int OpenRegularFileAt(int folder, const char* name, int flags);

// Whether an elevated run may write the existing file looked at: a regular file with no
// other name (O_NOFOLLOW stops no hard link, and one the user planted would have root
// write the file it shares) that belongs to root or to the invoking user.
[[nodiscard]] bool IsFileForElevatedWrites(const struct stat& info);

// Opens name inside folder for writing with flags, never through a link at the name. An
// existing file is opened only when IsFileForElevatedWrites holds (EPERM otherwise) and
// emptied (O_TRUNC) only once opened; a missing one (O_CREAT) is made exclusively, so
// nothing put at the name meanwhile is opened instead. -1 with errno set.
[[nodiscard]] int OpenFileForElevatedWritesAt(int folder, const char* name, int flags, mode_t permissions);
} // namespace Halvorne::File
