// Folders and report files opened without following links.
#include "diagnostics/report/ReportFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
constexpr u32 kComponentBytes = 256;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
} // namespace

int OpenFolderNoFollow(const char* path, bool createLast)
{
    if (path == nullptr || path[0] != '/')
    {
        return -1;
    }
    const int saved = errno;
    int folder = open("/", kFolderFlags);
    const char* at = path;
    while (folder >= 0)
    {
        while (*at == '/')
        {
            ++at;
        }
        if (*at == '\0')
        {
            break;
        }
        const char* end = at;
        while (*end != '\0' && *end != '/')
        {
            ++end;
        }
        const size_t length = static_cast<size_t>(end - at);
        char component[kComponentBytes];
        if (length >= sizeof component || (length == 1 && at[0] == '.') ||
            (length == 2 && at[0] == '.' && at[1] == '.'))
        {
            close(folder);
            folder = -1;
            break;
        }
        std::memcpy(component, at, length);
        component[length] = '\0';
        const char* rest = end;
        while (*rest == '/')
        {
            ++rest;
        }
        const bool last = *rest == '\0';
        int next = openat(folder, component, kFolderFlags);
        if (next < 0 && errno == ENOENT && last && createLast)
        {
            // mkdirat never follows a link at the name; a link put there meanwhile
            // makes the open below fail.
            if (mkdirat(folder, component, 0755) == 0 || errno == EEXIST)
            {
                next = openat(folder, component, kFolderFlags);
            }
        }
        close(folder);
        folder = next;
        at = end;
    }
    errno = saved;
    return folder;
}

int CreateFileInFolder(int folder, const char* name)
{
    if (folder < 0 || name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr)
    {
        return -1;
    }
    const int saved = errno;
    struct stat status
    {
    };
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        // An earlier report is replaced; a link or anything else put there is refused.
        if (!S_ISREG(status.st_mode) || unlinkat(folder, name, 0) != 0)
        {
            errno = saved;
            return -1;
        }
    }
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    errno = saved;
    return fd;
}
} // namespace Halvorne::Crash
