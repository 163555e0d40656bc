/*
 * Runs queued tasks one at a time on a single thread, in a loop that ends when the stop flag is
 * cleared and the queue is empty. The destructor and that thread meet through three atomics: the
 * running flag, the deadline and the start time of the current task. Requests made here keep a
 * pointer to the deadline, so they must not be sent after the processor is gone.
 */
#include "analytics/transport/AnalyticsEventProcessor.h"

#include "core/sync/Lock.h"

#include <cstdlib>

namespace qva::analytics
{
namespace
{
long long NowTicks()
{
    return static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count());
}
} // namespace

AnalyticsEventProcessor::AnalyticsEventProcessor(std::chrono::milliseconds shutdownGrace)
    : m_shutdownGrace(shutdownGrace)
{
    if (!Halvorne::Thread::Create(&AnalyticsEventProcessor::ProcessEvents, this, &m_thread, "Analytics"))
    {
        // Without its thread the processor takes tasks and drops them with the queue.
        m_thread = nullptr;
    }
}

AnalyticsEventProcessor::~AnalyticsEventProcessor()
{
    if (!m_thread)
    {
        return;
    }
    // Converted to clock ticks so that it can be added to and compared with NowTicks.
    const long long grace = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_shutdownGrace).count());
    const long long now = NowTicks();
    const long long since = m_taskSince.load();
    // With a grace of 1500 ms, a task begun 1600 ms ago makes the deadline now; one begun 1000 ms
    // ago still gets the full 1500 ms from now.
    const bool stuck = since != 0 && now - since >= grace;
    m_deadline.store(stuck ? now : now + grace);
    m_running.exchange(0);
    // Wakes a thread waiting on an empty queue, which would otherwise not see the cleared flag.
    Halvorne::Lock::Event::Set(m_queue.Event());
    if (!Halvorne::Thread::Join(m_thread))
    {
        std::abort();
    }
    Halvorne::Thread::Release(m_thread);
    m_thread = nullptr;
}

void AnalyticsEventProcessor::Enqueue(Task task)
{
    m_queue.Push(std::move(task));
}

std::shared_ptr<http::Request> AnalyticsEventProcessor::CreateRequest(const std::string& url, int method)
{
    return std::make_shared<http::AnalyticsRequest>(url, method, &m_deadline);
}

bool AnalyticsEventProcessor::PastDeadline() const
{
    const long long deadline = m_deadline.load();
    return deadline != 0 && NowTicks() >= deadline;
}

int AnalyticsEventProcessor::ProcessEvents(void* self)
{
    static_cast<AnalyticsEventProcessor*>(self)->Run();
    return 0;
}

void AnalyticsEventProcessor::Run()
{
    // The flag is looked at after every Pop: the stop signal may be the one a Pop
    // consumed while tasks were still queued.
    while (m_running.load() != 0 || !m_queue.Empty())
    {
        Task task;
        if (!m_queue.Pop(task))
        {
            continue;
        }
        // Past the deadline, tasks are still popped but not run, which empties the queue and lets
        // the loop end.
        if (!PastDeadline())
        {
            m_taskSince.store(NowTicks());
            task();
            m_taskSince.store(0);
        }
    }
}
} // namespace qva::analytics
