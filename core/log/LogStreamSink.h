#pragma once
// A sink that writes formatted lines to an output stream it does not own, flushing after
// each line. Registered itself, it writes on its worker thread; inside a file sink it is
// never attached and writes on the logging thread.

#include "core/log/LogThreadedSink.h"

#include <ostream>
#include <string>

namespace wynd::log
{
class StreamSink : public ThreadedSink
{
public:
    explicit StreamSink(std::ostream* stream);
    // Writes what is queued, then flushes the stream.
    ~StreamSink() override;

    // The line, a line end, then a flush.
    void Write(const Entry& entry) override;

protected:
    void FlushOutput() override;

private:
    std::ostream* m_stream;
    std::string m_line; // reused, so a line costs no allocation once it has grown
};
} // namespace wynd::log
