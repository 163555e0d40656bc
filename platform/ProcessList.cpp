// /proc/<pid>/stat, /proc/<pid>/exe, /proc/stat and /proc/self/cmdline.
#include "platform/ProcessList.h"

#include "platform/TextFields.h"
#include "platform/TextFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace Halvorne::Platform
{
namespace
{
using Detail::NextLine;
using Detail::ParseWhole;
using Detail::Trim;

constexpr std::size_t kStatLimit = 64u << 10;
constexpr std::size_t kProcStatLimit = 4u << 20;
constexpr std::size_t kCommandLineLimit = 4u << 20;
constexpr std::size_t kLinkLimit = 64u << 10;
constexpr std::string_view kDeletedMark = " (deleted)";
// Fields after the name's ')': state is the first, starttime the twentieth.
constexpr int kStartTimeField = 19;

// The buffer holds the longest decimal int with the short leaves used here, "stat" and "exe";
// snprintf would cut a much longer leaf.
std::string ProcPath(int pid, const char* leaf)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, leaf);
    return path;
}

// The next blank-separated field, or empty at the end.
std::string_view NextField(std::string_view* text)
{
    std::size_t start = 0;
    while (start < text->size() && (*text)[start] == ' ')
    {
        ++start;
    }
    std::size_t end = start;
    while (end < text->size() && (*text)[end] != ' ' && (*text)[end] != '\n')
    {
        ++end;
    }
    const std::string_view field = text->substr(start, end - start);
    text->remove_prefix(end);
    return field;
}
} // namespace

// Takes the command between the first " (" and the last ')', then counts fields from there, since
// the name itself may hold blanks. In "42 (a) b) S 1 ..." open is 2 and close is 8, so the command
// is the 4 bytes "a) b" and the state is S.
bool ParseProcessStat(std::string_view text, ProcessStat* out)
{
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind(')');
    // An empty name, "()", has close equal to open + 2 and passes; anything less would make the
    // length below wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    {
        return false;
    }
    ProcessStat stat;
    if (!ParseWhole(text.substr(0, open), &stat.pid) || stat.pid <= 0)
    {
        return false;
    }
    stat.command.assign(text.substr(open + 2, close - open - 2));
    std::string_view rest = text.substr(close + 1);
    // Fields 2 to 18 are not kept, but each must be present: an empty one means the text ended
    // before the start time.
    for (int field = 0; field <= kStartTimeField; ++field)
    {
        const std::string_view value = NextField(&rest);
        if (value.empty())
        {
            return false;
        }
        if (field == 0)
        {
            if (value.size() != 1)
            {
                return false;
            }
            stat.state = value[0];
        }
        else if (field == 1 && !ParseWhole(value, &stat.parentPid))
        {
            return false;
        }
        else if (field == kStartTimeField && !ParseWhole(value, &stat.startTicks))
        {
            return false;
        }
    }
    *out = std::move(stat);
    return true;
}

// The id in the text must match the one asked for, so a file that names another process is
// refused.
bool ReadProcessStat(int pid, ProcessStat* out)
{
    std::string text;
    return pid > 0 && ReadTextFile(ProcPath(pid, "stat").c_str(), &text, kStatLimit) &&
           ParseProcessStat(text, out) && out->pid == pid;
}

bool ListProcessIds(std::vector<int>* out)
{
    out->clear();
    // Closed on every way out, also when the list cannot grow.
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
    {
        return false;
    }
    while (const dirent* entry = readdir(proc.get()))
    {
        // Entries such as "self" or "meminfo" are not whole numbers and are passed over. A listed
        // process may have ended by the time the caller looks at it.
        int pid = 0;
        if (ParseWhole(std::string_view(entry->d_name), &pid) && pid > 0)
        {
            out->push_back(pid);
        }
    }
    return true;
}

bool ReadProcessExecutableLink(const char* link, std::string* out)
{
    std::string target(256, '\0');
    for (;;)
    {
        // readlink neither ends the text with a NUL nor says that it cut it. A completely filled
        // buffer therefore counts as cut and is doubled, from 256 bytes up to kLinkLimit; only a
        // shorter result is taken as whole.
        const ssize_t length = readlink(link, target.data(), target.size());
        if (length < 0)
        {
            return false;
        }
        if (static_cast<std::size_t>(length) < target.size())
        {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        if (target.size() >= kLinkLimit)
        {
            return false;
        }
        target.resize(target.size() * 2);
    }
    if (target.empty())
    {
        return false;
    }
    const std::string_view text = target;
    if (text.size() > kDeletedMark.size() && text.substr(text.size() - kDeletedMark.size()) == kDeletedMark)
    {
        // A file's real name may end in the mark. It is taken off only when nothing exists under
        // the full name, so "/opt/x (deleted)" becomes "/opt/x" unless a file of that longer name
        // is there.
        struct stat info;
        if (lstat(target.c_str(), &info) != 0)
        {
            target.resize(target.size() - kDeletedMark.size());
        }
    }
    *out = std::move(target);
    return true;
}

bool ReadProcessExecutable(int pid, std::string* out)
{
    return pid > 0 && ReadProcessExecutableLink(ProcPath(pid, "exe").c_str(), out);
}

// Goes line by line to the first one starting with "btime ". If its number is unreadable or
// negative the search ends there with false, and later lines are not tried.
bool ParseBootTime(std::string_view procStat, std::int64_t* out)
{
    while (!procStat.empty())
    {
        const std::string_view line = NextLine(&procStat);
        if (line.substr(0, 6) == "btime ")
        {
            std::int64_t seconds = 0;
            if (!ParseWhole(Trim(line.substr(6)), &seconds) || seconds < 0)
            {
                return false;
            }
            *out = seconds;
            return true;
        }
    }
    return false;
}

bool ReadProcessStartTime(int pid, std::int64_t* out)
{
    ProcessStat stat;
    std::string procStat;
    std::int64_t boot = 0;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure, so the tick rate is checked before it is used as a divisor.
    if (ticksPerSecond <= 0 || !ReadProcessStat(pid, &stat) ||
        !ReadTextFile("/proc/stat", &procStat, kProcStatLimit) || !ParseBootTime(procStat, &boot))
    {
        return false;
    }
    // The division drops the part of a second: 12345 ticks at 100 a second are 123 seconds, which
    // with a boot time of 1700000000 gives 1700000123.
    const std::uint64_t afterBoot = stat.startTicks / static_cast<std::uint64_t>(ticksPerSecond);
    // ParseBootTime gives no negative value, so the subtraction cannot overflow, and passing this
    // check means the sum fits.
    if (afterBoot > static_cast<std::uint64_t>(INT64_MAX - boot))
    {
        return false;
    }
    *out = boot + static_cast<std::int64_t>(afterBoot);
    return true;
}

std::vector<std::string> SplitCommandLine(std::string_view block)
{
    std::vector<std::string> arguments;
    while (!block.empty())
    {
        // Empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b". The closing NUL
        // is removed with its argument, so it adds no empty one at the end.
        const std::size_t end = block.find('\0');
        arguments.emplace_back(block.substr(0, end));
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    }
    return arguments;
}

bool ReadOwnCommandLine(std::string* out)
{
    return ReadTextFile("/proc/self/cmdline", out, kCommandLineLimit);
}
} // namespace Halvorne::Platform
