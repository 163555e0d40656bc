#include "platform/RegularOpen.h"

#include "platform/Elevation.h"
#include "platform/MadeByRunMark.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace Halvorne::Platform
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

// A folder where nobody but root adds names: there no name is another user's doing.
bool OnlyRootAddsNames(const struct stat& folder)
{
    return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What an elevated run refuses of a regular file it looked at in a folder: a second
// name where another user may add names. 0 when nothing.
int ElevatedRefusalOf(const struct stat& info, int folder)
{
    if (info.st_nlink <= 1)
    {
        return 0;
    }
    struct stat holder;
    return ::fstat(folder, &holder) == 0 && OnlyRootAddsNames(holder) ? 0 : EMLINK;
}

// The folder that holds name's last component, as a reference (the caller closes it,
// unless it is folder itself), and that component in leaf; -1 with errno set.
int HoldingFolder(int folder, const char* name, const char** leaf)
{
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr)
    {
        *leaf = name;
        return folder == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    }
    char parent[PATH_MAX];
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (length >= sizeof parent)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(parent, name, length);
    parent[length] = '\0';
    *leaf = slash + 1;
    return ::openat(folder, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The file the reference names, opened through it without blocking and judged once more
// on the descriptor; without /proc the name once more, which must still be that file.
int OpenThrough(int reference, const struct stat& looked, int folder, const char* name, int flags, bool elevated)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", reference);
    const int wanted = (flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int opened = ::open(own, wanted);
    if (opened < 0 && errno == ENOENT)
    {
        opened = ::openat(folder, name, wanted | (flags & O_NOFOLLOW));
    }
    if (opened < 0)
    {
        return -1;
    }
    struct stat info;
    int error = ::fstat(opened, &info) != 0 ? errno : RefusalOf(info);
    if (error == 0 && !SameFile(info, looked))
    {
        error = ENXIO;
    }
    if (error == 0 && elevated)
    {
        error = ElevatedRefusalOf(info, folder);
    }
    if (error == 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        (void)::close(opened);
        errno = error;
        return -1;
    }
    return opened;
}

// Takes over the reference: the file it names, opened when it is a regular file an
// elevated run may take (and, for writes, one IsFileForElevatedWrites allows: EPERM
// otherwise).
int OpenLooked(int reference, int folder, const char* name, int flags, bool forWrites)
{
    const bool elevated = IsElevatedRun();
    struct stat info;
    int error = ::fstat(reference, &info) != 0 ? errno : RefusalOf(info);
    if (error == 0 && forWrites && !IsFileForElevatedWrites(info))
    {
        error = EPERM;
    }
    if (error == 0 && elevated)
    {
        error = ElevatedRefusalOf(info, folder);
    }
    int opened = -1;
    if (error == 0)
    {
        opened = OpenThrough(reference, info, folder, name, flags, elevated);
        error = opened < 0 ? errno : 0;
    }
    (void)::close(reference);
    errno = error;
    return opened;
}

// A file the run just made, marked as made for the invoking user while the run is root:
// the repair of a later elevated run hands it over, and no file root did not make.
int Marked(int made)
{
    if (made >= 0)
    {
        (void)MarkMadeForInvokingUser(made);
    }
    return made;
}
} // namespace

int OpenRegularFileAt(int folder, const char* name, int flags)
{
    if (name == nullptr || *name == '\0')
    {
        errno = ENOENT;
        return -1;
    }
    const char* leaf = nullptr;
    const int holder = HoldingFolder(folder, name, &leaf);
    if (holder < 0)
    {
        return -1;
    }
    const bool elevated = IsElevatedRun();
    int reference = ::openat(holder, leaf, O_PATH | O_CLOEXEC | ((flags | (elevated ? O_NOFOLLOW : 0)) & O_NOFOLLOW));
    struct stat info;
    struct stat holderInfo;
    if (reference >= 0 && elevated && (flags & O_NOFOLLOW) == 0 && ::fstat(reference, &info) == 0 &&
        S_ISLNK(info.st_mode) && ::fstat(holder, &holderInfo) == 0 && OnlyRootAddsNames(holderInfo))
    {
        // A link among names only root adds is root's own: followed, and what it leads to
        // must then be a file of one name, wherever it lies.
        (void)::close(reference);
        reference = ::openat(holder, leaf, O_PATH | O_CLOEXEC);
        if (reference >= 0 && ::fstat(reference, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1)
        {
            (void)::close(reference);
            (void)::close(holder);
            errno = EMLINK;
            return -1;
        }
    }
    const int opened = reference < 0 ? -1 : OpenLooked(reference, holder, leaf, flags, false);
    const int error = errno;
    (void)::close(holder);
    errno = error;
    return opened;
}

bool ReadRegularFile(const char* path, std::string* out, std::size_t limit)
{
    out->clear();
    const int fd = OpenRegularFileAt(AT_FDCWD, path, O_RDONLY);
    if (fd < 0)
    {
        return false;
    }
    int error = 0;
    char chunk[8192];
    for (;;)
    {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            error = count == 0 ? 0 : errno;
            break;
        }
        if (static_cast<std::size_t>(count) > limit - out->size())
        {
            error = EFBIG;
            break;
        }
        try
        {
            out->append(chunk, static_cast<std::size_t>(count));
        }
        catch (const std::bad_alloc&)
        {
            error = ENOMEM;
            break;
        }
    }
    (void)::close(fd);
    if (error != 0)
    {
        out->clear();
        errno = error;
    }
    return error == 0;
}

bool IsFileForElevatedWrites(const struct stat& info)
{
    uid_t invoking = 0;
    return S_ISREG(info.st_mode) && info.st_nlink == 1 &&
           (info.st_uid == 0 || (GetInvokingUser(&invoking) && info.st_uid == invoking));
}

int OpenFileForElevatedWritesAt(int folder, const char* name, int flags, mode_t permissions)
{
    flags |= O_NOFOLLOW;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    {
        // An exclusive create opens nothing that is there, not even through a link.
        return Marked(::openat(folder, name, flags | O_NOCTTY | O_CLOEXEC, permissions));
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
                return Marked(made);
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
} // namespace Halvorne::Platform
