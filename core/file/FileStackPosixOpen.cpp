// FileStack_Posix: Open and Close, and the open-file record.
#include "core/file/FileStackPosixDetail.h"

#include "core/file/FolderWalk.h"
#include "platform/RegularOpen.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Halvorne::File
{
namespace
{
constinit std::atomic<bool> g_lockOnOpen{false};
} // namespace

bool SetLockOnOpen(bool on)
{
    return g_lockOnOpen.exchange(on);
}

bool IsLockOnOpen()
{
    return g_lockOnOpen.load();
}
} // namespace Halvorne::File

namespace Halvorne::File::Posix
{
namespace
{
constexpr mode_t kFileMode = 0644;
constexpr mode_t kExecutableMode = 0755;

// The open takes the file's lock: asked for, or the process-wide switch is on for a
// writing open.
bool Locks(u32 mode)
{
    return (mode & OPEN_LOCK) || (IsLockOnOpen() && (mode & OPEN_WRITE) && !(mode & OPEN_READ_ALT));
}

int OpenFlags(u32 mode)
{
    const bool reads = (mode & (OPEN_READ | OPEN_READ_ALT)) != 0;
    const bool writes = (mode & (OPEN_WRITE | OPEN_WRITE_ALT)) != 0;
    int flags = O_CLOEXEC | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
    if (!(mode & OPEN_EXISTING))
    {
        flags |= O_CREAT;
    }
    if (mode & OPEN_TRUNCATE)
    {
        flags |= O_TRUNC;
    }
    if (mode & OPEN_CREATE_TRUNCATE)
    {
        flags |= O_CREAT | O_TRUNC;
    }
    if (mode & OPEN_EXCLUSIVE)
    {
        flags |= O_EXCL;
    }
    if (mode & OPEN_NO_FOLLOW)
    {
        flags |= O_NOFOLLOW;
    }
    return flags;
}

void CloseDescriptor(int descriptor)
{
    // Linux frees the descriptor even when close reports EINTR: never retry.
    (void)::close(descriptor);
}

// An elevated run writes through no link: neither at the file nor at any folder on the
// way, which the invoking user may own and swap, nor into a file with another name or of
// another user's. It reads by path, as ordinary runs do, but opens nothing but a regular
// file, through no link at its name (platform/RegularOpen.h).
int OpenDescriptor(const char* path, int flags, mode_t permissions)
{
    if (!Platform::IsElevatedRun())
    {
        return RetryInterrupted([&] { return ::open(path, flags, permissions); });
    }
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) == 0)
    {
        return RetryInterrupted([&] { return Platform::OpenRegularFileAt(AT_FDCWD, path, flags); });
    }
    const char* leaf = nullptr;
    const int folder = OpenParentWithoutLinks(path, &leaf);
    if (folder < 0)
    {
        return -1;
    }
    const int descriptor =
        RetryInterrupted([&] { return Platform::OpenFileForElevatedWritesAt(folder, leaf, flags, permissions); });
    const int error = errno;
    CloseDescriptor(folder);
    errno = error;
    return descriptor;
}

// One zero-filled block: the record, then the path.
File* MakeRecord(const PosixPath& path, u32 mode)
{
    void* block = std::calloc(1, sizeof(File) + path.Length() + 1);
    if (!block)
    {
        return nullptr;
    }
    auto* file = static_cast<File*>(block);
    file->path = reinterpret_cast<char*>(file + 1);
    std::memcpy(file->path, path.Text(), path.Length() + 1);
    file->mode = mode;
    file->info.name = file->path;
    return file;
}
} // namespace

bool Open(StackLayer**, StackRequest* request)
{
    const u32 mode = request->mode;
    const bool locks = Locks(mode);
    if (!request->path)
    {
        Fail(8);
        return false;
    }
    if ((mode & OPEN_ACCESS_MASK) == 0)
    {
        FailWithText(8, "Posix Open - Bad file mode - %s", request->path);
        return false;
    }
    PosixPath path;
    int flags = OpenFlags(mode);
    // A lock file is truncated only once its lock is held, never under another holder.
    const bool truncateAfterLock = locks && (flags & O_TRUNC);
    if (truncateAfterLock)
    {
        flags &= ~O_TRUNC;
    }
    const mode_t permissions = (mode & OPEN_EXECUTABLE) ? kExecutableMode : kFileMode;
    // Opened without blocking, so a pipe's name (which would wait for its other end)
    // fails below like a folder; a file gets its blocking mode back once it is known.
    flags |= O_NONBLOCK;
    const int descriptor = path.Set(request->path) ? OpenDescriptor(path.Text(), flags, permissions) : -1;
    if (descriptor < 0)
    {
        const int error = errno;
        SetSystemError(error);
        FailWithText(4, "Posix Open (%d) - %s", error, request->path);
        return false;
    }
    if (locks)
    {
        if (RetryInterrupted([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) != 0 ||
            (truncateAfterLock && RetryInterrupted([&] { return ::ftruncate(descriptor, 0); }) != 0))
        {
            SetSystemError(errno);
            FailWithText(4, "Posix Open");
            CloseDescriptor(descriptor);
            return false;
        }
        // The holder before us may have deleted the name while we waited for the lock:
        // a lock on a file no longer at the path guards nothing, so it counts as held.
        struct stat atPath;
        struct stat locked;
        if (::stat(path.Text(), &atPath) != 0 || ::fstat(descriptor, &locked) != 0 ||
            atPath.st_dev != locked.st_dev || atPath.st_ino != locked.st_ino)
        {
            SetSystemError(EWOULDBLOCK);
            FailWithText(4, "Posix Open");
            CloseDescriptor(descriptor);
            return false;
        }
    }
    if (mode & OPEN_AT_END)
    {
        (void)::lseek(descriptor, 0, SEEK_END);
    }
    struct stat data;
    int error = 0;
    if (::fstat(descriptor, &data) != 0)
    {
        error = errno;
    }
    else if (S_ISDIR(data.st_mode))
    {
        error = EISDIR;
    }
    else if (S_ISFIFO(data.st_mode) || S_ISSOCK(data.st_mode))
    {
        error = ENXIO;
    }
    else if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        SetSystemError(error);
        FailWithText(2, "Posix Read (%d) - File not found - %s", error, request->path);
        CloseDescriptor(descriptor);
        return false;
    }
    if (mode & OPEN_NO_CACHE)
    {
        (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    }
    if (mode & OPEN_DELETE_ON_OPEN)
    {
        (void)::unlink(path.Text());
    }
    File* file = request->file;
    if (!file)
    {
        file = MakeRecord(path, mode);
        if (!file)
        {
            SetSystemError(ENOMEM);
            FailWithText(4, "Posix Open (%d) - %s", ENOMEM, request->path);
            CloseDescriptor(descriptor);
            return false;
        }
    }
    file->descriptor = descriptor;
    FillFileInfo(file, data);
    request->file = file;
    return true;
}

bool Close(StackLayer**, StackRequest* request)
{
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    CloseDescriptor(file->descriptor);
    std::free(file);
    request->file = nullptr;
    return true;
}
} // namespace Halvorne::File::Posix
