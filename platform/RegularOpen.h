#pragma once
// Opening a file where another user may have put something: only a regular file, and
// nothing else is opened on the way. The open of a device is already its driver's work
// (a watchdog starts counting, a terminal becomes the run's own), and the open of a pipe
// waits for a writer (or lets one waiting at it go), so checking the kind after the open
// comes too late. The name is first taken as a bare reference (O_PATH, which opens
// nothing), looked at, and only a regular file is then opened, through that reference
// (/proc/self/fd) and without blocking, so no swap at the name between the look and the
// open brings anything else in; the descriptor opened is judged once more. Where /proc
// is not there, the name is opened again without blocking and must be the file looked at.
//
// An elevated run (RightsDrop.h: root for another user) follows no link at the name that
// the invoking user could have made, and takes no file with a second name where the user
// could have added it: wherever someone other than root may add names to the folder that
// holds the name (a hard link to a file of root's is a regular file and no symbolic link,
// and fs.protected_hardlinks may be off). Only a link among names root alone adds (its
// own, or an administrator's) is followed, to a file of one name.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Halvorne::Platform
{
// Opens name inside folder (AT_FDCWD: name is a path) with flags, which hold neither
// O_CREAT nor O_TRUNC; a link at the name is followed unless flags hold O_NOFOLLOW or the
// run is elevated (as above). The descriptor (blocking unless flags hold O_NONBLOCK), or
// -1 with errno set: EISDIR for a folder, ELOOP for a link not followed, ENXIO for
// anything else that is no regular file, EMLINK for a file an elevated run may not take
// for its names.
[[nodiscard]] int OpenRegularFileAt(int folder, const char* name, int flags);

// Reads the regular file at path whole (opened as OpenRegularFileAt does); false with
// errno set when it cannot be opened or read, or holds more than limit bytes (EFBIG).
[[nodiscard]] bool ReadRegularFile(const char* path, std::string* out, std::size_t limit);

// Whether an elevated run may write the existing file looked at: a regular file with no
// other name (O_NOFOLLOW stops no hard link, and one the user planted would have root
// write the file it shares) that belongs to root or to the invoking user.
[[nodiscard]] bool IsFileForElevatedWrites(const struct stat& info);

// Opens name inside folder for writing with flags, never through a link at the name. An
// existing file is opened only when IsFileForElevatedWrites holds (EPERM otherwise) and
// emptied (O_TRUNC) only once opened; a missing one (O_CREAT) is made exclusively, so
// nothing put at the name meanwhile is opened instead, and marked as made for the
// invoking user while the process is root (MadeByRunMark.h). -1 with errno set.
[[nodiscard]] int OpenFileForElevatedWritesAt(int folder, const char* name, int flags, mode_t permissions);
} // namespace Halvorne::Platform
