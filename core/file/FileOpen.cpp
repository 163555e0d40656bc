// The file functions that open, reopen and close files, and whole-file reading.
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"
#include "core/text/String.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Halvorne::File
{
namespace
{
// A reopen never wipes, creates or removes the file it had open.
constexpr u32 kReopenDropped = OPEN_TRUNCATE | OPEN_CREATE_TRUNCATE | OPEN_EXCLUSIVE | OPEN_DELETE_ON_OPEN;
} // namespace

bool Open(const char* path, u32 mode, File** out)
{
    StackRequest request{};
    request.op = STACK_OP_OPEN;
    request.path = path;
    request.mode = mode;
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    if (out)
    {
        *out = request.file;
    }
    return true;
}

bool Close(File* file)
{
    StackRequest request{};
    request.op = STACK_OP_CLOSE;
    request.file = file;
    return Detail::DispatchGlobal(&request);
}

bool Reopen(File** file)
{
    if (!file || !*file || !(*file)->path)
    {
        Debug::SetLastError(8);
        return false;
    }
    // The path is copied because the close comes before the open, and the record's own path must
    // not be read once the record is closed.
    char path[PATH_MAX];
    // A result other than the full length is taken as a path too long for the buffer. The check
    // comes before the close, so this failure leaves the file open and *file unchanged.
    if (String::Copy(path, (*file)->path, sizeof path) != std::strlen((*file)->path))
    {
        Debug::SetAuxValue(ENAMETOOLONG);
        Debug::SetLastError(8);
        return false;
    }
    // A file opened with OPEN_CREATE_TRUNCATE, for example, comes back without that flag and with
    // OPEN_EXISTING, while mode bits outside the dropped set are kept.
    const u32 mode = ((*file)->mode & ~kReopenDropped) | OPEN_EXISTING;
    (void)Close(*file);
    *file = nullptr;
    // The caller's pointer is already null at this point, so a failed open leaves it no way to
    // reach the closed record.
    File* reopened = nullptr;
    if (!Open(path, mode, &reopened))
    {
        return false;
    }
    *file = reopened;
    return true;
}

bool ReadWholeFile(File* file, char** out, u32* length)
{
    if (!out)
    {
        Debug::SetLastError(8);
        return false;
    }
    *out = nullptr;
    const FileInfo* info = GetFileInfoPtr(file);
    if (info == &kInvalidFileInfo)
    {
        return false;
    }
    // An empty file counts as a failure with *out left null, not as an empty string.
    if (info->size == 0)
    {
        Debug::SetLastError(8);
        return false;
    }
    if (info->size > UINT32_MAX)
    {
        char text[1024];
        String::FormatFixed(text, "ReadWholeFile - File too large - %s", file->path ? file->path : "");
        Debug::SetAuxValue(EFBIG);
        Debug::SetLastError(8);
        Debug::PushError(8, text, Debug::FACILITY_FILE);
        return false;
    }
    const u32 size = static_cast<u32>(info->size);
    // The sum is made in size_t, so with a 64-bit size_t the largest accepted size, 4294967295,
    // gives 4294967296 and does not wrap to 0.
    auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (!buffer)
    {
        Debug::SetAuxValue(ENOMEM);
        Debug::SetLastError(8);
        return false;
    }
    u32 count = size;
    // A short read is a failure too, for instance when the file shrank after its size was taken.
    if (!ReadAt(file, buffer, 0, &count, 0) || count != size)
    {
        std::free(buffer);
        return false;
    }
    // The terminator is not counted in the length; the caller owns the buffer and releases it with
    // free.
    buffer[size] = '\0';
    *out = buffer;
    if (length)
    {
        *length = size;
    }
    return true;
}
} // namespace Halvorne::File
