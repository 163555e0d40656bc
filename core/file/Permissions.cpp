// Access checks, immutable flags and the tree repair.
#include "core/file/Permissions.h"

#include "core/file/FolderWalk.h"
#include "core/file/PinnedBase.h"
#include "core/text/String.h"
#include "platform/Elevation.h"
#include "platform/FileFlags.h"
#include "platform/MadeByRunMark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One entry, held by a descriptor opened without following a link: every look and
// change below acts on exactly this entry, whatever is renamed in its folder meanwhile
// (a folder swapped for a link, a file for a hard link of another).
class HeldEntry
{
public:
    // The entry name inside folder; the folder itself for an empty name.
    HeldEntry(int folder, const char* name)
        : m_fd(name == nullptr || *name == '\0' ? fcntl(folder, F_DUPFD_CLOEXEC, 0)
                                                : openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        CheckOpened();
    }
    // The entry a path leads to, a link's target included (the access checks).
    enum Following
    {
        FOLLOW_LINK,
    };
    HeldEntry(const char* path, Following) : m_fd(path ? open(path, O_PATH | O_CLOEXEC) : -1)
    {
        CheckOpened();
    }
    ~HeldEntry()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    HeldEntry(const HeldEntry&) = delete;
    HeldEntry& operator=(const HeldEntry&) = delete;

    [[nodiscard]] bool Valid() const { return m_fd >= 0; }
    [[nodiscard]] const struct stat& Info() const { return m_info; }
    [[nodiscard]] bool Refresh() { return fstat(m_fd, &m_info) == 0; }

    [[nodiscard]] bool IsImmutable() const
    {
        unsigned flags = 0;
        return Platform::GetFileFlagsOf(m_fd, &flags) && (flags & Platform::kFlagsImmutable) != 0;
    }
    [[nodiscard]] bool ClearImmutable() const { return Platform::ClearImmutableAttributeOf(m_fd); }

    [[nodiscard]] bool IsMadeFor(uid_t uid) const { return Platform::IsMadeByRunFor(m_fd, uid); }
    // The group stays; the mark of a run's own entry goes.
    [[nodiscard]] bool GiveTo(uid_t uid)
    {
        if (!Platform::HandOverMadeEntry(m_fd, uid))
        {
            return false;
        }
        m_info.st_uid = uid;
        return true;
    }
    [[nodiscard]] int Descriptor() const { return m_fd; }

    [[nodiscard]] bool SetMode(mode_t mode) const
    {
        char path[32];
        return ProcPath(path, sizeof path) && chmod(path, mode) == 0;
    }

    // The folder itself opened for listing; -1 when it cannot be.
    [[nodiscard]] int OpenFolder() const
    {
        char path[32];
        return ProcPath(path, sizeof path) ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    }

private:
    void CheckOpened()
    {
        if (m_fd >= 0 && !Refresh())
        {
            close(m_fd);
            m_fd = -1;
        }
    }

    // The name of the held entry under /proc, which reaches exactly it.
    bool ProcPath(char* buffer, u32 size) const
    {
        const int length = String::Format(buffer, size, "/proc/self/fd/%d", m_fd);
        return length > 0 && static_cast<u32>(length) < size;
    }

    int m_fd;
    struct stat m_info = {};
};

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

bool IsUsable(const HeldEntry& entry, int flags)
{
    const mode_t required = RequiredOwnerBits(entry.Info(), flags);
    return (entry.Info().st_mode & required) == required && !((flags & ACCESS_WRITE) && entry.IsImmutable());
}

// EnsureAccess on a held entry.
bool Repair(HeldEntry& entry, mode_t mode, int flags, const RepairUser& user)
{
    if (!entry.Valid())
    {
        return false;
    }
    const struct stat& info = entry.Info();
    if (S_ISLNK(info.st_mode))
    {
        return true; // never followed, never changed
    }
    if (user.elevated && user.handOver && info.st_uid == 0)
    {
        // What an earlier elevated run made for this user and left behind goes to the
        // user, sound or not: the user cannot change it otherwise. It bears the run's
        // mark, which no user can set; root's entries from anywhere else (one the user
        // renamed in, say) stay root's. A file with more than one name stays too: the
        // other name may be any root file of this volume.
        if ((S_ISDIR(info.st_mode) || info.st_nlink == 1) && entry.IsMadeFor(user.uid))
        {
            if (!entry.GiveTo(user.uid))
            {
                return false;
            }
        }
        else if (user.keptRootEntry != nullptr)
        {
            user.keptRootEntry(entry.Descriptor());
        }
    }
    if (IsUsable(entry, flags))
    {
        return true;
    }
    if (info.st_uid != user.uid)
    {
        return false; // another user's entry stays as it is
    }
    if ((flags & ACCESS_WRITE) && !entry.ClearImmutable())
    {
        return false;
    }
    const mode_t missing = RequiredOwnerBits(info, flags) & (mode & S_IRWXU) & ~info.st_mode;
    if (missing != 0 && !entry.SetMode((info.st_mode & 07777) | missing))
    {
        return false;
    }
    return entry.Refresh() && IsUsable(entry, flags);
}

struct TreeWalk
{
    RepairUser user;
    int flags;
    mode_t fileMode;
    bool ok;
};

// Repairs the entries of an open folder (the descriptor is taken over) and walks into
// its folders while levels remain. Each entry is held by its name in the folder being
// listed and each folder opened through its held entry, so the walk never leaves the
// tree, however its names change meanwhile.
void WalkFolder(int descriptor, int remaining, TreeWalk* walk)
{
    DIR* listing = fdopendir(descriptor);
    if (!listing)
    {
        close(descriptor);
        walk->ok = false;
        return;
    }
    const int folder = dirfd(listing);
    for (;;)
    {
        errno = 0;
        const dirent* found = readdir(listing);
        if (!found)
        {
            if (errno != 0)
            {
                walk->ok = false; // the listing broke off
            }
            break;
        }
        const char* name = found->d_name;
        if (IsDotOrDotDot(name) || String::Equal(name, kIgnoredEntryName))
        {
            continue;
        }
        HeldEntry entry(folder, name);
        if (!entry.Valid())
        {
            walk->ok = false;
            continue;
        }
        const mode_t type = entry.Info().st_mode & S_IFMT;
        if (type != S_IFDIR && type != S_IFREG && type != S_IFLNK)
        {
            continue; // devices, pipes and sockets are left alone
        }
        const bool isFolder = type == S_IFDIR;
        if (!Repair(entry, isFolder ? kFolderMode : walk->fileMode, walk->flags, walk->user))
        {
            walk->ok = false;
        }
        if (isFolder && remaining > 0)
        {
            const int inner = entry.OpenFolder();
            if (inner < 0)
            {
                walk->ok = false;
            }
            else
            {
                WalkFolder(inner, remaining - 1, walk);
            }
        }
    }
    closedir(listing);
}
} // namespace

RepairUser GetRepairUser()
{
    uid_t invoking = 0;
    if (Platform::GetInvokingUser(&invoking))
    {
        return {invoking, true, false, nullptr};
    }
    return {geteuid(), false, false, nullptr};
}

bool CheckOwnerPermissions(const char* path, int flags)
{
    const HeldEntry entry(path, HeldEntry::FOLLOW_LINK);
    if (!entry.Valid())
    {
        return false;
    }
    const mode_t mode = entry.Info().st_mode;
    if ((flags & ACCESS_READ) && !(mode & S_IRUSR))
    {
        return false;
    }
    if ((flags & ACCESS_WRITE) && (!(mode & S_IWUSR) || entry.IsImmutable()))
    {
        return false;
    }
    return !((flags & ACCESS_EXECUTE) && !(mode & S_IXUSR));
}

bool CheckAccess(const char* path, int flags)
{
    const HeldEntry entry(path, HeldEntry::FOLLOW_LINK);
    if (!entry.Valid())
    {
        return false;
    }
    const mode_t all = entry.Info().st_mode;
    if ((flags & ACCESS_READ) && (all & 0444) != 0444)
    {
        return false;
    }
    if ((flags & ACCESS_WRITE) && ((all & 0222) != 0222 || entry.IsImmutable()))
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

bool IsEntryUsableAt(int folder, const char* name, int flags)
{
    const HeldEntry entry(folder, name);
    return entry.Valid() && (S_ISLNK(entry.Info().st_mode) || IsUsable(entry, flags));
}

bool EnsureAccessAt(int folder, const char* name, mode_t mode, int flags, const RepairUser& user)
{
    HeldEntry entry(folder, name);
    return Repair(entry, mode, flags, user);
}

bool SetTreePermissionsAt(int folder, const char* name, bool full, const RepairUser& user)
{
    const int flags = full ? (ACCESS_READ | ACCESS_WRITE | ACCESS_EXECUTE) : (ACCESS_READ | ACCESS_WRITE);
    const mode_t fileMode = full ? kFullFileMode : kFileMode;
    HeldEntry root(folder, name);
    if (!root.Valid())
    {
        return false;
    }
    const bool isFolder = S_ISDIR(root.Info().st_mode);
    bool ok = Repair(root, isFolder ? kFolderMode : fileMode, flags, user);
    if (isFolder)
    {
        const int descriptor = root.OpenFolder();
        TreeWalk walk{user, flags, fileMode, descriptor >= 0};
        if (descriptor >= 0)
        {
            WalkFolder(descriptor, kTreePermissionLevels - 1, &walk);
        }
        ok = ok && walk.ok;
    }
    return ok;
}

namespace
{
// The entry a path names, by its folder's descriptor and its name. In an elevated run
// the folder is reached without following a link, from the pinned base when the path
// lies under it, which is the only place where root-owned entries go to the user.
class PathEntry
{
public:
    explicit PathEntry(const char* given) : m_name(given), m_user(GetRepairUser())
    {
        const char* text = m_name.Text();
        if (text == nullptr)
        {
            return;
        }
        if (!m_user.elevated)
        {
            m_leaf = text;
            return;
        }
        std::size_t rest = 0;
        m_user.handOver = IsUnderPinnedBase(text, std::strlen(text), &rest);
        if (m_user.handOver && text[rest] == '\0')
        {
            m_folder = OpenPinnedBase(); // the base itself
            m_leaf = "";
            return;
        }
        m_folder = OpenParentWithoutLinks(text, &m_leaf);
        if (m_folder < 0)
        {
            m_leaf = nullptr;
        }
    }
    ~PathEntry()
    {
        if (m_folder >= 0)
        {
            close(m_folder);
        }
    }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;

    [[nodiscard]] bool Valid() const { return m_leaf != nullptr; }
    [[nodiscard]] int Folder() const { return m_folder; }
    [[nodiscard]] const char* Leaf() const { return m_leaf; }
    [[nodiscard]] const RepairUser& User() const { return m_user; }

private:
    EntryName m_name;
    RepairUser m_user;
    int m_folder = AT_FDCWD;
    const char* m_leaf = nullptr;
};
} // namespace

bool IsEntryUsable(const char* given, int flags)
{
    const PathEntry entry(given);
    return entry.Valid() && IsEntryUsableAt(entry.Folder(), entry.Leaf(), flags);
}

bool EnsureAccess(const char* given, mode_t mode, int flags)
{
    const PathEntry entry(given);
    return entry.Valid() && EnsureAccessAt(entry.Folder(), entry.Leaf(), mode, flags, entry.User());
}

bool SetTreePermissions(const char* given, bool full)
{
    const PathEntry entry(given);
    return entry.Valid() && SetTreePermissionsAt(entry.Folder(), entry.Leaf(), full, entry.User());
}

bool IsOwnedByUserOnly(const char* path)
{
    struct stat info;
    if (path == nullptr || lstat(path, &info) != 0)
    {
        return false;
    }
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace Halvorne::File
