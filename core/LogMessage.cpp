#include "core/LogMessage.h"

#include "core/LogRegistry.h"

#include <cstring>

namespace wynd::log
{
Message::Message(const Source& source, int level)
    : m_threadState(IsEnabled() ? GetThreadState() : nullptr)
{
    m_entry.source = source.Name();
    m_entry.timestamp.assign(GetTimestamp(), kTimestampLength);
    m_entry.level = level;
    m_entry.state = m_threadState != nullptr ? m_threadState->value : source.InitialState();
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
    std::string text = std::move(m_stream).str();
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
    {
        text.resize(zero);
    }
    m_entry.message = std::move(text);
    Dispatch(GetRegistry(), m_entry);
    if (m_threadState != nullptr)
    {
        m_threadState->value = m_entry.state;
    }
}

Message& Message::operator<<(const char* text)
{
    m_stream << (text != nullptr ? text : "(null)");
    return *this;
}

Message& Message::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    m_stream << manipulator;
    return *this;
}

Message& Message::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    m_stream << manipulator;
    return *this;
}
} // namespace wynd::log
