#pragma once
// Names of the run's log file: the start time stamped into the file name, and the
// distinct names tried when a file of that name exists already.

#include "core/base/Types.h"

#include <string>

namespace wynd::log
{
// The start time as "%4d%2d%2dT%2d%2d%2d" of the UTC year, month (from 1), day, hour,
// minute and second, blank-padded: "2016 6 7T 9 3 5".
[[nodiscard]] std::string FormatFileStamp(Halvorne::u64 time);

// Inserts text before the extension of the path's last component (before its last
// "."), or appends it when that component has none. Dots in folder names never count.
[[nodiscard]] std::string InsertBeforeExtension(const std::string& path, const std::string& text);

// The path with "-" and the current start stamp (CurrentTime(), LogClock.h) inserted
// before its extension: "Logs/wyndmoor-setup.log" becomes
// "Logs/wyndmoor-setup-2016 6 7T 9 3 5.log".
[[nodiscard]] std::string AddTimestampToFileName(const std::string& path);

// The n-th name to try for a stamped path (n from 2): "-n" before the extension, so the
// name keeps its prefix and its ".log" ending.
[[nodiscard]] std::string NumberedFileName(const std::string& stampedPath, unsigned n);
} // namespace wynd::log
