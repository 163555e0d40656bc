/*
 * Renders each entry into one reused stream, prints it to standard error, then empties the stream.
 */
#include "core/log/LogSink.h"

#include "core/log/LogLine.h"

#include <cstdio>

namespace wynd::log
{
void DebugSink::Write(const Entry& entry)
{
    FormatEntry(m_stream, entry);
    std::fprintf(stderr, "%s\n", m_stream.str().c_str());
    std::fflush(stderr);
    m_stream.str(std::string());
    m_stream.clear();
}
} // namespace wynd::log
