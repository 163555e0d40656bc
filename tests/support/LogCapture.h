#pragma once
// Helpers for tests of the logging library: a fixed clock, and a sink that records what
// reaches it into a record the test owns (the registry deletes the sink itself).

#include "core/log/LogClock.h"
#include "core/log/LogEntry.h"
#include "core/log/LogLine.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogSink.h"
#include "core/time/Time.h"

#include <atomic>
#include <string>
#include <vector>

namespace TestSupport
{
// The time every line and file name sees while FixedLogClock is set.
inline std::atomic<Halvorne::u64> g_logClockNow{0};

inline Halvorne::u64 FixedLogClock()
{
    return g_logClockNow.load();
}

// A time value from UTC calendar fields.
inline Halvorne::u64 UtcTime(int year, int month, int day, int hour, int minute, int second,
                             int nanosecond = 0)
{
    const Halvorne::Time::CalendarTime calendar{year, month, day, hour, minute, second, nanosecond, 0, 0};
    return Halvorne::Time::FromCalendar(&calendar);
}

// What a CaptureSink saw. Written under the registry lock; read by the test once the
// loggers are done.
struct LogRecord
{
    std::vector<wynd::log::Entry> entries;
    std::vector<std::string> lines;
    int attached = 0;
    int detached = 0;
    bool deleted = false;
};

class CaptureSink final : public wynd::log::Sink
{
public:
    explicit CaptureSink(LogRecord* record) : m_record(record) {}
    ~CaptureSink() override { m_record->deleted = true; }

    void Write(const wynd::log::Entry& entry) override
    {
        m_record->entries.push_back(entry);
        std::string line;
        wynd::log::AppendEntryText(line, entry);
        m_record->lines.push_back(line);
    }
    void Attach() override { ++m_record->attached; }
    void Detach() override { ++m_record->detached; }

private:
    LogRecord* m_record;
};

// Logging on, with the clock fixed at now and one capture sink into the record; the
// fixtures of the logging tests start with it and end with StopCapturedLogging.
inline void StartCapturedLogging(Halvorne::u64 now, LogRecord* record)
{
    g_logClockNow = now;
    wynd::log::SetClock(FixedLogClock);
    wynd::log::Enable();
    wynd::log::AddSink(new CaptureSink(record));
}

inline void StopCapturedLogging()
{
    wynd::log::Shutdown();
    wynd::log::SetClock(nullptr);
}
} // namespace TestSupport
