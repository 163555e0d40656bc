// FileStack_Posix: path kinds, file information and its changes, free space and the
// read-only probe.
#include "core/file/FileStackHold.h"
#include "core/file/FileStackPosixDetail.h"
#include "core/time/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Halvorne::File::Posix
{
namespace
{
constexpr mode_t kAllWrite = S_IWUSR | S_IWGRP | S_IWOTH;

FileInfo* InfoOf(StackRequest* request)
{
    if (!request->info)
    {
        request->info = &request->infoData;
    }
    return request->info;
}

bool SetModificationTime(StackRequest* request)
{
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    const u64 time = InfoOf(request)->modificationTime;
    // time_t is 64 bits here: every time value fits without clamping.
    const timespec times[2] = {{static_cast<time_t>(Time::ToUnixTime(time)), 0},
                               {static_cast<time_t>(Time::ToUnixTime(time)), 0}};
    if (::futimens(file->descriptor, times) != 0)
    {
        Fail(8);
        return false;
    }
    file->info.modificationTime = time;
    request->mask &= ~kInfoMaskModificationTime;
    return true;
}

bool SetReadOnly(StackRequest* request)
{
    PosixPath path;
    struct stat data;
    const bool noFollow = (request->mode & kModeNoFollow) != 0;
    if (!path.Set(request->path) ||
        (noFollow ? ::lstat(path.Text(), &data) : ::stat(path.Text(), &data)) != 0)
    {
        return false;
    }
    if (noFollow && S_ISLNK(data.st_mode))
    {
        // A link has no mode of its own, and its target is not this entry.
        request->mask &= ~kInfoMaskReadOnly;
        return true;
    }
    const mode_t permissions = data.st_mode & 07777;
    // Clearing read-only gives the owner write access; the others keep what they had.
    const mode_t wanted =
        (InfoOf(request)->attributes & kAttributeReadOnly) ? permissions & ~kAllWrite : permissions | S_IWUSR;
    if (::fchmodat(AT_FDCWD, path.Text(), wanted, noFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0)
    {
        Fail(8);
        return false;
    }
    request->mask &= ~kInfoMaskReadOnly;
    return true;
}
} // namespace

bool GetPathKind(StackLayer**, StackRequest* request)
{
    FileInfo* info = InfoOf(request);
    PosixPath path;
    struct stat data;
    const bool noFollow = (request->mode & kModeNoFollow) != 0;
    const bool named = path.Set(request->path);
    if (named && noFollow)
    {
        // The name itself: a trailing separator would make the system follow a link.
        u32 length = path.Length();
        while (length > 1 && path.Text()[length - 1] == '/')
        {
            --length;
        }
        path.Truncate(length);
    }
    if (!named || (noFollow ? ::lstat(path.Text(), &data) : ::stat(path.Text(), &data)) != 0)
    {
        info->kind = kKindNothing;
        return true;
    }
    info->kind = S_ISDIR(data.st_mode) ? kKindDirectory : kKindFile;
    return true;
}

bool GetFileInfo(StackLayer**, StackRequest* request)
{
    if (request->path)
    {
        FileInfo* info = InfoOf(request);
        PosixPath path;
        struct stat data;
        if (!path.Set(request->path) || ::stat(path.Text(), &data) != 0)
        {
            SetSystemError(errno);
            info->kind = kKindNothing;
            Fail(8);
            return false;
        }
        FillPathInfo(info, data);
        return true;
    }
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    if (!file->infoValid || (file->mode & OPEN_WRITE_ALT))
    {
        struct stat data;
        if (::fstat(file->descriptor, &data) == 0)
        {
            FillFileInfo(file, data);
        }
        else
        {
            SetSystemError(errno);
            file->info.kind = kKindNothing;
            file->infoValid = 0;
        }
    }
    if (!file->info.name)
    {
        file->info.name = file->path;
    }
    request->info = &file->info;
    return file->infoValid != 0;
}

bool SetFileInfo(StackLayer**, StackRequest* request)
{
    if (request->mask & kInfoMaskModificationTime)
    {
        if (!SetModificationTime(request))
        {
            return false;
        }
    }
    if (request->mask & kInfoMaskReadOnly)
    {
        // Without a path there is nothing to examine: a failure that records nothing,
        // as when the path cannot be examined.
        if (!request->path || !SetReadOnly(request))
        {
            return false;
        }
    }
    return request->mask == 0;
}

bool GetFreeSpace(StackLayer**, StackRequest* request)
{
    PosixPath path;
    if (!request->path || !*request->path || !path.Set(request->path))
    {
        Fail(8);
        return false;
    }
    // A path that does not exist yet answers for its nearest existing parent.
    struct statvfs data;
    while (::statvfs(path.Text(), &data) != 0)
    {
        u32 cut = path.Length();
        while (cut > 0 && path.Text()[cut - 1] == '/')
        {
            --cut; // trailing separators
        }
        while (cut > 0 && path.Text()[cut - 1] != '/')
        {
            --cut;
        }
        if (cut == 0)
        {
            Fail(8);
            return false;
        }
        // Keep the root separator, drop any other separator before the component.
        path.Truncate(cut == 1 ? 1 : cut - 1);
    }
    request->offset = static_cast<u64>(data.f_bavail) * static_cast<u64>(data.f_frsize);
    return true;
}

bool IsReadOnly(StackLayer**, StackRequest* request)
{
    StackRequest kind{};
    kind.op = STACK_OP_GET_PATH_KIND;
    kind.path = request->path;
    kind.info = &kind.infoData;
    // A pipe or socket counts as a file, but is no file to write: it fails as a folder does
    // (opening a pipe's name would wait for its other end).
    PosixPath path;
    struct stat data;
    if (!request->path || !Detail::DispatchGlobal(&kind) || kind.infoData.kind != kKindFile ||
        (path.Set(request->path) && ::stat(path.Text(), &data) == 0 &&
         (S_ISFIFO(data.st_mode) || S_ISSOCK(data.st_mode))))
    {
        Fail(8);
        return false;
    }
    // A file is read-only for us when it cannot be opened for writing on disk.
    Detail::HeldStack below(Detail::HeldStack::HELD_BELOW_STREAMING);
    StackRequest open{};
    open.op = STACK_OP_OPEN;
    open.path = request->path;
    open.mode = OPEN_EXISTING | OPEN_WRITE_ALT | OPEN_WRITE;
    if (!Detail::DispatchHeld(below.Holder(), &open))
    {
        return true;
    }
    StackRequest close{};
    close.op = STACK_OP_CLOSE;
    close.file = open.file;
    (void)Detail::DispatchHeld(below.Holder(), &close);
    Fail(8);
    return false;
}
} // namespace Halvorne::File::Posix
