// Thread and process names from /proc.
#include "diagnostics/inspection/ProcessNames.h"

#include "diagnostics/inspection/Bundles.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadNames.h"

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

// The file name of argv[0] from /proc/<pid>/cmdline.
bool ReadCommandLineName(pid_t pid, char* buffer, u32 size)
{
    char path[64];
    BoundedFormat(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    char line[1024];
    if (!ReadLine(path, line, sizeof line))
    {
        return false;
    }
    BoundedFormat(buffer, size, "%s", FileNameOf(line)); // argv[0] ends at its NUL
    return buffer[0] != '\0';
}
} // namespace

void SetCurrentThreadName(const char* name)
{
    char cut[16];
    BoundedFormat(cut, sizeof cut, "%s", name ? name : "");
    (void)pthread_setname_np(pthread_self(), cut);
    RememberThreadName(name ? name : "");
}

const char* FileNameOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash && slash[1] != '\0' ? slash + 1 : path;
}

void GetThreadName(pid_t thread, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    const int saved = errno;
    char path[64];
    BoundedFormat(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(thread));
    char kernel[64];
    buffer[0] = '\0';
    if (ReadLine(path, kernel, sizeof kernel))
    {
        // The kernel keeps the first 15 bytes of the name we gave: the whole one is ours,
        // unless the thread was named since in another way.
        char whole[kThreadNameBytes];
        const bool remembered = FindRememberedThreadName(thread, whole, sizeof whole) &&
                                std::strncmp(whole, kernel, std::strlen(kernel)) == 0;
        BoundedFormat(buffer, size, "%s", remembered ? whole : kernel);
    }
    errno = saved;
}

void GetProcessName(pid_t pid, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    buffer[0] = '\0';
    const int saved = errno;
    char path[64];
    BoundedFormat(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    char executable[4096];
    const ssize_t length = readlink(path, executable, sizeof executable - 1);
    if (length > 0)
    {
        executable[length] = '\0';
        // A program replaced or removed while it runs is shown with this mark.
        constexpr char kDeleted[] = " (deleted)";
        const std::size_t mark = sizeof kDeleted - 1;
        if (static_cast<std::size_t>(length) > mark && std::strcmp(executable + length - mark, kDeleted) == 0)
        {
            executable[length - static_cast<ssize_t>(mark)] = '\0';
        }
        Bundle bundle;
        if (FindBundleOf(executable, &bundle))
        {
            GetBundleName(&bundle, executable, buffer, size);
        }
        else
        {
            BoundedFormat(buffer, size, "%s", FileNameOf(executable));
        }
    }
    if (buffer[0] == '\0')
    {
        BoundedFormat(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
        (void)ReadLine(path, buffer, size);
    }
    if (buffer[0] == '\0')
    {
        (void)ReadCommandLineName(pid, buffer, size);
    }
    errno = saved;
}
} // namespace Halvorne::Crash
