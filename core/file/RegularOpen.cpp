#include "core/file/RegularOpen.h"

#include "platform/Elevation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Halvorne::File
{
namespace
{
// The kind of file a name must be to be opened: 0, or the errno of its refusal.
int RefusalOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
    {
        return 0;
    }
    if (S_ISDIR(info.st_mode))
    {
        return EISDIR;
    }
    return S_ISLNK(info.st_mode) ? ELOOP : ENXIO;
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The file the reference names, opened through it; without /proc the name once more,
// which must still be that file.
int OpenThrough(int reference, const struct stat& looked, int folder, const char* name, int flags)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", reference);
    int opened = ::open(own, (flags & ~O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
    if (opened >= 0 || errno != ENOENT)
    {
        return opened;
    }
    opened = ::openat(folder, name, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (opened >= 0 && (::fstat(opened, &info) != 0 || !SameFile(info, looked)))
    {
        (void)::close(opened);
        errno = ENXIO;
        return -1;
    }
    if (opened >= 0 && (flags & O_NONBLOCK) == 0)
    {
        (void)::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    }
    return opened;
}

// Takes over the reference: the file it names, opened when it is a regular file (and, for
// writes, one IsFileForElevatedWrites allows: EPERM otherwise).
int OpenLooked(int reference, int folder, const char* name, int flags, bool forWrites)
{
    struct stat info;
    int error = ::fstat(reference, &info) != 0 ? errno : RefusalOf(info);
    if (error == 0 && forWrites && !IsFileForElevatedWrites(info))
    {
        error = EPERM;
    }
    int opened = -1;
    if (error == 0)
    {
        opened = OpenThrough(reference, info, folder, name, flags);
        error = opened < 0 ? errno : 0;
    }
    (void)::close(reference);
    errno = error;
    return opened;
}
} // namespace

int OpenRegularFileAt(int folder, const char* name, int flags)
{
    const int reference = ::openat(folder, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
    return reference < 0 ? -1 : OpenLooked(reference, folder, name, flags, false);
}

bool IsFileForElevatedWrites(const struct stat& info)
{
    uid_t invoking = 0;
    return S_ISREG(info.st_mode) && info.st_nlink == 1 &&
           (info.st_uid == 0 || (Platform::GetInvokingUser(&invoking) && info.st_uid == invoking));
}

int OpenFileForElevatedWritesAt(int folder, const char* name, int flags, mode_t permissions)
{
    flags |= O_NOFOLLOW;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    {
        // An exclusive create opens nothing that is there, not even through a link.
        return ::openat(folder, name, flags | O_NOCTTY | O_CLOEXEC, permissions);
    }
    // Two rounds: the name may appear between the look and the exclusive create.
    for (int round = 0; round < 2; ++round)
    {
        const int reference = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (reference < 0)
        {
            if (errno != ENOENT || (flags & O_CREAT) == 0)
            {
                return -1;
            }
            const int made = ::openat(folder, name, flags | O_EXCL | O_NOCTTY | O_CLOEXEC, permissions);
            if (made >= 0 || errno != EEXIST)
            {
                return made;
            }
            continue;
        }
        const int opened = OpenLooked(reference, folder, name, flags & ~(O_CREAT | O_EXCL | O_TRUNC), true);
        if (opened >= 0 && (flags & O_TRUNC) != 0 && ::ftruncate(opened, 0) != 0)
        {
            const int error = errno;
            (void)::close(opened);
            errno = error;
            return -1;
        }
        return opened;
    }
    errno = EEXIST;
    return -1;
}
} // namespace Halvorne::File
