#pragma once
// Clean-up of the log folder: removes log files older than 14 days and keeps at most
// the 15 newest of each name prefix. The run's own log file (open in a file sink of
// this process) is never removed: it counts as the newest file of its prefix.

#include <string>
#include <vector>

namespace wynd::log
{
constexpr long long kMaxLogFileAgeSeconds = 14LL * 24 * 60 * 60; // 1,209,600
constexpr unsigned kMaxLogFilesPerPrefix = 15;
constexpr const char* kRemovingLogFileText = "Removing old/extra log file: ";

// Looks at the files of directory (not its subfolders) whose names end in ".log" and
// begin with one of the prefixes, both compared without regard to case; a name counts
// for the first prefix it begins with. Each removal is logged at level 1 through "Main"
// with kRemovingLogFileText and the name. Nothing reaches the caller: an unreadable
// time skips that file, a failed removal that removal, and an unreadable folder ends
// the clean-up before anything is removed.
void CleanupLogFolder(const std::string& directory, const std::vector<std::string>& prefixes);
} // namespace wynd::log
