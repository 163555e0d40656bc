// /proc/self/task read through getdents64.
#include "diagnostics/inspection/ThreadList.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Halvorne::Crash
{
namespace
{
// Reads the task directory into a stack buffer, walks its variable-length records and stores each
// name that parses as a thread id. It stops at max ids, at the end of the directory or on a read
// error, keeping what it has, and both exits restore errno.
struct DirectoryEntry
{
    unsigned long long inode;
    long long offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// A thread id from a directory entry name; 0 for "." and "..".
pid_t ParseId(const char* name)
{
    pid_t value = 0;
    if (*name == '\0')
    {
        return 0;
    }
    for (; *name; ++name)
    {
        // Checked before multiplying: 100,000,000 still passes and gives at most 1,000,000,009,
        // which fits a 32-bit pid_t.
        if (*name < '0' || *name > '9' || value > 100'000'000)
        {
            return 0;
        }
        value = value * 10 + (*name - '0');
    }
    return value;
}
} // namespace

int ListThreads(pid_t* threads, int max)
{
    const int saved = errno;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        errno = saved;
        return 0;
    }
    int count = 0;
    // Records are read in place, so the buffer has the alignment their 8-byte fields need.
    alignas(8) char buffer[4096];
    while (count < max)
    {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0)
        {
            break;
        }
        for (long position = 0; position < got && count < max;)
        {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + position);
            // A zero length would never advance position.
            if (entry->length == 0)
            {
                break;
            }
            if (const pid_t id = ParseId(entry->name))
            {
                threads[count++] = id;
            }
            position += entry->length;
        }
    }
    close(fd);
    errno = saved;
    return count;
}
} // namespace Halvorne::Crash
