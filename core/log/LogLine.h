#pragma once
// The one-line text form of a log entry:
//   <level letter> <timestamp> [<source>] {<thread id>} <message>[ (<file>:<line>)]
// with the file part only when the entry names a file. No line end: sinks add it.

#include "core/log/LogEntry.h"

#include <ostream>
#include <string>

namespace wynd::log
{
// The level's letter from "NDIWEF"; '?' for a level outside 0 to 5.
[[nodiscard]] char LevelLetter(int level);

std::ostream& FormatEntry(std::ostream& stream, const Entry& entry);
// The same text, appended to out.
void AppendEntryText(std::string& out, const Entry& entry);
} // namespace wynd::log
