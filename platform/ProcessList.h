#pragma once
// Running processes from /proc: our Linux stand-in for the process manager and the
// kernel's process table. Other users' executables cannot be read without privileges;
// such processes simply have no executable here. The parsers are apart from the reads
// so they can be given any text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorne::Platform
{
// The fields of /proc/<pid>/stat the system uses.
struct ProcessStat
{
    int pid = 0;
    std::string command; // the short command name (at most 15 bytes, kernel-cut)
    char state = 0;      // 'R', 'S', 'Z', ...
    int parentPid = 0;
    std::uint64_t startTicks = 0; // clock ticks after boot
};

// "pid (comm) state ppid ..."; the name may hold blanks and parentheses (the last ')'
// ends it). False for anything that does not give every field.
[[nodiscard]] bool ParseProcessStat(std::string_view text, ProcessStat* out);
[[nodiscard]] bool ReadProcessStat(int pid, ProcessStat* out);

// The ids of the processes listed in /proc, in the order the kernel lists them.
[[nodiscard]] bool ListProcessIds(std::vector<int>* out);

// The target of an "exe" link of /proc (e.g. "/proc/self/exe"); a target the kernel
// marks " (deleted)" is given without the mark. False when the link cannot be read.
[[nodiscard]] bool ReadProcessExecutableLink(const char* link, std::string* out);
[[nodiscard]] bool ReadProcessExecutable(int pid, std::string* out);

// "btime" of /proc/stat: the boot time in seconds after the Unix epoch.
[[nodiscard]] bool ParseBootTime(std::string_view procStat, std::int64_t* out);
// The process's start in whole seconds after the Unix epoch.
[[nodiscard]] bool ReadProcessStartTime(int pid, std::int64_t* out);

// The NUL-separated argument block of /proc/<pid>/cmdline split into its arguments
// (a last argument without its NUL is kept).
[[nodiscard]] std::vector<std::string> SplitCommandLine(std::string_view block);
// /proc/self/cmdline.
[[nodiscard]] bool ReadOwnCommandLine(std::string* out);
} // namespace Halvorne::Platform
