// Running-process queries over /proc.
#include "core/process/ProcessQuery.h"

#include "core/text/String.h"
#include "core/time/Time.h"
#include "platform/Bundle.h"
#include "platform/ProcessList.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace Halvorne::Process
{
namespace
{
// One row of the process snapshot that both bundle queries walk. The strings are owned here, so
// pointers taken from them last only as long as the vector that holds the row.
struct BundleProcess
{
    int pid;
    std::string bundle;
};

// Processes with a readable executable, with their bundle paths.
bool ListBundleProcesses(std::vector<BundleProcess>* out)
{
    std::vector<int> pids;
    if (!Platform::ListProcessIds(&pids))
    {
        return false;
    }
    // Cleared only after the listing succeeded. The string for executables is reused between
    // rounds, while the bundle string is new each time because it is moved into the row.
    out->clear();
    std::string executable;
    for (const int pid : pids)
    {
        // A program outside any bundle has no bundle path here: its folder would make
        // every path below that folder look like a running bundle.
        std::string bundle;
        if (Platform::ReadProcessExecutable(pid, &executable) &&
            Platform::EnclosingBundle(executable, &bundle))
        {
            out->push_back({pid, std::move(bundle)});
        }
    }
    return true;
}

// Points into the given string, so the string must outlive the result. "/opt/Foo.app" gives
// "Foo.app"; a path ending in '/' gives an empty text.
const char* LastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Needs a non-null text, which the caller checks first.
std::string ToPosix(const char* text)
{
    std::string copy = text;
    for (char& c : copy)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    return copy;
}
} // namespace

// Takes a full snapshot before the first callback, so a reported process may already have ended.
// The callback cannot stop the walk, and its path argument is valid only during the call. Finding
// no match still returns true.
bool EnumerateProcessesByBundle(const char* name, ProcessCallback callback, void* user)
{
    try
    {
        if (!name || !callback)
        {
            return false;
        }
        const std::string wanted = ToPosix(name);
        std::vector<BundleProcess> processes;
        if (!ListBundleProcesses(&processes))
        {
            return false;
        }
        for (const BundleProcess& process : processes)
        {
            const char* component = LastComponent(process.bundle);
            // The component's length sets the comparison, so "Foo.app/Contents" matches a bundle
            // "Foo.app" but "Foo" does not. An empty component is skipped because comparing zero
            // characters would match every name.
            if (*component &&
                String::CompareNoCaseN(component, wanted.c_str(), String::Length(component)) == 0)
            {
                callback(process.bundle.c_str(), process.pid, user);
            }
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// The name test runs the other way round from EnumerateProcessesByBundle: here the text may be
// shorter than the component, so "Foo" finds "Foo.app". False also covers a null path and a failed
// listing.
bool IsProcessRunning(const char* path, bool byName)
{
    try
    {
        if (!path)
        {
            return false;
        }
        std::vector<BundleProcess> processes;
        if (!ListBundleProcesses(&processes))
        {
            return false;
        }
        const u32 length = String::Length(path);
        for (const BundleProcess& process : processes)
        {
            // Over the text's length: the bundle name starts with the text. An empty text
            // names nothing.
            if (byName && length > 0 && String::CompareNoCaseN(path, LastComponent(process.bundle), length) == 0)
            {
                return true;
            }
            const u32 bundleLength = static_cast<u32>(process.bundle.size());
            // The length test comes first so that path[bundleLength] is at most the terminator.
            // With the bundle "/opt/Foo.app" (12 characters), "/opt/Foo.app/bin/x" has '/' at
            // index 12 and matches, while "/opt/Foo.apple" has 'l' there and does not.
            if (length >= bundleLength &&
                String::CompareNoCaseN(path, process.bundle.c_str(), bundleLength) == 0 &&
                (path[bundleLength] == '/' || path[bundleLength] == '\0'))
            {
                return true;
            }
        }
        return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool ProcessExists(int pid)
{
    try
    {
        Platform::ProcessStat stat;
        return Platform::ReadProcessStat(pid, &stat);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

int GetParentProcessId(int pid)
{
    try
    {
        Platform::ProcessStat stat;
        return Platform::ReadProcessStat(pid, &stat) ? stat.parentPid : 0;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

bool RunsOwnExecutable(int pid)
{
    // The exe links lead to the files themselves, whatever they are called now.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    struct stat other;
    struct stat own;
    // Inode numbers are unique only within one file system, so the device must match as well. A
    // pid of 0 or less is turned away before any file is looked at.
    return pid > 0 && ::stat(link, &other) == 0 && ::stat("/proc/self/exe", &own) == 0 &&
           other.st_dev == own.st_dev && other.st_ino == own.st_ino;
}

bool GetProcessName(int pid, char* buffer, u32 size)
{
    try
    {
        Platform::ProcessStat stat;
        // The buffer is checked before the process is read, and it stays untouched on every path
        // that returns false.
        if (!buffer || size == 0 || !Platform::ReadProcessStat(pid, &stat))
        {
            return false;
        }
        String::Copy(buffer, stat.command.c_str(), size);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

u64 GetProcessStartTime(int pid)
{
    try
    {
        i64 seconds = 0;
        if (!Platform::ReadProcessStartTime(pid, &seconds))
        {
            return 0;
        }
        return Time::FromUnixTime(seconds);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}
} // namespace Halvorne::Process
