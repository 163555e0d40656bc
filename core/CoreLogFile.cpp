// The core's log files, opened through the log library's safe open.
#include "core/CoreLogFile.h"

#include "core/ErrorChain.h"
#include "core/FileApi.h"
#include "core/LogFileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Halvorne::Log
{
namespace
{
// The existing file, or (when create) a new one; never a link. Two rounds: the file
// may vanish or appear between the attempts.
int OpenOrCreate(const char* path, int flags, bool create, bool* existed)
{
    for (int round = 0; round < 2; ++round)
    {
        int fd = wynd::log::OpenLogFile(path, flags);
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
        fd = wynd::log::OpenLogFile(path, flags | O_CREAT | O_EXCL);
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
    Close();
    bool found = false;
    const int flags = mode == LOG_FILE_APPEND ? O_APPEND : 0;
    const int fd = OpenOrCreate(path, flags, mode != LOG_FILE_UPDATE, &found);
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
