// FileStack_Posix: removing and moving names.
#include "core/base/ErrorChain.h"
#include "core/file/FileStackHold.h"
#include "core/file/FileStackPosixDetail.h"
#include "core/file/FolderWalk.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace Halvorne::File::Posix
{
bool Delete(StackLayer**, StackRequest* request)
{
    if (!request->path)
    {
        Fail(8);
        return false;
    }
    if (bool deleted = false; DeleteTreeEntry(request, &deleted))
    {
        return deleted;
    }
    PosixPath path;
    if (!path.Set(request->path))
    {
        SetSystemError(errno);
        return false;
    }
    if (!Platform::IsElevatedRun())
    {
        return ::unlink(path.Text()) == 0;
    }
    // As root the name is removed from the folder reached through no link.
    const char* leaf = nullptr;
    const int folder = OpenParentWithoutLinks(path.Text(), &leaf);
    if (folder < 0)
    {
        return false;
    }
    const bool removed = ::unlinkat(folder, leaf, 0) == 0;
    const int error = errno;
    (void)::close(folder);
    errno = error;
    return removed;
}

bool Move(StackLayer**, StackRequest* request)
{
    PosixPath from;
    PosixPath to;
    if (!request->path || !request->newPath || !from.Set(request->path) || !to.Set(request->newPath))
    {
        SetSystemError(errno);
        Fail(8);
        return false;
    }
    if (request->overwrite)
    {
        // Replace: the name is swapped in one step (a link at the target is replaced
        // as a link, never followed); only within one volume.
        if (::rename(from.Text(), to.Text()) == 0)
        {
            return true;
        }
        SetSystemError(errno);
        FailWithText(8, "Posix Replace (%d) - %s", errno, request->newPath);
        return false;
    }
    // Never onto an existing name, decided by the rename itself so nothing can slip
    // in between a check and the rename.
    if (::renameat2(AT_FDCWD, from.Text(), AT_FDCWD, to.Text(), RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS)
    {
        // A file system without no-replace renames: check, then rename.
        struct stat data;
        if (::lstat(to.Text(), &data) == 0)
        {
            error = EEXIST;
        }
        else if (::rename(from.Text(), to.Text()) == 0)
        {
            return true;
        }
        else
        {
            error = errno;
        }
    }
    if (error == EXDEV)
    {
        // Another volume: copy, then remove the source. The rename across volumes fails
        // before it looks at the target, so an existing name is refused here; the copy
        // itself never replaces one either.
        struct stat data;
        if (::lstat(to.Text(), &data) == 0)
        {
            SetSystemError(EEXIST);
            Fail(8);
            return false;
        }
        StackRequest copy{};
        copy.op = STACK_OP_COPY;
        copy.path = request->path;
        copy.newPath = request->newPath;
        copy.overwrite = 0;
        if (!Detail::DispatchGlobal(&copy))
        {
            if (static_cast<int>(Debug::GetAuxValue()) == EEXIST)
            {
                Fail(8); // the name appeared meanwhile
            }
            return false;
        }
        StackRequest remove{};
        remove.op = STACK_OP_DELETE;
        remove.path = request->path;
        (void)Detail::DispatchGlobal(&remove);
        return true;
    }
    SetSystemError(error);
    Fail(8);
    return false;
}
} // namespace Halvorne::File::Posix
