#include "core/LogMessage.h"

#include "core/LogRegistry.h"

#include <string_view>

namespace wynd::log
{
namespace
{
// Trivial, so it can still be read after the thread's stream is gone.
thread_local bool t_threadStreamGone = false;

struct ThreadStream
{
    std::ostringstream stream;
    bool busy = false;
    ~ThreadStream() { t_threadStreamGone = true; }
};
thread_local ThreadStream t_threadStream;

std::ostringstream* AcquireThreadStream()
{
    if (t_threadStreamGone)
    {
        return nullptr;
    }
    ThreadStream& slot = t_threadStream;
    if (slot.busy)
    {
        return nullptr;
    }
    slot.busy = true;
    return &slot.stream;
}

// Empties the thread's stream, keeping its buffer, and puts back the formatting a site
// may have changed.
void ReleaseThreadStream(std::ostringstream& stream)
{
    stream.str(std::string());
    stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.precision(6);
    stream.width(0);
    stream.fill(' ');
    t_threadStream.busy = false;
}
} // namespace

Message::Message(const Source& source, int level)
    : m_threadState(IsEnabled() ? GetThreadState() : nullptr), m_stream(nullptr), m_usesThreadStream(false)
{
    m_entry.source = source.Name();
    m_entry.timestamp.assign(GetTimestamp(), kTimestampLength);
    m_entry.level = level;
    m_entry.state = m_threadState != nullptr ? m_threadState->value : source.InitialState();
    // Last: nothing may throw once the thread's stream is taken, or it would stay taken.
    m_stream = AcquireThreadStream();
    m_usesThreadStream = m_stream != nullptr;
    if (m_stream == nullptr)
    {
        m_stream = &m_ownStream.emplace();
    }
}

Message::Message(const Source& source, int level, const char* file, int line) : Message(source, level)
{
    if (file != nullptr)
    {
        m_entry.file = file;
    }
    m_entry.line = line;
}

Message::~Message()
{
    std::string_view text = m_stream->view();
    text = text.substr(0, text.find('\0')); // the text ends at its first zero character
    m_entry.message.assign(text);
    if (m_usesThreadStream)
    {
        ReleaseThreadStream(*m_stream);
    }
    Dispatch(GetRegistry(), m_entry);
    if (m_threadState != nullptr)
    {
        m_threadState->value = m_entry.state;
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
