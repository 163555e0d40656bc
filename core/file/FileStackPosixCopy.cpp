// FileStack_Posix: Copy. The data goes to a temporary file in the target's folder,
// which is renamed into place once it is complete, so a failed copy leaves an earlier
// target as it was.
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FileStackPosixDetail.h"
#include "core/text/String.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Halvorne::File::Posix
{
namespace
{
namespace Api = ::Halvorne::File;

constexpr u64 kCopyBlock = 0xA00000; // 10 MiB: large files are never held at once
constexpr int kTemporaryAttempts = 64;

std::atomic<u32> g_temporaryCounter{0};

void TargetError(int error, const char* target)
{
    SetSystemError(error);
    FailWithText(4, "Posix Open (%d) - %s", error, target);
}

// A new file beside the target, created exclusively.
File* CreateTemporary(const PosixPath& target, bool executable, PosixPath& temporary)
{
    const char* text = target.Text();
    u32 folder = target.Length();
    while (folder > 0 && text[folder - 1] != '/')
    {
        --folder;
    }
    const u32 mode = OPEN_WRITE | OPEN_CREATE_TRUNCATE | OPEN_EXCLUSIVE |
                     (executable ? static_cast<u32>(OPEN_EXECUTABLE) : 0u);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt)
    {
        char name[64];
        std::snprintf(name, sizeof name, ".copy-%x-%x-%x.tmp", static_cast<unsigned>(getpid()),
                      g_temporaryCounter.fetch_add(1, std::memory_order_relaxed),
                      static_cast<unsigned>(attempt));
        if (!temporary.Set(text, folder) || !temporary.Append(name))
        {
            TargetError(ENAMETOOLONG, target.Text());
            return nullptr;
        }
        File* file = nullptr;
        if (Api::Open(temporary.Text(), mode, &file))
        {
            return file;
        }
        if (static_cast<int>(Debug::GetAuxValue()) != EEXIST)
        {
            break;
        }
    }
    Fail(4);
    return nullptr;
}

bool HasExecuteBits(File* source)
{
    struct stat data;
    // Only a record of this layer has a descriptor of its own.
    return !source->layerData && ::fstat(source->descriptor, &data) == 0 && (data.st_mode & 0111) != 0;
}

bool CopyData(File* source, File* target, u64 size)
{
    auto* buffer =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(std::min(size, kCopyBlock))));
    if (!buffer)
    {
        SetSystemError(ENOMEM);
        Fail(8);
        return false;
    }
    bool copied = true;
    for (u64 offset = 0; offset < size;)
    {
        const u32 want = static_cast<u32>(std::min(size - offset, kCopyBlock));
        u32 count = want;
        if (!Api::ReadAt(source, buffer, offset, &count, 0))
        {
            copied = false;
            break;
        }
        if (count < want)
        {
            // The source is shorter than its recorded size (the read pushed the end of
            // file): the copy would be incomplete.
            Fail(7);
            copied = false;
            break;
        }
        u32 written = count;
        if (!Api::WriteAt(target, buffer, offset, &written, 0))
        {
            copied = false;
            break;
        }
        offset += count;
    }
    std::free(buffer);
    return copied;
}

bool Install(const PosixPath& temporary, const PosixPath& target, bool overwrite)
{
    if (overwrite)
    {
        if (::rename(temporary.Text(), target.Text()) == 0)
        {
            return true;
        }
    }
    else if (::renameat2(AT_FDCWD, temporary.Text(), AT_FDCWD, target.Text(), RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    else if (errno == EINVAL || errno == ENOSYS)
    {
        // No no-replace renames here: a hard link fails just as well on an existing name.
        if (::link(temporary.Text(), target.Text()) == 0)
        {
            (void)::unlink(temporary.Text());
            return true;
        }
    }
    TargetError(errno, target.Text());
    return false;
}
} // namespace

bool Copy(StackLayer**, StackRequest* request)
{
    if (!request->path || !request->newPath)
    {
        Fail(8);
        return false;
    }
    PosixPath target;
    if (!target.Set(request->newPath))
    {
        TargetError(errno, request->newPath);
        return false;
    }
    File* source = nullptr;
    if (!Api::Open(request->path, OPEN_EXISTING | OPEN_READ_ALT | OPEN_READ, &source))
    {
        Fail(2);
        return false;
    }
    struct stat existing;
    if (!request->overwrite && ::lstat(target.Text(), &existing) == 0)
    {
        (void)Api::Close(source);
        TargetError(EEXIST, request->newPath);
        return false;
    }
    PosixPath temporary;
    File* output = CreateTemporary(target, HasExecuteBits(source), temporary);
    if (!output)
    {
        (void)Api::Close(source);
        return false;
    }
    const FileInfo* info = Api::GetFileInfoPtr(source);
    const u64 size = info->size;
    bool copied = info != &kInvalidFileInfo;
    if (!copied)
    {
        Fail(8);
    }
    copied = copied && (size == 0 || CopyData(source, output, size));
    copied = copied && Api::Flush(output);
    (void)Api::Close(source);
    (void)Api::Close(output);
    if (!copied || !Install(temporary, target, request->overwrite != 0))
    {
        (void)Api::Delete(temporary.Text());
        return false;
    }
    return true;
}
} // namespace Halvorne::File::Posix
