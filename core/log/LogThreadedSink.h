#pragma once
// A sink that writes on a worker thread of its own ("Log Sink Thread"). Log queues a
// copy of the entry and returns; the worker writes the entries in the order they were
// queued. Flush and Detach return only when every entry queued before them is written.
//
// A derived class must call StopWorker() in its own destructor: the worker calls the
// derived Write, which must not run on a half-destroyed object.

#include "core/sync/Lock.h"
#include "core/log/LogSink.h"

#include <atomic>

namespace Halvorne::Thread
{
struct ThreadRecord;
} // namespace Halvorne::Thread

namespace Halvorne::Util
{
template <typename T>
class BlockingQueue;
} // namespace Halvorne::Util

namespace wynd::log
{
class ThreadedSink : public Sink
{
public:
    static constexpr const char* kWorkerName = "Log Sink Thread";

    ThreadedSink();
    ~ThreadedSink() override;

    // Starts the worker on a new queue. When the thread cannot be started no worker
    // runs and Log drops entries. Attaching a sink whose worker runs does nothing.
    void Attach() override;
    // Stops the worker after it has written everything queued; Log then drops entries.
    void Detach() override;
    // Has every entry queued so far written, lets the output catch up (FlushOutput)
    // while no worker writes, then starts a new worker. Entries logged meanwhile wait in
    // the new queue. Without a worker: FlushOutput alone.
    void Flush() override;
    // Queues a copy of the entry; drops it when no worker runs.
    void Log(const Entry& entry) override;

    [[nodiscard]] bool HasWorker();

protected:
    // Called by Flush while no worker runs (so nothing calls Write meanwhile).
    virtual void FlushOutput() {}
    // Detach, for the destructors of derived classes.
    void StopWorker();

private:
    using Queue = Halvorne::Util::BlockingQueue<Entry*>;
    struct WorkerStart;

    [[nodiscard]] bool StartWorker(Queue* queue);
    void StopWorker(Queue* replacement);
    // Puts replacement in the queue field; the old queue gets the end marker.
    Queue* ExchangeQueue(Queue* replacement, bool markEnd);
    static void DeleteQueue(Queue* queue);
    static int WorkerMain(void* argument);

    // Written under m_queueLock, so no entry can be pushed into a queue after its end
    // marker; read atomically by Log's quick test.
    std::atomic<Queue*> m_queue{nullptr};
    Halvorne::Thread::ThreadRecord* m_worker = nullptr; // under m_controlLock
    Halvorne::Lock::Mutex m_queueLock;                  // Log against the queue's exchange
    Halvorne::Lock::Mutex m_controlLock;                // Attach, Detach, Flush: one at a time
};
} // namespace wynd::log
