// Whole thread names read while their threads rename themselves, end and start: a
// reader sees a name that thread gave itself, whole, or none; never a mix of two, and
// never another thread's.
#include "diagnostics/inspection/ThreadNames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne::Crash;

namespace
{
std::string NameOf(int thread, int turn)
{
    // Long and of one letter, so that a torn copy would show two letters.
    return std::string(100, static_cast<char>('a' + (thread * 7 + turn) % 26)) + "-" + std::to_string(thread);
}

TEST(ThreadNamesConcurrency, ReadersSeeWholeNamesOfTheRightThread)
{
    constexpr int kWriters = 4;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> ids[kWriters] = {};
    std::atomic<long> reads{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
    {
        writers.emplace_back(
            [&, t]
            {
                // Every few turns this writer ends and a fresh thread takes its place,
                // so slots are given back and taken again.
                while (!stop.load())
                {
                    std::thread life(
                        [&, t]
                        {
                            ids[t] = gettid();
                            for (int turn = 0; turn < 200 && !stop.load(); ++turn)
                            {
                                RememberThreadName(NameOf(t, turn).c_str());
                            }
                            ids[t] = 0;
                        });
                    life.join();
                }
            });
    }
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 2; ++r)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    for (int t = 0; t < kWriters; ++t)
                    {
                        const pid_t id = ids[t].load();
                        char name[kThreadNameBytes];
                        if (id == 0 || !FindRememberedThreadName(id, name, sizeof name))
                        {
                            continue;
                        }
                        reads.fetch_add(1);
                        const std::string text = name;
                        const std::string suffix = "-" + std::to_string(t);
                        const bool whole = text.size() == 100 + suffix.size() &&
                                           text.find_first_not_of(text[0]) == 100 &&
                                           text.compare(100, std::string::npos, suffix) == 0;
                        // The kernel gives no id again within the test's time, so a name
                        // found is this writer's.
                        if (!whole)
                        {
                            bad.fetch_add(1);
                        }
                    }
                }
            });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (std::thread& thread : readers)
    {
        thread.join();
    }
    for (std::thread& thread : writers)
    {
        thread.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

TEST(ThreadNamesConcurrency, AnEndedThreadsNameIsForgotten)
{
    pid_t id = 0;
    std::thread thread(
        [&]
        {
            id = gettid();
            RememberThreadName("a name of more than fifteen bytes");
            char name[kThreadNameBytes];
            EXPECT_TRUE(FindRememberedThreadName(id, name, sizeof name));
            EXPECT_STREQ(name, "a name of more than fifteen bytes");
        });
    thread.join();
    char name[kThreadNameBytes];
    EXPECT_FALSE(FindRememberedThreadName(id, name, sizeof name));
    EXPECT_STREQ(name, "");
}
} // namespace
