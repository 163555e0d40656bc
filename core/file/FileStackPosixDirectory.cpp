// FileStack_Posix: directory walks, directory creation and removal.
#include "core/file/FileStackPosixDetail.h"

#include "core/file/FolderWalk.h"
#include "platform/Elevation.h"
#include "platform/RightsDrop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Halvorne::File::Posix
{
namespace
{
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kSharedFolderMode = 0777;

std::atomic<bool> g_ignoreEntryTypes{false};

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether an entry is delivered, and as what; false to skip it. Links are followed
// only when the walk may follow them.
enum EntryResult
{
    ENTRY_SKIP,
    ENTRY_FILE,
    ENTRY_DIRECTORY,
    ENTRY_ERROR,
};

EntryResult ClassifyEntry(int directory, const dirent* entry, bool noFollow, bool allEntries)
{
    unsigned char type = g_ignoreEntryTypes.load(std::memory_order_relaxed)
                             ? static_cast<unsigned char>(DT_UNKNOWN)
                             : entry->d_type;
    struct stat data;
    if (type == DT_UNKNOWN)
    {
        // Some file systems do not report the type: ask without following a link, so
        // the link rule below still holds.
        if (::fstatat(directory, entry->d_name, &data, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return ENTRY_ERROR;
        }
        type = IFTODT(data.st_mode);
    }
    switch (type)
    {
    case DT_DIR:
        return ENTRY_DIRECTORY;
    case DT_REG:
        return ENTRY_FILE;
    case DT_LNK:
        if (noFollow)
        {
            return ENTRY_FILE;
        }
        // A link that leads nowhere is skipped.
        if (::fstatat(directory, entry->d_name, &data, 0) != 0)
        {
            return ENTRY_SKIP;
        }
        return S_ISDIR(data.st_mode) ? ENTRY_DIRECTORY : ENTRY_FILE;
    default:
        return allEntries ? ENTRY_FILE : ENTRY_SKIP; // devices, pipes, sockets
    }
}

// The length of text without its trailing separators (the root keeps its own).
u32 WithoutTrailingSeparators(const char* text, u32 length)
{
    while (length > 1 && text[length - 1] == '/')
    {
        --length;
    }
    return length;
}

// What a folder just made gets through its own descriptor, so that a folder or link put
// in its place (or in place of a folder above it) is never touched: a shared folder gets
// the shared mode, on this one folder only, never through the umask. False when a shared
// folder did not get its mode. (An elevated run's hand-over to its user is the walk's,
// MakeFolderAt: only where the holding folder is that user's already.)
bool FinishNewFolder(int parent, const char* leaf, bool share)
{
    if (!share)
    {
        return true;
    }
    const int folder = ::openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
    {
        return false;
    }
    struct stat data;
    // Only the folder this process made (and so owns) is ours to change.
    const bool shared = ::fstat(folder, &data) == 0 && data.st_uid == ::geteuid() &&
                        ::fchmod(folder, kSharedFolderMode) == 0;
    (void)::close(folder);
    return shared;
}

// One level (a path without trailing separators): true when it is a directory
// afterwards; *created tells whether this call made it. The folder is made and finished
// through the descriptor of its parent.
bool MakeLevel(const char* path, bool share, bool* created)
{
    *created = false;
    const bool elevated = Platform::IsElevatedRun();
    struct stat data;
    // An elevated run looks at a level as it makes it: through no link.
    if ((elevated ? ::lstat(path, &data) : ::stat(path, &data)) == 0)
    {
        return S_ISDIR(data.st_mode);
    }
    PosixPath parentPath;
    const char* slash = std::strrchr(path, '/');
    int parent = AT_FDCWD;
    if (slash)
    {
        const u32 length = slash == path ? 1 : static_cast<u32>(slash - path);
        if (!parentPath.Set(path, length))
        {
            return false;
        }
        // An elevated run makes folders only where no link on the way could have sent it.
        parent = elevated ? OpenFolderWithoutLinks(parentPath.Text(), parentPath.Length())
                          : ::open(parentPath.Text(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
        {
            return false;
        }
    }
    const char* leaf = slash ? slash + 1 : path;
    bool made = false;
    uid_t invoking = kNoHandOver;
    if (elevated && !Platform::GetInvokingUser(&invoking))
    {
        invoking = kNoHandOver;
    }
    if (elevated ? MakeFolderAt(parent, leaf, invoking) : ::mkdirat(parent, leaf, kFolderMode) == 0)
    {
        *created = true;
        made = FinishNewFolder(parent, leaf, share);
    }
    else
    {
        // Another thread or process may have made it in the meantime.
        made = errno == EEXIST && ::fstatat(parent, leaf, &data, elevated ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
               S_ISDIR(data.st_mode);
    }
    const int error = errno;
    if (parent != AT_FDCWD)
    {
        (void)::close(parent);
    }
    errno = error;
    return made;
}
} // namespace

void SetIgnoreEntryTypes(bool on)
{
    g_ignoreEntryTypes.store(on, std::memory_order_relaxed);
}

bool ProcessDirFast(StackLayer**, StackRequest* request)
{
    if (!request->path || !request->callback)
    {
        Fail(8);
        return false;
    }
    PosixPath path;
    DIR* directory = path.Set(request->path) ? ::opendir(path.Text()) : nullptr;
    if (!directory)
    {
        const int error = errno;
        SetSystemError(error);
        FailWithText(error + 100, "Posix ProcessDirFast (%d) - %s", error, request->path);
        return false;
    }
    const bool noFollow = (request->mode & kModeNoFollow) != 0;
    const bool allEntries = (request->mode & kModeAllEntries) != 0;
    const int descriptor = ::dirfd(directory);
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry)
        {
            break;
        }
        if (IsDotOrDotDot(entry->d_name))
        {
            continue;
        }
        const EntryResult kind = ClassifyEntry(descriptor, entry, noFollow, allEntries);
        if (kind == ENTRY_ERROR)
        {
            const int error = errno;
            SetSystemError(error);
            FailWithText(error + 100, "Posix ProcessDirFast (%d) - %s/%s", error, path.Text(), entry->d_name);
            (void)::closedir(directory);
            return false;
        }
        if (kind == ENTRY_SKIP)
        {
            continue;
        }
        DirEntry delivered{path.Text(), entry->d_name, request->context, kind == ENTRY_DIRECTORY};
        if (!request->callback(&delivered))
        {
            (void)::closedir(directory);
            return false;
        }
    }
    const int error = errno;
    (void)::closedir(directory);
    if (error != 0)
    {
        // The listing broke off: what was delivered is not the whole directory.
        SetSystemError(error);
        FailWithText(error + 100, "Posix ProcessDirFast (%d) - %s", error, path.Text());
        return false;
    }
    return true;
}

bool CreateDirectory(StackLayer**, StackRequest* request)
{
    if (!request->path)
    {
        Fail(8);
        return false;
    }
    PosixPath path;
    if (!path.Set(request->path))
    {
        SetSystemError(errno);
        Fail(8);
        return false;
    }
    // Each level is named without its trailing separator: with one, the calls that must
    // not follow a link (the hand-over, the shared mode) would follow one put in its place.
    path.Truncate(WithoutTrailingSeparators(path.Text(), path.Length()));
    bool created = false;
    if (!request->recursive)
    {
        if (!MakeLevel(path.Text(), request->openPermissions != 0, &created))
        {
            if (created && request->openPermissions)
            {
                Fail(8);
            }
            return false;
        }
    }
    else
    {
        if (path.Length() == 0)
        {
            return true;
        }
        // Every leading part through a separator, then the whole path.
        PosixPath level;
        const char* text = path.Text();
        for (u32 end = 1; end <= path.Length(); ++end)
        {
            if (text[end - 1] != '/' && end != path.Length())
            {
                continue;
            }
            const bool last = end == path.Length();
            if (!level.Set(text, WithoutTrailingSeparators(text, end)) ||
                !MakeLevel(level.Text(), last && request->openPermissions != 0, &created))
            {
                Fail(8);
                return false;
            }
        }
    }
    return true;
}

bool RemoveDirectory(StackLayer**, StackRequest* request)
{
    if (!request->path)
    {
        Fail(8);
        return false;
    }
    if (request->recursive)
    {
        return RemoveTree(request->path, (request->mask & kInfoMaskReadOnly) != 0);
    }
    PosixPath path;
    if (!path.Set(request->path))
    {
        SetSystemError(errno);
        return false;
    }
    return ::rmdir(path.Text()) == 0;
}
} // namespace Halvorne::File::Posix
