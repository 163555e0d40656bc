#include "core/file/FolderWalk.h"

#include "core/file/PinnedBase.h"
#include "platform/Elevation.h"
#include "platform/MadeByRunMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Halvorne::File
{
namespace
{
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;

void CloseKeepingErrno(int descriptor)
{
    const int error = errno;
    (void)::close(descriptor);
    errno = error;
}

// Whether the folder open for reading holds nothing but "." and "..": the raw system
// call on a buffer of its own, as the rest of the walk is signal-safe.
bool IsEmptyFolder(int folder)
{
    alignas(8) char entries[1024];
    for (;;)
    {
        const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got == 0)
        {
            return true;
        }
        if (got < 0)
        {
            return false;
        }
        for (long at = 0; at < got;)
        {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            const char* entry = entries + at + 19;
            if (length == 0)
            {
                return false;
            }
            if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0)
            {
                return false;
            }
            at += length;
        }
    }
}

// Walks from folder (taken over) through the components; the last one's descriptor.
int Walk(int folder, const char* path, std::size_t length, FolderWalkMake make, uid_t handTo)
{
    std::size_t at = 0;
    while (folder >= 0 && at < length)
    {
        std::size_t end = at;
        while (end < length && path[end] != '/')
        {
            ++end;
        }
        const std::size_t size = end - at;
        const char* component = path + at;
        at = end + 1;
        if (size == 0 || (size == 1 && component[0] == '.'))
        {
            continue;
        }
        char name[NAME_MAX + 1];
        if (size > NAME_MAX || (size == 2 && component[0] == '.' && component[1] == '.'))
        {
            ::close(folder);
            errno = size > NAME_MAX ? ENAMETOOLONG : EINVAL;
            return -1;
        }
        std::memcpy(name, component, size);
        name[size] = '\0';
        int next = ::openat(folder, name, kFolderFlags);
        bool last = true;
        for (std::size_t rest = at; rest < length; ++rest)
        {
            if (path[rest] != '/')
            {
                last = false;
                break;
            }
        }
        if (next < 0 && errno == ENOENT &&
            (make == FOLDERWALK_MAKE_ALL || (make == FOLDERWALK_MAKE_LAST && last)))
        {
            // Made by another at the same time counts as made; what is there now is
            // opened (or refused) as any other component.
            if (MakeFolderAt(folder, name, handTo) || errno == EEXIST)
            {
                next = ::openat(folder, name, kFolderFlags);
            }
        }
        CloseKeepingErrno(folder);
        folder = next;
    }
    return folder;
}
} // namespace

bool MakeFolderAt(int parent, const char* name, uid_t handTo)
{
    if (::mkdirat(parent, name, kFolderMode) != 0)
    {
        return false;
    }
    if (handTo != kNoHandOver)
    {
        struct stat holder;
        const int made = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made >= 0)
        {
            // The folder just made (never a link put in its place: O_NOFOLLOW). The user
            // may rename another folder from the holder over the new one before it is
            // opened: only one of the process's and still empty is taken for it.
            struct stat own;
            if (::fstat(made, &own) == 0 && own.st_uid == ::geteuid() && IsEmptyFolder(made))
            {
                // Marked first, so that a run cut short before the hand-over leaves it for
                // the repair of the next; then handed over where its holder is the user's
                // already.
                (void)Platform::MarkMadeByRun(made, handTo);
                if (::fstat(parent, &holder) == 0 && holder.st_uid == handTo)
                {
                    (void)Platform::HandOverMadeEntry(made, handTo);
                }
            }
            CloseKeepingErrno(made);
        }
    }
    return true;
}

int OpenFolderBelow(int folder, const char* relative, std::size_t length, FolderWalkMake make, uid_t handTo)
{
    if (relative == nullptr || folder < 0)
    {
        errno = EINVAL;
        return -1;
    }
    const int start = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (start < 0)
    {
        return -1;
    }
    return Walk(start, relative, ::strnlen(relative, length), make, handTo);
}

int OpenFolderWithoutLinks(const char* path, std::size_t length, FolderWalkMake make, uid_t handTo)
{
    if (path == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    length = ::strnlen(path, length);
    std::size_t rest = 0;
    if (IsUnderPinnedBase(path, length, &rest))
    {
        return Walk(OpenPinnedBase(), path + rest, length - rest, make, handTo);
    }
    const bool absolute = length > 0 && path[0] == '/';
    return Walk(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC), path, length, make, handTo);
}

int OpenParentWithoutLinks(const char* path, const char** leaf, FolderWalkMake make, uid_t handTo)
{
    if (path == nullptr || leaf == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    *leaf = slash == nullptr ? path : slash + 1;
    if (**leaf == '\0' || std::strcmp(*leaf, ".") == 0 || std::strcmp(*leaf, "..") == 0)
    {
        errno = EINVAL;
        return -1;
    }
    if (slash == nullptr)
    {
        return OpenFolderWithoutLinks("", 0, make, handTo);
    }
    return OpenFolderWithoutLinks(path, slash == path ? 1 : static_cast<std::size_t>(slash - path), make, handTo);
}

bool IsFolderForElevatedFiles(int folder)
{
    uid_t invoking = kNoHandOver;
    const Platform::InvokingUserState state = Platform::ReadInvokingUser(&invoking, nullptr);
    if (state == Platform::INVOKINGUSER_NONE)
    {
        return true;
    }
    const int error = errno;
    struct stat info;
    const bool ours = ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
                      (info.st_uid == 0 || (state == Platform::INVOKINGUSER_KNOWN && info.st_uid == invoking));
    errno = ours ? error : EPERM;
    return ours;
}
} // namespace Halvorne::File
