// The monitor thread of a launch with a result record.
#include "core/process/ProcessMonitor.h"

#include "core/process/ProcessWait.h"
#include "core/text/String.h"
#include "core/thread/CancellationHold.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"

#include <unistd.h>

#include <new>

namespace Halvorne::Process
{
namespace
{
constexpr const char* kMonitorNameFormat = "Process Monitor Thread (PID: %d)";
// The longest single wait, so stop and the time-out are seen soon.
constexpr u64 kWaitStepNs = 100'000'000;

// Created by StartMonitor, owned and freed by the monitor thread.
struct MonitorRecord
{
    MonitorStart start;
    int pidfd;
    LaunchResult* out;
};

void Finish(MonitorRecord* record, int waitStatus)
{
    LaunchResult* out = record->out;
    out->exitCode.store(record->start.child ? TerminationStatus(waitStatus) : 0, std::memory_order_relaxed);
    out->state.store(LAUNCH_STATE_ENDED, std::memory_order_release);
    if (record->start.onExit)
    {
        record->start.onExit(record->start.user);
    }
}

// Ended by stop or time-out: the program runs on, and a child goes to the reaper.
void Abandon(MonitorRecord* record, int error)
{
    record->out->error.store(error, std::memory_order_release);
    if (record->start.child)
    {
        ReapWhenEnded(record->start.pid);
    }
}

int MonitorMain(void* argument)
{
    MonitorRecord* record = static_cast<MonitorRecord*>(argument);
    LaunchResult* out = record->out;
    const u64 started = Time::Now();
    int waitStatus = record->start.status;
    bool ended = record->start.ended;
    while (!ended)
    {
        if (out->stop.load(std::memory_order_acquire))
        {
            Abandon(record, LAUNCH_ERROR_STOPPED);
            break;
        }
        u64 step = kWaitStepNs;
        if (record->start.timeout != 0)
        {
            const u64 elapsed = Time::Now() - started;
            if (elapsed >= record->start.timeout)
            {
                Abandon(record, LAUNCH_ERROR_TIMEOUT);
                break;
            }
            const u64 left = record->start.timeout - elapsed;
            step = left < step ? left : step;
        }
        // At least 1 ms per step, so a short remainder does not spin.
        const int milliseconds = static_cast<int>(step / 1'000'000) + 1;
        ended = Detail::WaitForProcess(record->start.pid, record->pidfd, record->start.child, milliseconds,
                                       &waitStatus) == Detail::WAIT_ENDED;
    }
    if (ended)
    {
        Finish(record, waitStatus);
    }
    if (record->pidfd >= 0)
    {
        close(record->pidfd);
    }
    delete record;
    return 0;
}
} // namespace

bool StartMonitor(const MonitorStart& start, LaunchResult* out, bool wait)
{
    MonitorRecord* record = new (std::nothrow) MonitorRecord{start, -1, out};
    if (!record)
    {
        if (start.child && !start.ended)
        {
            ReapWhenEnded(start.pid);
        }
        return false;
    }
    if (!start.ended)
    {
        record->pidfd = Detail::OpenPidfd(start.pid);
    }
    char name[64];
    String::Format(name, sizeof name, kMonitorNameFormat, start.pid);
    if (!Thread::Create(MonitorMain, record, &out->monitor, name))
    {
        out->monitor = nullptr;
        if (record->pidfd >= 0)
        {
            close(record->pidfd);
        }
        delete record;
        if (start.child && !start.ended)
        {
            ReapWhenEnded(start.pid);
        }
        return false;
    }
    if (wait)
    {
        (void)Thread::Join(out->monitor);
    }
    return true;
}

LaunchResult::~LaunchResult()
{
    Thread::CancellationHold hold; // the join of the monitor must not be unwound
    stop.store(1, std::memory_order_release);
    if (monitor)
    {
        (void)Thread::Join(monitor);
        Thread::Release(monitor);
        monitor = nullptr;
    }
}
} // namespace Halvorne::Process
