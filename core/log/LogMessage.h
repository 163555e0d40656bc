#pragma once
// A log message: built on the stack at a log site, filled by stream insertion, and
// dispatched to every registered sink when it goes out of scope.
//
// A site tests the source's level before it builds a message, so a line below the
// threshold costs the level query and nothing else:
//
//     WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Respawning bootstrapper: path=" << path;

#include "core/log/LogEntry.h"
#include "core/log/LogSource.h"
#include "core/log/LogThreadState.h"

#include <ios>
#include <optional>
#include <ostream>
#include <sstream>
#include <type_traits>

namespace wynd::log
{
// Texts as char pointers take the null-safe insertion below.
template <typename T>
concept NotCharPointer =
    !std::is_same_v<std::decay_t<T>, char*> && !std::is_same_v<std::decay_t<T>, const char*>;

class Message
{
public:
    Message(const Source& source, int level);
    Message(const Source& source, int level, const char* file, int line);
    // Takes the collected text (up to its first zero character) and dispatches the
    // entry. An exception from a sink ends the program.
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // The stream that collects the line; nothing is written until the message ends.
    [[nodiscard]] std::ostream& Stream() { return *m_stream; }

    template <NotCharPointer T>
    Message& operator<<(const T& value)
    {
        *m_stream << value;
        return *this;
    }
    // A null text is logged as "(null)".
    Message& operator<<(const char* text);
    Message& operator<<(std::ostream& (*manipulator)(std::ostream&));
    Message& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

private:
    struct OwnLine
    {
        Entry entry;
        std::ostringstream stream;
    };

    ThreadState* m_threadState; // null when logging was not enabled at the start
    // The calling thread's reusable entry and stream (building a stream costs more than
    // the rest of a line, and the entry's texts keep their room from line to line), or
    // m_ownLine's for a message started while another on the same thread is still open,
    // or while the thread ends.
    Entry* m_entry;
    std::ostringstream* m_stream;
    bool m_usesThreadLine;
    std::optional<OwnLine> m_ownLine;
};
} // namespace wynd::log

// Logs one line through source at level when the source's threshold lets it through;
// insert the text after it. The message ends with the statement.
#define WYND_LOG(source, level)                                                                              \
    if ((source).GetLevel() > (level))                                                                       \
    {                                                                                                        \
    }                                                                                                        \
    else                                                                                                     \
        ::wynd::log::Message((source), (level))

// The same, with the log site's file and line in the entry.
#define WYND_LOG_HERE(source, level)                                                                         \
    if ((source).GetLevel() > (level))                                                                       \
    {                                                                                                        \
    }                                                                                                        \
    else                                                                                                     \
        ::wynd::log::Message((source), (level), __FILE__, __LINE__)
