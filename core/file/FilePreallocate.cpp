// Disk-space reservation: the fast method asks the file system for the blocks (root
// only), the slow one writes zero blocks up to the wanted size.
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"
#include "core/text/String.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace Halvorne::File
{
namespace
{
constexpr u32 kSmallestBlock = 1'000'000;
constexpr u32 kLargestBlock = 100'000'000;

void Report(int code, const char* format, const char* path)
{
    char text[1024];
    String::FormatFixed(text, format, path ? path : "");
    Debug::SetLastError(code);
    Debug::PushError(code, text, Debug::FACILITY_FILE);
}

void ReportSystem(const char* format, const char* path)
{
    const int error = errno;
    Debug::SetAuxValue(static_cast<word>(error));
    Report(error + 100, format, path);
}

bool IsRoot()
{
    return geteuid() == 0;
}

// Linux cannot ask for contiguous blocks. A failing fallocate is not all or nothing
// (ext4 keeps the blocks it took), so a request that cannot fit is refused before it
// starts, and what a failed one took is given back. Fails with errno set.
bool Reserve(int descriptor, off_t size)
{
    struct stat before;
    if (::fstat(descriptor, &before) != 0)
    {
        return false;
    }
    const u64 allocated = static_cast<u64>(before.st_blocks) * 512u;
    const u64 wanted = static_cast<u64>(size);
    struct statvfs room;
    if (wanted > allocated && ::fstatvfs(descriptor, &room) == 0 && room.f_frsize > 0)
    {
        const u64 unit = room.f_frsize;
        const u64 available = static_cast<u64>(room.f_bavail);
        const u64 needed = (wanted - allocated + unit - 1) / unit;
        if (needed > available)
        {
            errno = ENOSPC;
            return false;
        }
    }
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
    {
        return true;
    }
    const int error = errno;
    // Blocks past the old end go with a truncate to the old length; holes inside it
    // that the request filled are punched out again, which loses no data because they
    // were holes. Inside the old length only holes can have been filled.
    (void)::ftruncate(descriptor, before.st_size);
    off_t hole = ::lseek(descriptor, 0, SEEK_HOLE);
    while (hole >= 0 && hole < before.st_size)
    {
        off_t data = ::lseek(descriptor, hole, SEEK_DATA);
        if (data < 0 || data > before.st_size)
        {
            data = before.st_size;
        }
        (void)::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole, data - hole);
        hole = data < before.st_size ? ::lseek(descriptor, data, SEEK_HOLE) : -1;
    }
    errno = error;
    return false;
}
} // namespace

bool Preallocate(const char* path, u32 flags, PreallocateParams* params)
{
    bool result = false;
    if (flags & OPEN_PREALLOCATE_FAST)
    {
        result = PreallocateFast(path, flags, params);
    }
    if ((flags & OPEN_PREALLOCATE_SLOW) && !result)
    {
        result = PreallocateSlowByPath(path, flags, params);
    }
    return result;
}

bool PreallocateFast(const char* path, u32 mode, PreallocateParams* params)
{
    // Decided before the open, so a refused reservation leaves the file untouched.
    if (!IsRoot())
    {
        return false;
    }
    File* file = nullptr;
    if (!Open(path, mode, &file))
    {
        Report(4, "PreallocateFast/Posix - open - %s", path);
        return false;
    }
    const bool reserved = PreallocateFastOnHandle(file, params);
    (void)Close(file);
    return reserved;
}

bool PreallocateFastOnHandle(File* file, PreallocateParams* params)
{
    if (!IsRoot())
    {
        return false;
    }
    // Only a record of the POSIX layer has a descriptor of its own.
    if (!file || !params || file->layerData)
    {
        Debug::SetLastError(8);
        return false;
    }
    if (params->size > static_cast<u64>(INT64_MAX))
    {
        errno = EFBIG;
        ReportSystem("PreallocateFast/Posix - preallocate - %s", file->path);
        return false;
    }
    const off_t size = static_cast<off_t>(params->size);
    if (size > 0 && !Reserve(file->descriptor, size))
    {
        ReportSystem("PreallocateFast/Posix - preallocate - %s", file->path);
        return false;
    }
    file->infoValid = 0;
    // The size without writing: the blocks just reserved become the file's.
    if (size > 0 && ::fallocate(file->descriptor, 0, 0, size) != 0)
    {
        ReportSystem("PreallocateFast/Posix - setsize - %s", file->path);
        return false;
    }
    if (::ftruncate(file->descriptor, size) != 0)
    {
        ReportSystem("PreallocateFast/Posix - truncate - %s", file->path);
        return false;
    }
    params->status = kPreallocateReserved;
    return true;
}

bool PreallocateSlow(File* file, PreallocateParams* params)
{
    if (!file || !params)
    {
        Debug::SetLastError(8);
        return false;
    }
    const u32 block = std::clamp(params->blockSize, kSmallestBlock, kLargestBlock);
    const FileInfo* info = GetFileInfoPtr(file);
    if (info == &kInvalidFileInfo)
    {
        // Without the current size nothing can be decided.
        Report(9, "PreallocateSlow - filesize - %s", file->path);
        return false;
    }
    const u64 current = info->size;
    if (params->size <= current)
    {
        if (params->size < current && !SetEndOfFile(file, params->size, 0))
        {
            return false;
        }
        params->status = kPreallocateHasSize;
        return true;
    }
    void* zeros = std::calloc(1, block);
    if (!zeros)
    {
        Debug::SetAuxValue(ENOMEM);
        Report(9, "PreallocateSlow - filewrite - %s", file->path);
        return false;
    }
    bool done = true;
    for (u64 offset = current; offset < params->size;)
    {
        u32 count = static_cast<u32>(std::min<u64>(block, params->size - offset));
        if (!WriteAt(file, zeros, offset, &count, 0))
        {
            Report(9, "PreallocateSlow - filewrite - %s", file->path);
            done = false;
            break;
        }
        offset += count;
        if (params->progress && !params->progress(offset, params->user))
        {
            params->status = kPreallocateCanceled;
            Report(9, "PreallocateSlow - canceled - %s", file->path);
            done = false;
            break;
        }
    }
    std::free(zeros);
    if (done)
    {
        params->status = kPreallocateHasSize;
    }
    return done;
}

bool PreallocateSlowByPath(const char* path, u32 mode, PreallocateParams* params)
{
    Detail::HeldStack below(Detail::HeldStack::HELD_BELOW_STREAMING);
    StackRequest open{};
    open.op = STACK_OP_OPEN;
    open.path = path;
    open.mode = mode;
    if (!Detail::DispatchHeld(below.Holder(), &open))
    {
        return false;
    }
    const bool done = PreallocateSlow(open.file, params);
    StackRequest close{};
    close.op = STACK_OP_CLOSE;
    close.file = open.file;
    (void)Detail::DispatchHeld(below.Holder(), &close);
    return done;
}
} // namespace Halvorne::File
