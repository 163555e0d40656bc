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

#include <sys/types.h>

namespace Halvorne::File
{
// Opens name inside folder (AT_FDCWD: name is a path) with flags, which hold neither
// O_CREAT nor O_TRUNC; a link at the name is followed unless flags hold O_NOFOLLOW. The
// descriptor, or -1 with errno set: EISDIR for a folder, ELOOP for a link not followed,
// ENXIO for anything else that is no regular file.
[[nodiscard]] int OpenRegularFileAt(int folder, const char* name, int flags);
} // namespace Halvorne::File
