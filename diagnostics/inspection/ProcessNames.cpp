// Thread and process names from /proc.
#include "diagnostics/inspection/ProcessNames.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// The first line of a small /proc file, without its line end.
bool ReadLine(const char* path, char* buffer, u32 size)
{
    if (size == 0)
    {
        return false;
    }
    buffer[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    ssize_t got;
    do
    {
        got = read(fd, buffer, size - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0)
    {
        buffer[0] = '\0';
        return false;
    }
    buffer[got] = '\0';
    if (char* end = std::strchr(buffer, '\n'))
    {
        *end = '\0';
    }
    return buffer[0] != '\0';
}
} // namespace

void SetCurrentThreadName(const char* name)
{
    char cut[16];
    BoundedFormat(cut, sizeof cut, "%s", name ? name : "");
    (void)pthread_setname_np(pthread_self(), cut);
}

const char* FileNameOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash && slash[1] != '\0' ? slash + 1 : path;
}

void GetThreadName(pid_t thread, char* buffer, u32 size)
{
    const int saved = errno;
    char path[64];
    BoundedFormat(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(thread));
    (void)ReadLine(path, buffer, size);
    errno = saved;
}

void GetProcessName(pid_t pid, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    const int saved = errno;
    char path[64];
    BoundedFormat(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    if (!ReadLine(path, buffer, size))
    {
        char target[1024];
        BoundedFormat(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
        const ssize_t length = readlink(path, target, sizeof target - 1);
        buffer[0] = '\0';
        if (length > 0)
        {
            target[length] = '\0';
            BoundedFormat(buffer, size, "%s", FileNameOf(target));
        }
    }
    errno = saved;
}
} // namespace Halvorne::Crash
