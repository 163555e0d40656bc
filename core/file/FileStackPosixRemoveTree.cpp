// FileStack_Posix: removal of a whole tree, descriptor by descriptor. Every folder is
// opened relative to the descriptor of its parent without following a link, and every
// name is removed relative to the descriptor of the folder that holds it, so a folder
// of the tree renamed or swapped for a link meanwhile never leads the removal outside.
#include "core/file/FileStackPosixDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace Halvorne::File::Posix
{
namespace
{
// One descriptor stays open per level being emptied; deeper trees are left in place.
constexpr unsigned kMaxTreeDepth = 256;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The sub-folder name of the folder open as parent, opened when it is still the folder
// that was listed (data); -1 otherwise.
int OpenListedFolder(int parent, const char* name, const struct stat& data)
{
    const int folder = RetryInterrupted([&] { return ::openat(parent, name, kFolderOpenFlags); });
    if (folder < 0)
    {
        return -1;
    }
    struct stat opened;
    if (::fstat(folder, &opened) != 0 || !SameEntry(opened, data))
    {
        (void)::close(folder);
        errno = ENOENT; // replaced between the listing and the open
        return -1;
    }
    return folder;
}

// Gives a file of the tree its owner's write access; a link keeps its target's mode.
void ClearReadOnly(int parent, const char* name, const struct stat& data)
{
    if (S_ISREG(data.st_mode) && (data.st_mode & S_IWUSR) == 0)
    {
        (void)::fchmodat(parent, name, (data.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    }
}

// Removes every entry of the folder open as folder (the descriptor is closed). True
// when all of them went; the walk goes on after a failure.
bool EmptyFolder(int folder, bool clearReadOnly, unsigned depth)
{
    DIR* listing = ::fdopendir(folder);
    if (!listing)
    {
        SetSystemError(errno);
        (void)::close(folder);
        return false;
    }
    bool removed = true;
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
        {
            if (errno != 0)
            {
                SetSystemError(errno);
                removed = false;
            }
            break;
        }
        const char* name = entry->d_name;
        if (IsDotOrDotDot(name))
        {
            continue;
        }
        struct stat data;
        if (::fstatat(folder, name, &data, AT_SYMLINK_NOFOLLOW) != 0)
        {
            SetSystemError(errno);
            removed = false;
            continue;
        }
        if (!S_ISDIR(data.st_mode))
        {
            if (clearReadOnly)
            {
                ClearReadOnly(folder, name, data);
            }
            if (::unlinkat(folder, name, 0) != 0)
            {
                SetSystemError(errno);
                removed = false;
            }
            continue;
        }
        if (depth >= kMaxTreeDepth)
        {
            SetSystemError(ENAMETOOLONG);
            removed = false;
            continue;
        }
        const int child = OpenListedFolder(folder, name, data);
        if (child < 0 || !EmptyFolder(child, clearReadOnly, depth + 1))
        {
            if (child < 0)
            {
                SetSystemError(errno);
            }
            removed = false;
            continue;
        }
        if (::unlinkat(folder, name, AT_REMOVEDIR) != 0)
        {
            SetSystemError(errno);
            removed = false;
        }
    }
    (void)::closedir(listing);
    return removed;
}
} // namespace

bool RemoveTree(const char* text, bool clearReadOnly)
{
    PosixPath path;
    if (!path.Set(text))
    {
        SetSystemError(errno);
        return false;
    }
    u32 length = path.Length();
    while (length > 1 && path.Text()[length - 1] == '/')
    {
        --length;
    }
    path.Truncate(length);
    // The start is named through its parent: the parent's descriptor removes it at the
    // end, and the start itself is opened without following a link.
    char* slash = std::strrchr(path.Data(), '/');
    const char* leaf = slash ? slash + 1 : path.Text();
    if (leaf[0] == '\0')
    {
        SetSystemError(EBUSY); // the root
        return false;
    }
    int parent = AT_FDCWD;
    if (slash)
    {
        *slash = '\0';
        parent = RetryInterrupted(
            [&] { return ::open(slash == path.Data() ? "/" : path.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (parent < 0)
        {
            SetSystemError(errno);
            return false;
        }
    }
    struct stat data;
    int start = -1;
    if (::fstatat(parent, leaf, &data, AT_SYMLINK_NOFOLLOW) == 0)
    {
        errno = ENOTDIR;
        start = S_ISDIR(data.st_mode) ? OpenListedFolder(parent, leaf, data) : -1;
    }
    bool removed = false;
    if (start < 0)
    {
        SetSystemError(errno);
    }
    else if (EmptyFolder(start, clearReadOnly, 0))
    {
        removed = ::unlinkat(parent, leaf, AT_REMOVEDIR) == 0;
        if (!removed)
        {
            SetSystemError(errno);
        }
    }
    if (parent != AT_FDCWD)
    {
        (void)::close(parent);
    }
    return removed;
}
} // namespace Halvorne::File::Posix
