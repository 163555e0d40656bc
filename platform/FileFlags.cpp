// The immutable attribute through FS_IOC_GETFLAGS and FS_IOC_SETFLAGS.
#include "platform/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace Halvorne::Platform
{
namespace
{
// The entry itself, never a link's target; -1 when it cannot be had.
int HoldEntry(const char* path)
{
    return path ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
}

// A descriptor for the attribute calls on exactly the held entry: only of a file or
// folder, never blocking, and reopened through the held descriptor so a name changed
// meanwhile leads nowhere else.
int OpenForAttributes(int held)
{
    struct stat info;
    if (fstat(held, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
    {
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", held);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// The attribute word; false where the file system keeps none.
bool ReadAttributes(int fd, int* attributes)
{
    return ioctl(fd, FS_IOC_GETFLAGS, attributes) == 0;
}

bool ChangeImmutable(int held, bool set)
{
    const int fd = OpenForAttributes(held);
    if (fd < 0)
    {
        return false;
    }
    int attributes = 0;
    bool ok = false;
    if (ReadAttributes(fd, &attributes))
    {
        const bool isSet = (attributes & FS_IMMUTABLE_FL) != 0;
        if (isSet == set)
        {
            ok = true;
        }
        else
        {
            attributes = set ? (attributes | FS_IMMUTABLE_FL) : (attributes & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
        }
    }
    close(fd);
    return ok;
}

// Runs a call on the held entry of a path.
template <typename Call>
bool OnPath(const char* path, Call call)
{
    const int held = HoldEntry(path);
    if (held < 0)
    {
        return false;
    }
    const bool result = call(held);
    close(held);
    return result;
}
} // namespace

bool GetFileFlagsOf(int descriptor, unsigned* flags)
{
    *flags = 0;
    // statx reads the attribute without opening the entry for reading (so also for one
    // we may not read).
    struct statx info;
    if (descriptor < 0 || statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE, &info) != 0)
    {
        return false;
    }
    if ((info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (info.stx_attributes & STATX_ATTR_IMMUTABLE) &&
        (S_ISREG(info.stx_mode) || S_ISDIR(info.stx_mode)))
    {
        *flags = kFlagsImmutable;
    }
    return true;
}

bool ClearImmutableAttributeOf(int descriptor)
{
    unsigned flags = 0;
    if (!GetFileFlagsOf(descriptor, &flags))
    {
        return false;
    }
    return (flags & kFlagsImmutable) == 0 || ChangeImmutable(descriptor, false);
}

bool GetFileFlags(const char* path, unsigned* flags)
{
    *flags = 0;
    return OnPath(path, [flags](int held) { return GetFileFlagsOf(held, flags); });
}

bool ClearImmutableAttribute(const char* path)
{
    return OnPath(path, [](int held) { return ClearImmutableAttributeOf(held); });
}

bool SetImmutableAttribute(const char* path)
{
    return OnPath(path, [](int held) { return ChangeImmutable(held, true); });
}
} // namespace Halvorne::Platform
