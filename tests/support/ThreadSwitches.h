#pragma once
// How often the calling thread has given up the processor to wait (the kernel's
// voluntary context switches, /proc/thread-self/status). A thread that blocks once in
// a wait adds one or two; a wait that polls every millisecond adds one per poll.

#include <fstream>
#include <string>

namespace TestSupport
{
inline long VoluntarySwitches()
{
    std::ifstream status("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, key.size(), key) == 0)
        {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}
} // namespace TestSupport
