#pragma once
// The request processor with its "Analytics" thread. Destruction lets the thread run
// every task queued before it, up to a shutdown deadline: once the deadline has passed,
// the transfer in flight is aborted (within about a tenth of a second) and the tasks
// still queued are dropped, so a stalled collector never holds the program's exit
// longer than the grace. A task that has already run for the grace when destruction
// begins is stuck on its collector: it is aborted, and the rest dropped, at once.

#include "analytics/transport/RequestProcessor.h"

#include "core/thread/BlockingQueue.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qva::analytics
{
// What the exit gives the last events: enough for a collector that answers, and a
// silent one holds the end of the run no longer.
constexpr std::chrono::milliseconds kShutdownGrace{1500};

class AnalyticsEventProcessor final : public RequestProcessor
{
public:
    explicit AnalyticsEventProcessor(std::chrono::milliseconds shutdownGrace = kShutdownGrace);
    ~AnalyticsEventProcessor() override;
    AnalyticsEventProcessor(const AnalyticsEventProcessor&) = delete;
    AnalyticsEventProcessor& operator=(const AnalyticsEventProcessor&) = delete;

    void Enqueue(Task task) override;
    std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) override;


private:
    static int ProcessEvents(void* self);
    void Run();

    Halvorne::Util::BlockingQueue<Task> m_queue;
    Halvorne::Thread::ThreadRecord* m_thread = nullptr;
    [[nodiscard]] bool PastDeadline() const;

    std::atomic<int> m_running{1};
    std::chrono::milliseconds m_shutdownGrace;
    // Steady-clock ticks after which transfers stop and queued tasks are dropped; 0 until
    // destruction begins.
    std::atomic<long long> m_deadline{0};
    // Steady-clock ticks at which the task under way began; 0 while none runs.
    std::atomic<long long> m_taskSince{0};
};
} // namespace qva::analytics
