// FileStack_Posix: Copy. A new target is made under a temporary name in its folder and
// renamed into place once complete, so nobody sees it half written. Copying onto an
// existing file writes into that file, which keeps what makes it that file (its mode,
// owner and hard links); the data is staged in a temporary file first, so a source
// that fails to read leaves the target as it was, and a failure while the target
// itself is written removes it rather than leave it half done.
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

// A new file beside the target, created exclusively (extra: more open mode bits).
File* CreateTemporary(const PosixPath& target, bool executable, PosixPath& temporary, u32 extra = 0)
{
    const char* text = target.Text();
    u32 folder = target.Length();
    while (folder > 0 && text[folder - 1] != '/')
    {
        --folder;
    }
    const u32 mode = OPEN_WRITE | OPEN_CREATE_TRUNCATE | OPEN_EXCLUSIVE | extra |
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

// Puts the complete temporary file in the target's place, never onto an existing name.
bool Install(const PosixPath& temporary, const PosixPath& target)
{
    if (::renameat2(AT_FDCWD, temporary.Text(), AT_FDCWD, target.Text(), RENAME_NOREPLACE) == 0)
    {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS)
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

// Writes size bytes of data into the target from its start and ends it there; the
// target is removed when that fails.
bool WriteInto(File* data, const char* target, bool executable, u64 size)
{
    File* output = nullptr;
    // Without truncating first: a target that is the source itself stays readable.
    const u32 mode = OPEN_WRITE | (executable ? static_cast<u32>(OPEN_EXECUTABLE) : 0u);
    if (!Api::Open(target, mode, &output))
    {
        Fail(4); // the open told why
        return false;
    }
    const bool written = (size == 0 || CopyData(data, output, size)) && Api::SetEndOfFile(output, size, 0) &&
                         Api::Flush(output);
    (void)Api::Close(output);
    if (!written)
    {
        (void)Api::Delete(target);
    }
    return written;
}

bool CopyOver(File* source, const PosixPath& target, u64 size)
{
    const bool executable = HasExecuteBits(source);
    PosixPath temporary;
    // Removed as it opens: the staged copy leaves no name behind, whatever happens.
    File* staged = CreateTemporary(target, false, temporary, OPEN_READ | OPEN_DELETE_ON_OPEN);
    if (!staged)
    {
        // A folder that takes no new name: the target is written straight from the source.
        return WriteInto(source, target.Text(), executable, size);
    }
    const bool copied =
        (size == 0 || CopyData(source, staged, size)) && WriteInto(staged, target.Text(), executable, size);
    (void)Api::Close(staged);
    return copied;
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
    const FileInfo* info = Api::GetFileInfoPtr(source);
    if (info == &kInvalidFileInfo)
    {
        (void)Api::Close(source);
        Fail(8);
        return false;
    }
    const u64 size = info->size;
    if (request->overwrite)
    {
        const bool copied = CopyOver(source, target, size);
        (void)Api::Close(source);
        return copied;
    }
    struct stat existing;
    if (::lstat(target.Text(), &existing) == 0)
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
    bool copied = (size == 0 || CopyData(source, output, size)) && Api::Flush(output);
    (void)Api::Close(source);
    (void)Api::Close(output);
    if (!copied || !Install(temporary, target))
    {
        (void)Api::Delete(temporary.Text());
        return false;
    }
    return true;
}
} // namespace Halvorne::File::Posix
