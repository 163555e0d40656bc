// The download thread: a queue of new transfers in front of a transfer loop.
#include "core/net/UrlDownloadThread.h"

#include "core/thread/Thread.h"
#include "core/net/UrlTransferLoop.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace Halvorne::URL::Detail
{
namespace
{
// The longest wait between rounds when nothing happens.
constexpr int kIdleWaitMs = 1000;

class DownloadThread
{
public:
    [[nodiscard]] bool IsValid() const { return m_loop.IsValid(); }

    [[nodiscard]] bool Push(Transfer* transfer)
    {
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            wasEmpty = m_incoming.empty();
            try
            {
                m_incoming.push_back(transfer);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
        }
        // The thread takes the whole queue at once: one wake-up covers every transfer
        // queued before it looks, so only the first of a burst pays for one.
        if (wasEmpty)
        {
            m_loop.Wake();
        }
        return true;
    }

    static int Main(void* self) { static_cast<DownloadThread*>(self)->Loop(); }

private:
    [[noreturn]] void Loop()
    {
        std::vector<Transfer*> starting;
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                starting.swap(m_incoming);
            }
            for (Transfer* transfer : starting)
            {
                m_loop.Start(transfer);
            }
            starting.clear();
            m_loop.Run(kIdleWaitMs, true);
        }
    }

    TransferLoop m_loop;
    std::mutex m_lock;
    std::vector<Transfer*> m_incoming;
};

std::atomic<DownloadThread*> g_thread{nullptr};
std::mutex g_startLock;

DownloadThread* GetDownloadThread()
{
    DownloadThread* thread = g_thread.load(std::memory_order_acquire);
    if (thread != nullptr)
    {
        return thread;
    }
    // Two first requests on two threads start one thread; a failed start is retried by
    // the next request.
    std::lock_guard<std::mutex> guard(g_startLock);
    thread = g_thread.load(std::memory_order_acquire);
    if (thread != nullptr)
    {
        return thread;
    }
    thread = new (std::nothrow) DownloadThread;
    if (thread == nullptr)
    {
        return nullptr;
    }
    if (!thread->IsValid() || !Thread::CreateDetached(&DownloadThread::Main, thread, kDownloadThreadName))
    {
        delete thread;
        return nullptr;
    }
    // Never deleted: the thread runs until the process ends.
    g_thread.store(thread, std::memory_order_release);
    return thread;
}
} // namespace

bool QueueOnDownloadThread(Transfer* transfer)
{
    DownloadThread* thread = GetDownloadThread();
    return thread != nullptr && thread->Push(transfer);
}
} // namespace Halvorne::URL::Detail
