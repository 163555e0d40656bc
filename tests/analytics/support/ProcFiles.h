#pragma once
// Reading /proc in the tests that count the processes a lookup left behind.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace AnalyticsTest
{
// A file of /proc, read with plain reads: a process may end while it is read.
inline std::string ReadProcFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return text;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
    {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}
} // namespace AnalyticsTest
