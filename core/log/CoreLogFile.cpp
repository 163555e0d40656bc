// The core's log files, opened through the log library's safe open.
#include "core/log/CoreLogFile.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FolderWalk.h"
#include "core/log/LogFileStream.h"
#include "core/text/String.h"
#include "platform/Elevation.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Log
{
namespace
{
constexpr u32 kFolderPathBytes = 1024;

// The existing file, or (when create) a new one; never a link. Two rounds: the file
// may vanish or appear between the attempts.
int OpenOrCreate(int folder, const char* name, int flags, bool create, bool* existed)
{
    for (int round = 0; round < 2; ++round)
    {
        int fd = wynd::log::OpenLogFileAt(folder, name, flags);
        if (fd >= 0)
        {
            *existed = true;
            return fd;
        }
        if (errno != ENOENT || !create)
        {
            return -1;
        }
        // O_EXCL refuses any name already there, a dangling link included.
        fd = wynd::log::OpenLogFileAt(folder, name, flags | O_CREAT | O_EXCL);
        if (fd >= 0)
        {
            *existed = false;
            return fd;
        }
        if (errno != EEXIST)
        {
            return -1;
        }
    }
    return -1;
}

// The folder named by the first length characters of path; the working folder for none.
// An elevated run reaches it without following a link too.
int OpenTrustedFolder(const char* path, u32 length)
{
    if (length == 0)
    {
        return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    char folder[kFolderPathBytes];
    if (length >= sizeof folder)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    if (Platform::IsElevatedRun())
    {
        return File::OpenFolderWithoutLinks(folder, length);
    }
    return ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}
} // namespace

bool CreateLogFolder(const char* path)
{
    const int lastError = Debug::GetLastError();
    const word systemError = Debug::GetAuxValue();
    const bool made = File::CreateDirectoryKeepUmask(path, true);
    Debug::SetLastError(lastError);
    Debug::SetAuxValue(systemError);
    return made;
}

bool ParseLogFileMode(const char* mode, LogFileMode* out)
{
    if (mode == nullptr || mode[0] == '\0' || out == nullptr)
    {
        return false;
    }
    bool plus = false;
    for (const char* c = mode + 1; *c != '\0'; ++c)
    {
        if (*c == '+')
        {
            plus = true;
        }
        else if (*c != 'b')
        {
            return false;
        }
    }
    switch (mode[0])
    {
    case 'a':
        *out = LOG_FILE_APPEND;
        return true;
    case 'w':
        *out = LOG_FILE_TRUNCATE;
        return true;
    case 'r':
        *out = LOG_FILE_UPDATE;
        return plus;
    default:
        return false;
    }
}

CoreLogFile::~CoreLogFile()
{
    Close();
}

bool CoreLogFile::Open(const char* path, LogFileMode mode, bool* existed)
{
    return OpenAt(AT_FDCWD, path, mode, existed);
}

bool CoreLogFile::OpenBelow(const char* path, u32 trustedLength, LogFileMode mode, bool* existed)
{
    Close();
    if (path == nullptr)
    {
        return false;
    }
    const u32 length = String::Length(path);
    u32 end = trustedLength < length ? trustedLength : length;
    while (end > 0 && path[end - 1] != '/')
    {
        --end;
    }
    if (end == 0 && path[0] == '/')
    {
        end = 1;
    }
    const int trusted = OpenTrustedFolder(path, end);
    if (trusted < 0)
    {
        return false;
    }
    // The folders below, made when missing and never passed through as links.
    const char* relative = path + end;
    const char* slash = std::strrchr(relative, '/');
    const char* name = slash == nullptr ? relative : slash + 1;
    uid_t invoking = File::kNoHandOver;
    if (!Platform::GetInvokingUser(&invoking))
    {
        invoking = File::kNoHandOver;
    }
    const int folder =
        slash == nullptr ? trusted
                         : File::OpenFolderBelow(trusted, relative, static_cast<std::size_t>(slash - relative),
                                                 File::FOLDERWALK_MAKE_ALL, invoking);
    if (folder != trusted)
    {
        ::close(trusted);
    }
    // Root's log goes into no other user's folder.
    const bool opened = folder >= 0 && File::IsFolderForElevatedFiles(folder) && OpenAt(folder, name, mode, existed);
    if (folder >= 0)
    {
        ::close(folder);
    }
    return opened;
}

bool CoreLogFile::OpenAt(int folder, const char* name, LogFileMode mode, bool* existed)
{
    Close();
    bool found = false;
    const int flags = mode == LOG_FILE_APPEND ? O_APPEND : 0;
    const int fd = OpenOrCreate(folder, name, flags, mode != LOG_FILE_UPDATE, &found);
    if (fd < 0)
    {
        return false;
    }
    // Emptied only once known to be a regular file of our own choosing, not a link.
    if (mode == LOG_FILE_TRUNCATE && found && ftruncate(fd, 0) != 0)
    {
        close(fd);
        return false;
    }
    m_fd = fd;
    if (existed != nullptr)
    {
        *existed = found;
    }
    return true;
}

bool CoreLogFile::Write(const void* bytes, u64 length)
{
    if (m_fd < 0)
    {
        return false;
    }
    const char* at = static_cast<const char*>(bytes);
    while (length > 0)
    {
        const ssize_t written = write(m_fd, at, length);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        at += written;
        length -= static_cast<u64>(written);
    }
    return true;
}

void CoreLogFile::Close()
{
    if (m_fd >= 0)
    {
        close(m_fd);
        m_fd = -1;
    }
}
} // namespace Halvorne::Log
