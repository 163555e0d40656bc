#include "platform/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace Halvorne::Platform
{
bool ReadTextFile(const char* path, std::string* out, std::size_t limit)
{
    out->clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    bool ok = true;
    char chunk[8192];
    for (;;)
    {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            ok = false;
            break;
        }
        if (count == 0)
        {
            break;
        }
        if (static_cast<std::size_t>(count) > limit - out->size())
        {
            ok = false;
            break;
        }
        try
        {
            out->append(chunk, static_cast<std::size_t>(count));
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
            break;
        }
    }
    close(fd);
    if (!ok)
    {
        out->clear();
    }
    return ok;
}
} // namespace Halvorne::Platform
