#pragma once
// Log sinks: where entries end up. The registry calls Attach when a sink is added, Log
// for every entry, and Detach before it deletes the sink. Every call into a registered
// sink is made under the registry lock, which is not recursive: a sink must not log.

#include "core/log/LogEntry.h"

#include <sstream>

namespace wynd::log
{
class Sink
{
public:
    Sink() = default;
    virtual ~Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    virtual void Write(const Entry& entry) = 0;
    virtual void Attach() {}
    virtual void Detach() {}
    virtual void Flush() {}
    // What the registry calls for every entry.
    virtual void Log(const Entry& entry) { Write(entry); }
    // Whether the sink wants the lines logged before it was added (the run's log file).
    [[nodiscard]] virtual bool TakesEarlierLines() const { return false; }
    // Called on each listed sink, under the registry lock, when a sink that takes
    // earlier lines is added, before it gets any line of its own: a sink that kept lines
    // for it writes them into later.
    virtual void HandOver(Sink& later) { (void)later; }
};

// Discards everything.
class NullSink final : public Sink
{
public:
    void Write(const Entry&) override {}
};

// Writes each line to standard error and flushes it.
class DebugSink final : public Sink
{
public:
    void Write(const Entry& entry) override;

private:
    std::ostringstream m_stream;
};
} // namespace wynd::log
