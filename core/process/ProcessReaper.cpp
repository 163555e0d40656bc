// The process reaper: one thread that reaps the children nobody watches.
#include "core/process/ProcessMonitor.h"

#include "core/process/ProcessWait.h"
#include "core/thread/Thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

namespace Halvorne::Process
{
namespace
{
constexpr const char* kReaperThreadName = "Process Reaper";
// How often children without a pidfd are looked at.
constexpr int kSweepMs = 50;

struct Pending
{
    int pid;
    int pidfd; // -1 without kernel support
};

constinit std::mutex g_mutex;
std::vector<Pending>* g_pending = nullptr; // under g_mutex; kept for the process's life
int g_wake = -1;                           // eventfd, written to add work
bool g_running = false;                    // under g_mutex

// Reaps what has ended; gives the poll set for the next wait and its time limit.
int Sweep(std::vector<pollfd>* watch)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    watch->clear();
    watch->push_back({g_wake, POLLIN, 0});
    bool needSweep = false;
    std::vector<Pending>& pending = *g_pending;
    for (std::size_t i = 0; i < pending.size();)
    {
        int status = 0;
        if (Detail::WaitForProcess(pending[i].pid, -1, true, 0, &status) == Detail::WAIT_ENDED)
        {
            if (pending[i].pidfd >= 0)
            {
                close(pending[i].pidfd);
            }
            pending[i] = pending.back();
            pending.pop_back();
            continue;
        }
        if (pending[i].pidfd >= 0)
        {
            watch->push_back({pending[i].pidfd, POLLIN, 0});
        }
        else
        {
            needSweep = true;
        }
        ++i;
    }
    return needSweep ? kSweepMs : -1;
}

int ReaperMain(void*)
{
    std::vector<pollfd> watch;
    for (;;)
    {
        // Without memory for the whole poll set, the next look comes after a sweep's pause.
        int limit = kSweepMs;
        try
        {
            limit = Sweep(&watch);
        }
        catch (const std::bad_alloc&)
        {
        }
        if (poll(watch.data(), watch.size(), limit) > 0 && (watch[0].revents & POLLIN))
        {
            eventfd_t drained = 0;
            (void)eventfd_read(g_wake, &drained);
        }
    }
    return 0;
}

// Under g_mutex.
bool EnsureReaper()
{
    if (g_running)
    {
        return true;
    }
    if (!g_pending)
    {
        g_pending = new (std::nothrow) std::vector<Pending>();
        if (!g_pending)
        {
            return false;
        }
    }
    if (g_wake < 0)
    {
        g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_wake < 0)
        {
            return false;
        }
    }
    g_running = Thread::CreateDetached(ReaperMain, nullptr, kReaperThreadName);
    return g_running;
}
} // namespace

void ReapWhenEnded(int pid)
{
    if (pid <= 0)
    {
        return;
    }
    int status = 0;
    if (Detail::WaitForProcess(pid, -1, true, 0, &status) == Detail::WAIT_ENDED)
    {
        return;
    }
    const int pidfd = Detail::OpenPidfd(pid);
    std::lock_guard<std::mutex> lock(g_mutex);
    bool added = false;
    if (EnsureReaper())
    {
        try
        {
            g_pending->push_back({pid, pidfd});
            added = true;
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    if (!added)
    {
        // Without the reaper the child is left to be reaped when this process ends.
        if (pidfd >= 0)
        {
            close(pidfd);
        }
        return;
    }
    (void)eventfd_write(g_wake, 1);
}

int PendingReapCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_pending ? static_cast<int>(g_pending->size()) : 0;
}
} // namespace Halvorne::Process
