/*
 * Puts the log facility under load from many threads and checks that text reaches the files whole.
 * The first test lets eight writers share four files while one more thread changes settings, runs
 * idle passes and closes files, then parses the files and looks for every line number of every
 * writer. The second races writers against the shutdown inside a child process, since a shutdown
 * is final, and hands its verdict back as an exit code. Both write the writer and line number as
 * the text, so that a lost, doubled or torn line shows up in CheckLines or in the counts.
 */
#include "core/log/NumberedLog.h"

#include "core/time/Time.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace
{
// A tick that runs a hundred times faster than the real one, so the flush thread closes
// files again and again while they are written.
u32 FastTick()
{
    // The product may wrap, which is well defined for an unsigned type. An idle limit of 200 ticks
    // passes in 2 real milliseconds.
    return Time::GetTickMilliseconds() * 100u;
}

constexpr int kWriters = 8;
constexpr int kLinesPerWriter = 400;
constexpr int kFiles = 4;

// "hh:mm:ss.ffff " then "w<writer> n<line>\n": every line must arrive whole, once.
void CheckLines(const std::string& text, std::map<int, std::vector<int>>& seen)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
        {
            continue; // headers
        }
        int writer = -1;
        int number = -1;
        char rest = 0;
        // The starred fields match the time without being counted, so a whole line gives exactly
        // 2. Text stuck to the number would fill the last field and give 3. A failed ASSERT leaves
        // this function but not its caller.
        ASSERT_EQ(std::sscanf(line.c_str(), "%*2d:%*2d:%*2d.%*4d w%d n%d%c", &writer, &number, &rest), 2)
            << line;
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, kWriters);
        seen[writer].push_back(number);
    }
}

std::string NameOf(int file)
{
    return "Logs/stress-" + std::to_string(file) + ".log";
}

TEST(NumberedLogConcurrency, WritersOptionsAndTheFlushThreadShareTheFacility)
{
    TempDir dir;
    Log::SetTickSource(FastTick);
    const std::string base = dir.Path() + "/";
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_DIRECTORY, base.c_str()));
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_IDLE_MS, 200));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer)
    {
        threads.emplace_back(
            [writer]
            {
                for (int line = 0; line < kLinesPerWriter; ++line)
                {
                    const std::string name = NameOf((writer + line) % kFiles);
                    if (line % 3 == 0)
                    {
                        char text[64];
                        const int length = std::snprintf(text, sizeof text, "w%d n%d\n", writer, line);
                        // Raw and formatted writes make the slots reopen in the other way.
                        Log::Write(0, name.c_str(), text, static_cast<u32>(length));
                    }
                    else
                    {
                        Log::PrintfToFile(0, name.c_str(), "w%d n%d\n", writer, line);
                    }
                }
            });
    }
    // Settings and clean-up passes from other threads at the same time.
    threads.emplace_back(
        [&stop]
        {
            int round = 0;
            while (!stop)
            {
                // Logs 5 to 7 are written by no thread here; the changes press on the shared
                // settings while log 0 is in use.
                EXPECT_TRUE(Log::SetOption(5 + round % 3, Log::LOG_OPTION_MAX_OPEN_MS, 100 + round));
                EXPECT_GE(Log::GetLogCount(), Log::kDefaultLogCount);
                EXPECT_TRUE(Log::IsEnabled(0));
                Log::FlushIdle();
                if (round % 16 == 0)
                {
                    Log::CloseAll(0);
                }
                ++round;
                std::this_thread::yield();
            }
        });
    for (int writer = 0; writer < kWriters; ++writer)
    {
        threads[static_cast<size_t>(writer)].join();
    }
    // The flag is set after the writers are joined, so the settings thread competes with them to
    // their last line.
    stop = true;
    threads.back().join();
    Log::CloseAll(0);

    std::map<int, std::vector<int>> seen;
    for (int file = 0; file < kFiles; ++file)
    {
        CheckLines(ReadFile(base + NameOf(file)), seen);
    }
    for (int writer = 0; writer < kWriters; ++writer)
    {
        // A writer with no lines gets an empty vector here and fails the size check. Its lines are
        // spread over four files and arrive out of order; once sorted, 400 numbers that equal
        // their index leave no room for a gap or a double.
        std::vector<int>& numbers = seen[writer];
        ASSERT_EQ(numbers.size(), static_cast<size_t>(kLinesPerWriter)) << "writer " << writer;
        std::sort(numbers.begin(), numbers.end());
        for (int line = 0; line < kLinesPerWriter; ++line)
        {
            ASSERT_EQ(numbers[static_cast<size_t>(line)], line) << "writer " << writer;
        }
    }
    EXPECT_TRUE(Log::SetOption(0, Log::LOG_OPTION_IDLE_MS, 0));
    Log::SetTickSource(nullptr);
}

// Shuts the facility down for good, so it runs in a fresh process.
int WriteWhileShuttingDown(const std::string& base)
{
    if (!Log::SetOption(0, Log::LOG_OPTION_DIRECTORY, base.c_str()))
    {
        return 1;
    }
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
    {
        writers.emplace_back(
            [&, writer]
            {
                for (int line = 0; !stop; ++line)
                {
                    // The file is fixed for each writer here, so two share one: writers 1 and 5
                    // both take file 1.
                    const std::string name = NameOf(writer % kFiles);
                    if (line % 2 == 0)
                    {
                        Log::PrintfToFile(0, name.c_str(), "w%d n%d\n", writer, line);
                    }
                    else
                    {
                        const std::string text =
                            "w" + std::to_string(writer) + " n" + std::to_string(line) + "\n";
                        Log::Write(0, name.c_str(), text.data(), static_cast<u32>(text.size()));
                    }
                    // Calls are counted, not lines in a file, so the count still rises after the
                    // shutdown and the second wait below can end.
                    written.fetch_add(1);
                }
            });
    }
    while (written < 200)
    {
        std::this_thread::yield();
    }
    Log::Shutdown();
    // Writers go on against the shut-down facility for a while.
    const int atShutdown = written.load();
    while (written < atShutdown + 2000)
    {
        std::this_thread::yield();
    }
    std::vector<std::string> after;
    for (int file = 0; file < kFiles; ++file)
    {
        // Taken while the writers are still running; a line that lands later makes the comparison
        // below fail.
        after.push_back(ReadFile(base + NameOf(file)));
    }
    stop = true;
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    std::map<int, std::vector<int>> seen;
    int result = 0;
    for (int file = 0; file < kFiles; ++file)
    {
        const std::string text = ReadFile(base + NameOf(file));
        if (text != after[static_cast<size_t>(file)])
        {
            result = 2; // written after shutdown
        }
        CheckLines(text, seen);
    }
    // The ASSERTs in CheckLines only record a failure in this process, so it is turned into an
    // exit code for the parent. The number of lines is not checked, as those after the shutdown
    // are dropped.
    if (::testing::Test::HasFailure())
    {
        result = 3; // a line that did not arrive whole
    }
    std::error_code ignored;
    // std::exit does not run the destructors of the caller's locals, so the folder is removed here
    // by hand.
    std::filesystem::remove_all(base, ignored);
    return result;
}

TEST(NumberedLogConcurrencyDeathTest, WritesRacingTheShutdownEndSafely)
{
    // This style runs the test program anew for the child instead of going on from a fork, so no
    // threads or log state of earlier tests come along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(std::exit(WriteWhileShuttingDown(dir.Path() + "/")), ::testing::ExitedWithCode(0), "");
}
} // namespace
