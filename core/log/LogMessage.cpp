#include "core/log/LogMessage.h"

#include "core/log/LogRegistry.h"

#include <string_view>

namespace wynd::log
{
namespace
{
// Trivial, so it can still be read after the thread's line is gone.
thread_local bool t_threadLineGone = false;

// The entry and stream of the thread's messages. The entry's thread field is set once,
// when it is made on its thread.
struct ThreadLine
{
    Entry entry;
    std::ostringstream stream;
    bool busy = false;
    ~ThreadLine() { t_threadLineGone = true; }
};
thread_local ThreadLine t_threadLine;

ThreadLine* AcquireThreadLine()
{
    if (t_threadLineGone)
    {
        return nullptr;
    }
    ThreadLine& line = t_threadLine;
    if (line.busy)
    {
        return nullptr;
    }
    line.busy = true;
    return &line;
}

// Empties the thread's stream, keeping its buffer, and puts back the formatting a site
// may have changed.
void ReleaseThreadLine(ThreadLine& line)
{
    std::ostringstream& stream = line.stream;
    stream.str(std::string());
    stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.precision(6);
    stream.width(0);
    stream.fill(' ');
    line.busy = false;
}
} // namespace

Message::Message(const Source& source, int level)
    : m_threadState(IsEnabled() ? GetThreadState() : nullptr), m_entry(nullptr), m_stream(nullptr),
      m_usesThreadLine(false)
{
    ThreadLine* line = AcquireThreadLine();
    // Given back if filling the entry throws (the message then never ends).
    struct Undo
    {
        ThreadLine* line;
        ~Undo()
        {
            if (line != nullptr)
            {
                line->busy = false;
            }
        }
    } undo{line};
    if (line != nullptr)
    {
        m_entry = &line->entry;
        m_stream = &line->stream;
        m_entry->file.clear();
        m_entry->line = 0;
    }
    else
    {
        OwnLine& own = m_ownLine.emplace();
        m_entry = &own.entry;
        m_stream = &own.stream;
    }
    m_entry->source.assign(source.Name());
    m_entry->timestamp.assign(GetTimestamp(), kTimestampLength);
    m_entry->level = level;
    m_entry->state = m_threadState != nullptr ? m_threadState->value : source.InitialState();
    m_usesThreadLine = line != nullptr;
    undo.line = nullptr;
}

Message::Message(const Source& source, int level, const char* file, int line) : Message(source, level)
{
    if (file != nullptr)
    {
        m_entry->file = file;
    }
    m_entry->line = line;
}

Message::~Message()
{
    std::string_view text = m_stream->view();
    text = text.substr(0, text.find('\0')); // the text ends at its first zero character
    m_entry->message.assign(text);
    Dispatch(GetRegistry(), *m_entry);
    if (m_threadState != nullptr)
    {
        m_threadState->value = m_entry->state;
    }
    if (m_usesThreadLine)
    {
        ReleaseThreadLine(t_threadLine);
    }
}

Message& Message::operator<<(const char* text)
{
    *m_stream << (text != nullptr ? text : "(null)");
    return *this;
}

Message& Message::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    *m_stream << manipulator;
    return *this;
}

Message& Message::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    *m_stream << manipulator;
    return *this;
}
} // namespace wynd::log
