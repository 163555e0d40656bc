/*
 * Tests sinks that write on a worker thread of their own, and the registry while several threads
 * log at once. Attach starts the worker, Log hands it an entry, and the worker passes entries to
 * Write in the order they came. Flush, Detach and destruction wait for the worker, which is what
 * lets a test read the results without a lock. The registry tests line their threads up with
 * atomics and spinning loops, so that logging truly overlaps with Shutdown or with the other
 * threads.
 */
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogStreamSink.h"
#include "core/log/LogThreadedSink.h"
#include "core/thread/Thread.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace wynd::log;
using TestSupport::CaptureSink;
using TestSupport::LogRecord;

namespace
{
// What a recording threaded sink's worker wrote. Filled by the worker; read by the test
// after Flush, Detach or destruction returned (each waits for the worker).
struct Written
{
    std::vector<std::string> messages;
    std::set<std::string> threadNames; // as the kernel has them
    std::set<std::string> recordNames; // as the thread module has them
    // Holds each thread that ever ran Write; the test thread must not be among them.
    std::set<pthread_t> threads;
    bool deleted = false;
};

class RecordingSink final : public ThreadedSink
{
public:
    explicit RecordingSink(Written* written) : m_written(written) {}
    // The worker has to stop here and not in the base class: it calls this class's Write, which
    // uses m_written, and by the time the base destructor runs this part of the object is gone.
    // Only then is deleted set, so it also means that the last entry has been written.
    ~RecordingSink() override
    {
        StopWorker();
        m_written->deleted = true;
    }

    void Write(const Entry& entry) override
    {
        // A Linux thread name has at most 15 characters and a terminating zero, so 16 bytes hold
        // it whole; "Log Sink Thread" is exactly 15 long.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_written->threadNames.insert(name);
        m_written->recordNames.insert(Halvorne::Thread::GetName());
        m_written->threads.insert(pthread_self());
        m_written->messages.push_back(entry.message);
    }

private:
    Written* m_written;
};

Entry Numbered(int n)
{
    Entry entry;
    entry.message = std::to_string(n);
    return entry;
}

// The end is left out: Sequence(0, 3) gives "0", "1", "2".
std::vector<std::string> Sequence(int from, int to)
{
    std::vector<std::string> messages;
    for (int n = from; n < to; ++n)
    {
        messages.push_back(std::to_string(n));
    }
    return messages;
}

TEST(LogThreadedSink, DropsWithoutAWorker)
{
    Written written;
    {
        RecordingSink sink(&written);
        EXPECT_FALSE(sink.HasWorker());
        // Nobody would ever write this entry, so it is dropped and not queued. Flush and Detach
        // must likewise return at once and not wait for a worker that does not exist.
        sink.Log(Numbered(1));
        sink.Flush(); // nothing to do
        sink.Detach();
    }
    EXPECT_TRUE(written.messages.empty());
    EXPECT_TRUE(written.deleted);
}

TEST(LogThreadedSink, WritesEveryEntryInOrderOnItsNamedWorker)
{
    Written written;
    RecordingSink sink(&written);
    sink.Attach();
    ASSERT_TRUE(sink.HasWorker());
    sink.Attach(); // a second Attach while the worker runs changes nothing
    for (int n = 0; n < 2000; ++n)
    {
        sink.Log(Numbered(n));
    }
    sink.Flush(); // returns when everything logged before it is written
    EXPECT_EQ(written.messages, Sequence(0, 2000));
    EXPECT_TRUE(sink.HasWorker());
    // A second batch after Flush shows that flushing only waits: the same worker carries on, and
    // the order runs through from 0 to 2999.
    for (int n = 2000; n < 3000; ++n)
    {
        sink.Log(Numbered(n));
    }
    // Stops the worker after it has written the queue, so the record can be read freely from here
    // on.
    sink.Detach();
    EXPECT_FALSE(sink.HasWorker());
    sink.Log(Numbered(-1)); // dropped
    EXPECT_EQ(written.messages, Sequence(0, 3000));
    EXPECT_EQ(written.threadNames, std::set<std::string>{"Log Sink Thread"});
    EXPECT_EQ(written.recordNames, std::set<std::string>{ThreadedSink::kWorkerName});
    EXPECT_EQ(written.threads.count(pthread_self()), 0u);
}

TEST(LogThreadedSink, DestructionWritesWhatWasQueued)
{
    Written written;
    {
        // No Flush or Detach: leaving the block has to write all 500 entries by itself.
        RecordingSink sink(&written);
        sink.Attach();
        for (int n = 0; n < 500; ++n)
        {
            sink.Log(Numbered(n));
        }
    }
    EXPECT_EQ(written.messages, Sequence(0, 500));
}

TEST(LogThreadedSink, FlushWhileOtherThreadsLogKeepsEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1500;
    Written written;
    RecordingSink sink(&written);
    sink.Attach();
    // Counts the loggers still at work. The test thread keeps flushing until it reaches 0, so
    // Flush meets a queue that others are filling.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
    {
        loggers.emplace_back(
            [&sink, &running, t]
            {
                for (int n = 0; n < kPerThread; ++n)
                {
                    Entry entry;
                    entry.message = std::to_string(t) + ":" + std::to_string(n);
                    sink.Log(entry);
                }
                running.fetch_sub(1);
            });
    }
    while (running.load() > 0)
    {
        sink.Flush();
    }
    for (auto& logger : loggers)
    {
        logger.join();
    }
    // Comes after the joins, when all 6000 entries have been handed over, so the worker can write
    // the remainder before the count is checked.
    sink.Detach();

    ASSERT_EQ(written.messages.size(), static_cast<size_t>(kThreads * kPerThread));
    // Threads may interleave in any way, but each one's numbers must rise without a gap. "2:7" is
    // thread 2 with number 7, and is right only if next[2] is 7 at that point.
    std::vector<int> next(kThreads, 0);
    for (const std::string& message : written.messages)
    {
        const int t = std::stoi(message.substr(0, message.find(':')));
        const int n = std::stoi(message.substr(message.find(':') + 1));
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
}

TEST(LogThreadedSink, RegisteredStreamSinkWritesOnItsWorker)
{
    std::ostringstream stream;
    Enable();
    AddSink(new StreamSink(&stream));
    for (int n = 0; n < 300; ++n)
    {
        WYND_LOG(MainSource(), LEVEL_INFO) << "line " << n;
    }
    Shutdown(); // detaches: every queued line is written first
    std::istringstream lines(stream.str());
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
    {
        // Only the two ends of a line are compared, since the time and the thread id between them
        // vary from run to run. The size check keeps the subtraction below from wrapping around.
        const std::string end = "} line " + std::to_string(n);
        ASSERT_GE(line.size(), end.size());
        EXPECT_EQ(line.substr(line.size() - end.size()), end);
        EXPECT_EQ(line.substr(0, 2), "I ");
        ++n;
    }
    EXPECT_EQ(n, 300);
}

TEST(LogRegistry, LoggingWhileAnotherThreadShutsDownIsSafe)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round)
    {
        // Both records are declared before the sinks and the threads, so they outlive whatever
        // writes to them in this round.
        LogRecord record;
        Written written;
        Enable();
        AddSink(new CaptureSink(&record));
        AddSink(new RecordingSink(&written));
        std::atomic<bool> go{false};
        std::atomic<int> logged{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < kThreads; ++t)
        {
            loggers.emplace_back(
                [&go, &logged]
                {
                    // Holds the loggers back until all of them exist, so they start together.
                    while (!go.load())
                    {
                    }
                    for (int n = 0; n < 400; ++n)
                    {
                        WYND_LOG(MainSource(), LEVEL_DEBUG) << "n=" << n;
                        logged.fetch_add(1);
                    }
                });
        }
        go = true;
        // Shutdown falls at a different point in each of four rounds: after at least 0, 100, 200
        // or 300 of the 1600 lines.
        while (logged.load() < 100 * (round % 4))
        {
        }
        Shutdown();
        // Taken while loggers may still be running; the same count after the joins shows that
        // lines logged later reached no sink.
        const size_t captured = record.entries.size(); // no sink writes after Shutdown
        for (auto& logger : loggers)
        {
            logger.join();
        }
        EXPECT_TRUE(record.deleted);
        EXPECT_TRUE(written.deleted);
        EXPECT_EQ(record.entries.size(), captured);
        // The threaded sink wrote every line it had been handed.
        EXPECT_EQ(written.messages.size(), captured);
        WYND_LOG(MainSource(), LEVEL_DEBUG) << "after";
    }
}

TEST(LogRegistry, ThreadIdTextsAreStablePerThreadAndDistinctAcrossThreads)
{
    LogRecord record;
    Enable();
    AddSink(new CaptureSink(&record));
    // Each thread adds to arrived twice, before and after its lines. The test releases them at 3,
    // and none of them ends before it reaches 6, so all three identities are in use at once for
    // the whole time.
    constexpr int kThreads = 3;
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
    {
        loggers.emplace_back(
            [&arrived, &release, t]
            {
                // All alive at once, so the platform cannot reuse an identity.
                arrived.fetch_add(1);
                while (!release.load())
                {
                }
                for (int n = 0; n < 50; ++n)
                {
                    // The message is the thread's index, by which the entries are sorted into
                    // groups below.
                    WYND_LOG(MainSource(), LEVEL_DEBUG) << t;
                }
                arrived.fetch_add(1);
                while (arrived.load() < 2 * kThreads)
                {
                }
            });
    }
    while (arrived.load() < kThreads)
    {
    }
    release = true;
    for (auto& logger : loggers)
    {
        logger.join();
    }
    Shutdown();

    ASSERT_EQ(record.entries.size(), static_cast<size_t>(kThreads * 50));
    std::vector<std::set<std::string>> idsOfThread(kThreads);
    for (const Entry& entry : record.entries)
    {
        idsOfThread[std::stoi(entry.message)].insert(entry.thread);
    }
    std::set<std::string> all;
    for (const auto& ids : idsOfThread)
    {
        // One id per thread means that it stayed the same over all 50 lines. The check stops the
        // test before an empty set could be dereferenced.
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.begin()->substr(0, 2), "0x");
        all.insert(*ids.begin());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads));
}
} // namespace
