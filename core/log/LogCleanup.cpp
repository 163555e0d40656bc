/*
 * Deletes surplus log files in two phases. CollectRemovals walks the folder once, putting each
 * matching file either on the removal list, when it is too old, or into a group for its prefix,
 * and then moves the oldest of each overfull group to the list. CleanupLogFolder deletes only
 * after that has succeeded, so a walk that fails halfway removes nothing. Files this process has
 * open as logs skip the age test and sort last in their group.
 */
#include "core/log/LogCleanup.h"

#include "core/log/LogClock.h"
#include "core/log/LogFileSink.h"
#include "core/log/LogMessage.h"
#include "core/time/Time.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <locale>

namespace wynd::log
{
namespace
{
namespace fs = boost::filesystem;

struct LogFile
{
    std::time_t writeTime;
    std::string name;
    bool own; // the run's own file: always kept, ordered after every other file
};

bool IsOwnLogFile(const fs::path& path)
{
    struct stat status
    {
    };
    // Compares device and inode rather than names, so another spelling of the path still matches.
    // A link is not followed and so does not count as the file it points to.
    return ::lstat(path.c_str(), &status) == 0 && IsOpenLogFile(status.st_dev, status.st_ino);
}

// Oldest first; equal times by name, byte-wise and then by length.
bool OlderFirst(const LogFile& a, const LogFile& b)
{
    if (a.own != b.own)
    {
        return b.own;
    }
    if (a.writeTime != b.writeTime)
    {
        return a.writeTime < b.writeTime;
    }
    return a.name < b.name;
}

// The index of the first prefix the name begins with, or -1.
int MatchPrefix(const std::string& name, const std::vector<std::string>& prefixes, const std::locale& locale)
{
    for (std::size_t i = 0; i < prefixes.size(); ++i)
    {
        // The order of the prefixes matters: with "Net" before "NetSync", the file "NetSync1.log"
        // counts for "Net". An empty prefix takes every name.
        if (boost::algorithm::istarts_with(name, prefixes[i], locale))
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The names to remove, in order: the files too old in the order the walk met them, then
// each prefix's surplus, oldest first. False when the folder could not be walked.
bool CollectRemovals(const fs::path& folder, const std::vector<std::string>& prefixes,
                     std::vector<std::string>& removals)
{
    // The limit in microseconds since 1970, taken once.
    const long long now = static_cast<long long>(static_cast<Halvorne::i64>(CurrentTime()) / 1000) +
                          Halvorne::Time::kEpochUnixSeconds * 1'000'000LL;
    const long long limit = now - kMaxLogFileAgeSeconds * 1'000'000LL;
    // The classic locale keeps the case comparison the same whatever language the user has set.
    const std::locale& locale = std::locale::classic();

    std::vector<std::vector<LogFile>> recent(prefixes.size());
    boost::system::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error)
    {
        return false;
    }
    for (const fs::directory_iterator end; entry != end; entry.increment(error))
    {
        if (error)
        {
            return false;
        }
        std::string name = entry->path().filename().string();
        if (!boost::algorithm::iends_with(name, ".log", locale))
        {
            continue;
        }
        const int prefix = MatchPrefix(name, prefixes, locale);
        if (prefix < 0)
        {
            continue;
        }
        boost::system::error_code statusError;
        // The status is that of the entry itself, so a link to a folder is not skipped here.
        if (fs::is_directory(entry->symlink_status(statusError)))
        {
            continue;
        }
        boost::system::error_code timeError;
        const std::time_t writeTime = fs::last_write_time(entry->path(), timeError);
        if (timeError)
        {
            continue;
        }
        const bool own = IsOwnLogFile(entry->path());
        // A file exactly at the limit is kept. If now is second 2,000,000, the limit is 790,400: a
        // file written then stays, one from 790,399 goes.
        if (own || static_cast<long long>(writeTime) * 1'000'000LL >= limit)
        {
            recent[static_cast<std::size_t>(prefix)].push_back({writeTime, std::move(name), own});
        }
        else
        {
            removals.push_back(std::move(name));
        }
    }
    // A failed increment can leave the iterator at its end, which stops the loop before the check
    // inside it sees the error.
    if (error)
    {
        return false;
    }
    for (auto& files : recent)
    {
        if (files.size() <= kMaxLogFilesPerPrefix)
        {
            continue;
        }
        std::sort(files.begin(), files.end(), OlderFirst);
        // Files already listed as too old are not counted here. Of 18 recent files the 3 oldest
        // go.
        const std::size_t surplus = files.size() - kMaxLogFilesPerPrefix;
        for (std::size_t i = 0; i < surplus; ++i)
        {
            removals.push_back(std::move(files[i].name));
        }
    }
    return true;
}
} // namespace

void CleanupLogFolder(const std::string& directory, const std::vector<std::string>& prefixes)
{
    try
    {
        const fs::path folder(directory);
        std::vector<std::string> removals;
        if (!CollectRemovals(folder, prefixes, removals))
        {
            return;
        }
        for (const std::string& name : removals)
        {
            WYND_LOG(MainSource(), LEVEL_DEBUG) << kRemovingLogFileText << name;
            boost::system::error_code ignored;
            // A link is removed itself, not its target. A failure is ignored so the remaining
            // names still get their turn.
            fs::remove(folder / name, ignored);
        }
    }
    catch (const std::exception&)
    {
        // Never reaches the caller.
    }
}
} // namespace wynd::log
