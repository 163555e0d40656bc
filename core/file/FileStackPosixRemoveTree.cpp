// FileStack_Posix: removal of a whole tree, descriptor by descriptor. Every folder is
// opened relative to the descriptor of its parent without following a link, and every
// name is removed relative to the descriptor of the folder that holds it, so a folder
// of the tree renamed or swapped for a link meanwhile never leads the removal outside.
//
// Each file goes as a Delete request from the top of the global stack, named by its
// path, so every layer has its say (the streaming layer keeps a manifest item's partial
// file); when the request reaches this layer, its Delete removes the name through the
// folder's descriptor, never through the path.
#include "core/file/FileStackHold.h"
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
// The file of the tree whose Delete request is on its way down the stack.
struct TreeEntry
{
    const char* path; // the request's own text: a request with another path is no tree entry
    int folder;
    const char* name;
};
thread_local const TreeEntry* t_treeEntry = nullptr;

// The tree walk: what to do and the path text of the folder being emptied.
struct TreeWalk
{
    bool clearReadOnly;
    PosixPath text;
    bool fits = true; // the text names the folder (a deeper path does not fit the buffer)
};

// Deletes a file of the tree through the whole stack, or (when its path does not fit,
// so no layer could know it by path) by descriptor at once.
bool DeleteEntry(TreeWalk& walk, int folder, const char* name)
{
    const u32 length = walk.text.Length();
    if (!walk.fits || !walk.text.Append("/") || !walk.text.Append(name))
    {
        walk.text.Truncate(length);
        return ::unlinkat(folder, name, 0) == 0;
    }
    const TreeEntry entry{walk.text.Text(), folder, name};
    const TreeEntry* outer = t_treeEntry;
    t_treeEntry = &entry;
    StackRequest request{};
    request.op = STACK_OP_DELETE;
    request.path = walk.text.Text();
    request.info = &request.infoData;
    errno = 0;
    const bool deleted = Detail::DispatchGlobal(&request);
    t_treeEntry = outer;
    walk.text.Truncate(length);
    return deleted;
}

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
bool EmptyFolder(int folder, TreeWalk& walk, unsigned depth)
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
            if (walk.clearReadOnly)
            {
                ClearReadOnly(folder, name, data);
            }
            if (!DeleteEntry(walk, folder, name))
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
        const u32 length = walk.text.Length();
        const bool fits = walk.fits;
        walk.fits = fits && walk.text.Append("/") && walk.text.Append(name);
        const bool emptied = child >= 0 && EmptyFolder(child, walk, depth + 1);
        walk.text.Truncate(length);
        walk.fits = fits;
        if (!emptied)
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

bool DeleteTreeEntry(const StackRequest* request, bool* deleted)
{
    const TreeEntry* entry = t_treeEntry;
    if (!entry || request->path != entry->path)
    {
        return false;
    }
    *deleted = ::unlinkat(entry->folder, entry->name, 0) == 0;
    return true;
}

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
    TreeWalk walk{clearReadOnly, {}, true};
    walk.fits = walk.text.Set(path.Text(), length);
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
    else if (EmptyFolder(start, walk, 0))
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
