#pragma once
// Reading what the launch probe (LaunchProbe.cpp) reported, for the launch tests.

#include "tests/support/TempDir.h"

#include "platform/ProcessList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{
// The probe program built beside the tests.
inline const char* LaunchProbePath()
{
    return HALVORNE_LAUNCH_PROBE;
}

struct ProbeReport
{
    std::vector<std::string> args;             // argv as the probe received it
    std::vector<std::string> arguments;        // the core's Arguments list
    std::map<std::string, std::string> values; // every other key, last value kept

    std::string operator[](const std::string& key) const
    {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    }
};

inline ProbeReport ParseProbeReport(const std::string& text)
{
    ProbeReport report;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        const std::string record = text.substr(start, end - start);
        const std::size_t equals = record.find('=');
        const std::string key = record.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : record.substr(equals + 1);
        if (key == "arg")
        {
            report.args.push_back(value);
        }
        else if (key == "argument")
        {
            report.arguments.push_back(value);
        }
        else
        {
            report.values[key] = value;
        }
        start = end + 1;
    }
    return report;
}

inline bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Waits (up to the limit) for the probe's report to appear, then reads it.
inline bool WaitForProbeReport(const std::string& path, ProbeReport* out,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FileExists(path))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *out = ParseProbeReport(ReadFile(path));
    return true;
}

// Waits until the condition holds, up to the limit; its last answer.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
// Copies the probe to a new path (e.g. into a bundle layout), executable.
inline void CopyProbe(const std::string& to)
{
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(LaunchProbePath(), to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

// Children of this process that have ended but were not reaped.
inline int ZombieChildren()
{
    std::vector<int> pids;
    if (!Halvorne::Platform::ListProcessIds(&pids))
    {
        return -1;
    }
    int zombies = 0;
    for (const int pid : pids)
    {
        Halvorne::Platform::ProcessStat stat;
        if (Halvorne::Platform::ReadProcessStat(pid, &stat) && stat.parentPid == getpid() &&
            stat.state == 'Z')
        {
            ++zombies;
        }
    }
    return zombies;
}

// The process is gone from the process table (reaped, not a zombie).
inline bool ProcessGone(int pid)
{
    Halvorne::Platform::ProcessStat stat;
    return !Halvorne::Platform::ReadProcessStat(pid, &stat);
}
} // namespace TestSupport
