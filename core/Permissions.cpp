// Access checks, immutable flags and the tree repair.
#include "core/Permissions.h"

#include "core/FileApi.h"
#include "core/String.h"
#include "platform/Elevation.h"
#include "platform/FileFlags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace Halvorne::File
{
namespace
{
constexpr mode_t kFolderMode = 0777;
constexpr mode_t kFullFileMode = 0777;
constexpr mode_t kFileMode = 0666;

// The entry itself: a trailing separator would make the system follow a link that the
// calls below are told not to follow. Null for a path that is null or does not fit.
class EntryName
{
public:
    explicit EntryName(const char* path)
    {
        std::size_t length = path ? strnlen(path, sizeof m_text) : sizeof m_text;
        if (length >= sizeof m_text)
        {
            return;
        }
        while (length > 1 && path[length - 1] == '/')
        {
            --length;
        }
        std::memcpy(m_text, path, length);
        m_text[length] = '\0';
        m_valid = true;
    }
    EntryName(const EntryName&) = delete;
    EntryName& operator=(const EntryName&) = delete;

    [[nodiscard]] const char* Text() const { return m_valid ? m_text : nullptr; }

private:
    char m_text[PATH_MAX];
    bool m_valid = false;
};

bool IsImmutable(const char* path)
{
    unsigned flags = 0;
    return Platform::GetFileFlags(path, &flags) && (flags & Platform::kFlagsImmutable) != 0;
}

// The owner bits an entry needs for flags: a folder needs search to be read, and only
// an executable file is asked for execute.
mode_t RequiredOwnerBits(const struct stat& info, int flags)
{
    mode_t bits = 0;
    if (flags & ACCESS_READ)
    {
        bits |= S_IRUSR;
    }
    if (flags & ACCESS_WRITE)
    {
        bits |= S_IWUSR;
    }
    const bool folder = S_ISDIR(info.st_mode);
    const bool executable = S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (((flags & ACCESS_EXECUTE) && (folder || executable)) || (folder && (flags & ACCESS_READ)))
    {
        bits |= S_IXUSR;
    }
    return bits;
}

bool IsUsable(const char* path, const struct stat& info, int flags)
{
    const mode_t required = RequiredOwnerBits(info, flags);
    return (info.st_mode & required) == required && !((flags & ACCESS_WRITE) && IsImmutable(path));
}

struct TreeWalk
{
    int remaining; // levels still to walk into below the entries of this folder
    int flags;
    mode_t fileMode;
    bool ok;
};

bool RepairEntry(DirEntry* entry);

void WalkFolder(const char* folder, TreeWalk* walk)
{
    if (!ProcessDirFast(folder, walk, RepairEntry, true))
    {
        walk->ok = false;
    }
}

bool RepairEntry(DirEntry* entry)
{
    TreeWalk* walk = static_cast<TreeWalk*>(entry->context);
    if (String::Equal(entry->name, kIgnoredEntryName))
    {
        return true;
    }
    try
    {
        std::string path = entry->directory;
        if (path.empty() || path.back() != '/')
        {
            path += '/';
        }
        path += entry->name;
        if (!EnsureAccess(path.c_str(), entry->isDirectory ? kFolderMode : walk->fileMode, walk->flags))
        {
            walk->ok = false;
        }
        if (entry->isDirectory && walk->remaining > 0)
        {
            TreeWalk inner{walk->remaining - 1, walk->flags, walk->fileMode, true};
            WalkFolder(path.c_str(), &inner);
            walk->ok = walk->ok && inner.ok;
        }
    }
    catch (const std::bad_alloc&)
    {
        walk->ok = false;
    }
    return true;
}
} // namespace

RepairUser GetRepairUser()
{
    uid_t invoking = 0;
    if (Platform::GetInvokingUser(&invoking) && invoking != 0)
    {
        return {invoking, true};
    }
    return {geteuid(), false};
}

bool CheckOwnerPermissions(const char* path, int flags)
{
    struct stat info;
    if (!path || stat(path, &info) != 0)
    {
        return false;
    }
    if ((flags & ACCESS_READ) && !(info.st_mode & S_IRUSR))
    {
        return false;
    }
    if ((flags & ACCESS_WRITE) && (!(info.st_mode & S_IWUSR) || IsImmutable(path)))
    {
        return false;
    }
    return !((flags & ACCESS_EXECUTE) && !(info.st_mode & S_IXUSR));
}

bool CheckAccess(const char* path, int flags)
{
    struct stat info;
    if (!path || stat(path, &info) != 0)
    {
        return false;
    }
    const mode_t all = info.st_mode;
    if ((flags & ACCESS_READ) && (all & 0444) != 0444)
    {
        return false;
    }
    if ((flags & ACCESS_WRITE) && ((all & 0222) != 0222 || IsImmutable(path)))
    {
        return false;
    }
    return !((flags & ACCESS_EXECUTE) && (all & 0111) != 0111);
}

bool ClearImmutableFlags(const char* given)
{
    const EntryName name(given);
    return name.Text() && Platform::ClearImmutableAttribute(name.Text());
}

bool IsEntryUsable(const char* given, int flags)
{
    const EntryName name(given);
    const char* path = name.Text();
    struct stat info;
    if (!path || lstat(path, &info) != 0)
    {
        return false;
    }
    return S_ISLNK(info.st_mode) || IsUsable(path, info, flags);
}

bool EnsureAccess(const char* given, mode_t mode, int flags)
{
    const EntryName name(given);
    const char* path = name.Text();
    struct stat info;
    if (!path || lstat(path, &info) != 0)
    {
        return false;
    }
    if (S_ISLNK(info.st_mode))
    {
        return true; // never followed, never changed
    }
    const RepairUser user = GetRepairUser();
    // A file with more than one name was not left behind by an elevated run: the other
    // name (a hard link placed here) may be any root file of this volume.
    if (user.elevated && info.st_uid == 0 && (S_ISDIR(info.st_mode) || info.st_nlink == 1))
    {
        // What an earlier elevated run left behind goes back to the user, sound or not:
        // the user cannot change it otherwise.
        if (fchownat(AT_FDCWD, path, user.uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0)
        {
            return false;
        }
        info.st_uid = user.uid;
    }
    if (IsUsable(path, info, flags))
    {
        return true;
    }
    if (info.st_uid != user.uid)
    {
        return false; // another user's entry stays as it is
    }
    if ((flags & ACCESS_WRITE) && !ClearImmutableFlags(path))
    {
        return false;
    }
    const mode_t missing = RequiredOwnerBits(info, flags) & (mode & S_IRWXU) & ~info.st_mode;
    if (missing != 0 && fchmodat(AT_FDCWD, path, (info.st_mode & 07777) | missing, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return false;
    }
    return IsEntryUsable(path, flags);
}

bool SetTreePermissions(const char* given, bool full)
{
    const EntryName name(given);
    const char* path = name.Text();
    if (!path)
    {
        return false;
    }
    const int flags = full ? (ACCESS_READ | ACCESS_WRITE | ACCESS_EXECUTE) : (ACCESS_READ | ACCESS_WRITE);
    const mode_t fileMode = full ? kFullFileMode : kFileMode;
    struct stat info;
    if (lstat(path, &info) != 0)
    {
        return false;
    }
    const bool folder = S_ISDIR(info.st_mode);
    bool ok = EnsureAccess(path, folder ? kFolderMode : fileMode, flags);
    if (folder)
    {
        TreeWalk walk{kTreePermissionLevels - 1, flags, fileMode, true};
        WalkFolder(path, &walk);
        ok = ok && walk.ok;
    }
    return ok;
}
} // namespace Halvorne::File
