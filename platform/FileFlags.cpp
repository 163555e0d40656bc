// The immutable attribute through FS_IOC_GETFLAGS and FS_IOC_SETFLAGS.
#include "platform/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvorne::Platform
{
namespace
{
enum class Kind
{
    Missing,
    Other,
    Examinable
};

Kind Examine(const char* path)
{
    struct stat info;
    if (!path || lstat(path, &info) != 0)
    {
        return Kind::Missing;
    }
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ? Kind::Examinable : Kind::Other;
}

// A descriptor for the attribute calls: never through a link, never blocking, and only
// of a file or folder (the entry may have been replaced since it was examined).
int OpenForAttributes(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))))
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

bool ChangeImmutable(const char* path, bool set)
{
    if (Examine(path) != Kind::Examinable)
    {
        return false;
    }
    const int fd = OpenForAttributes(path);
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
} // namespace

bool GetFileFlags(const char* path, unsigned* flags)
{
    *flags = 0;
    // statx reads the attribute without opening the entry (so also for one we may not
    // read) and without following a link.
    struct statx info;
    if (!path || statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0)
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

bool ClearImmutableAttribute(const char* path)
{
    unsigned flags = 0;
    if (!GetFileFlags(path, &flags))
    {
        return false;
    }
    return (flags & kFlagsImmutable) == 0 || ChangeImmutable(path, false);
}

bool SetImmutableAttribute(const char* path)
{
    return ChangeImmutable(path, true);
}
} // namespace Halvorne::Platform
