#include "core/log/LogStreamSink.h"

#include "core/log/LogLine.h"

namespace wynd::log
{
StreamSink::StreamSink(std::ostream* stream) : m_stream(stream) {}

StreamSink::~StreamSink()
{
    // The worker must be gone before this object is: it calls Write.
    StopWorker();
    FlushOutput();
}

void StreamSink::Write(const Entry& entry)
{
    if (m_stream == nullptr)
    {
        return;
    }
    m_line.clear();
    AppendEntryText(m_line, entry);
    m_line.push_back(m_stream->widen('\n'));
    m_stream->write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
    m_stream->flush();
}

void StreamSink::FlushOutput()
{
    if (m_stream != nullptr)
    {
        m_stream->flush();
    }
}
} // namespace wynd::log
