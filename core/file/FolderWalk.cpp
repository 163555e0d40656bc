#include "core/file/FolderWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Halvorne::File
{
int OpenFolderWithoutLinks(const char* path, std::size_t length)
{
    if (path == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    length = ::strnlen(path, length);
    const bool absolute = length > 0 && path[0] == '/';
    int folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 0;
    while (folder >= 0 && at < length)
    {
        std::size_t end = at;
        while (end < length && path[end] != '/')
        {
            ++end;
        }
        const std::size_t size = end - at;
        const char* component = path + at;
        at = end + 1;
        if (size == 0 || (size == 1 && component[0] == '.'))
        {
            continue;
        }
        char name[NAME_MAX + 1];
        if (size > NAME_MAX)
        {
            ::close(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name, component, size);
        name[size] = '\0';
        const int next = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        errno = error;
        folder = next;
    }
    return folder;
}

int OpenParentWithoutLinks(const char* path, const char** leaf)
{
    if (path == nullptr || leaf == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const char* slash = std::strrchr(path, '/');
    *leaf = slash == nullptr ? path : slash + 1;
    if (**leaf == '\0')
    {
        errno = EINVAL;
        return -1;
    }
    if (slash == nullptr)
    {
        return OpenFolderWithoutLinks("", 0);
    }
    return OpenFolderWithoutLinks(path, slash == path ? 1 : static_cast<std::size_t>(slash - path));
}
} // namespace Halvorne::File
