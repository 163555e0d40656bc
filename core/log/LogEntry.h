#pragma once
// One log record, as a message hands it to the sinks. A plain value: threaded sinks
// keep copies of it.

#include <string>

namespace wynd::log
{
struct Entry
{
    // Empty texts and zero numbers, with the thread field already set to the calling
    // thread's id text.
    Entry();

    std::string source;    // the source's name
    std::string timestamp; // UTC start of the message, "YYYY-MM-DD HH:MM:SS.ffffff"
    int level = 0;         // 0 to 5
    std::string file;      // source file of the log site; empty when not given
    int line = 0;          // line of the log site; 0 when not given
    std::string message;
    int state = 0;      // the thread state value
    std::string thread; // thread id text of the thread that built the entry
};
} // namespace wynd::log
