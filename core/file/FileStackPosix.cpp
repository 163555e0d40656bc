// FileStack_Posix, the layer over the operating system: its table, the operations it
// refuses, and the helpers its handlers share. It handles every op itself and never
// forwards.
#include "core/file/FileStackPosixDetail.h"

#include "core/base/ErrorChain.h"
#include "core/text/String.h"
#include "core/time/Time.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace Halvorne::File
{
namespace Posix
{
namespace
{
// Sparse files are not supported here.
bool QuerySparseSupport(StackLayer**, StackRequest*)
{
    return false;
}

// Unlike the other refusals here, this one also records last error 4-byte slot 12's code, 9, so a
// caller can tell it from a plain false.
bool Unsupported12(StackLayer**, StackRequest*)
{
    Fail(9);
    return false;
}

bool SetSparse(StackLayer**, StackRequest*)
{
    return false;
}

// Answers false without setting an error code. Because the table entry is not null, the request
// ends here instead of falling through to the layer beneath.
bool ZeroRange(StackLayer**, StackRequest*)
{
    return false;
}

bool Shutdown(StackLayer**, StackRequest*)
{
    return true;
}

} // namespace

bool PosixPath::Set(const char* path)
{
    if (!path)
    {
        Truncate(0);
        errno = EINVAL;
        return false;
    }
    // The scan stops after kPathBytes bytes, so an overlong or unterminated path is rejected
    // without being read to its end.
    const std::size_t length = strnlen(path, kPathBytes);
    if (length >= kPathBytes)
    {
        Truncate(0);
        errno = ENAMETOOLONG;
        return false;
    }
    return Set(path, static_cast<u32>(length));
}

bool PosixPath::Set(const char* text, u32 length)
{
    // Equality is refused too, because the terminator needs one byte: the longest path that fits
    // has kPathBytes - 1 characters.
    if (length >= kPathBytes)
    {
        Truncate(0);
        errno = ENAMETOOLONG;
        return false;
    }
    for (u32 i = 0; i < length; ++i)
    {
        m_text[i] = text[i] == '\\' ? '/' : text[i];
    }
    m_text[length] = '\0';
    m_length = length;
    return true;
}

// Adds no separator of its own. On failure the text already held stays as it was, whereas a
// failing Set empties it.
bool PosixPath::Append(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (m_length + length >= kPathBytes)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        m_text[m_length + i] = text[i] == '\\' ? '/' : text[i];
    }
    m_length += static_cast<u32>(length);
    m_text[m_length] = '\0';
    return true;
}

// Pass a length no greater than the current one: only the buffer size is checked, and a larger
// value would expose bytes left behind the old terminator. A length that does not fit is ignored.
void PosixPath::Truncate(u32 length)
{
    if (length < kPathBytes)
    {
        m_length = length;
        m_text[length] = '\0';
    }
}

void SetSystemError(int error)
{
    Debug::SetAuxValue(static_cast<word>(error));
}

void Fail(int code)
{
    Debug::SetLastError(code);
}

// Unlike Fail, this also pushes the formatted text onto the error chain, under the same code.
void FailWithText(int code, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    String::VFormat(text, sizeof text, format, args);
    va_end(args);
    Debug::SetLastError(code);
    Debug::PushError(code, text, Debug::FACILITY_FILE);
}

u64 ModificationTime(const struct stat& data)
{
    // Only whole seconds are used, so two writes within the same second give equal times.
    return Time::FromUnixTime(static_cast<i64>(data.st_mtim.tv_sec));
}

void FillPathInfo(FileInfo* info, const struct stat& data)
{
    const bool directory = S_ISDIR(data.st_mode);
    info->name = nullptr;
    info->size = static_cast<u64>(data.st_size);
    // Taken from the file's length, not from its allocated blocks, so a file with holes reports
    // its full length here.
    info->storedSize = info->size;
    info->firstTime = ModificationTime(data);
    info->modificationTime = info->firstTime;
    // Everything that is not a directory counts as a file; a pipe gets kKindFile with isRegular 0.
    info->kind = directory ? kKindDirectory : kKindFile;
    // Overwrites the whole set, so a read-only bit has to be added after this call.
    info->attributes = directory ? kAttributeDirectory : kAttributeFile;
    info->isRegular = S_ISREG(data.st_mode) ? 1 : 0;
}

// Refreshes sizes, times and kind only; name, attributes and isRegular keep their earlier values.
void FillFileInfo(File* file, const struct stat& data)
{
    FileInfo& info = file->info;
    // A layer above that keeps its own sizes says so in the first word of its data.
    const bool layerOwnsSizes = file->layerData && *static_cast<const word*>(file->layerData) != 0;
    if (!layerOwnsSizes)
    {
        info.size = static_cast<u64>(data.st_size);
        info.storedSize = info.size;
    }
    info.firstTime = ModificationTime(data);
    info.modificationTime = info.firstTime;
    info.kind = S_ISDIR(data.st_mode) ? kKindDirectory : kKindFile;
    file->infoValid = 1;
}

} // namespace Posix

// Entries are found by position, op / 4: Open is 72, so it must stay at index 18. All handlers
// share one type, so the compiler would accept a swapped pair.
constinit const StackHandlerTable FileStack_Posix = {{
    Posix::QuerySparseSupport,  // 0
    Posix::SetWorkingDirectory, // 4
    Posix::Close,               // 8
    Posix::Unsupported12,       // 12
    Posix::GetWorkingDirectory, // 16
    Posix::ProcessDirFast,      // 20
    Posix::GetPathKind,         // 24
    Posix::Flush,               // 28
    Posix::GetFileInfo,         // 32
    Posix::GetFreeSpace,        // 36
    Posix::GetPosition,         // 40
    Posix::GetRootLength,       // 44
    Posix::IsAbsolutePath,      // 48
    Posix::IsReadOnly,          // 52
    Posix::MakeAbsolutePath,    // 56
    Posix::CreateDirectory,     // 60
    Posix::Move,                // 64
    Posix::Copy,                // 68
    Posix::Open,                // 72
    Posix::Read,                // 76
    Posix::ReadAt,              // 80
    Posix::RemoveDirectory,     // 84
    Posix::SetCacheMode,        // 88
    Posix::SetEndOfFile,        // 92
    Posix::SetFileInfo,         // 96
    Posix::SetPosition,         // 100
    Posix::SetSparse,           // 104
    Posix::ZeroRange,           // 108
    Posix::Delete,              // 112
    Posix::Write,               // 116
    Posix::WriteAt,             // 120
    Posix::Shutdown,            // 124
}};
} // namespace Halvorne::File
