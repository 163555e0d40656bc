/*
 * Checks that temporary names and folders stay distinct when eight threads ask for them at once.
 * The name generator is one sequence for the whole process, set by SeedTemporaryNames, so the
 * first test can replay on one thread what the racing threads drew. The second test compares the
 * paths of the folders made.
 */
#include "core/file/TemporaryFiles.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Process;

namespace
{
constexpr int kThreads = 8;

// Racing callers each get the values of their own steps: together they draw exactly
// the sequence one caller would have drawn.
TEST(TemporaryNamesConcurrency, RacingCallersShareOneSequence)
{
    constexpr int kPerThread = 2000;
    SeedTemporaryNames(0xC0FFEE);
    // One list per thread, sized before the first thread starts: each thread appends to its own
    // element, so the lists need no lock and the generator is the one thing raced for.
    std::vector<std::vector<u32>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&drawn, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    drawn[static_cast<std::size_t>(t)].push_back(NextTemporaryNameValue());
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::vector<u32> all;
    for (const auto& values : drawn)
    {
        all.insert(all.end(), values.begin(), values.end());
    }
    // The same seed restarts the sequence for a single caller, which draws 8 * 2000 = 16000
    // values.
    SeedTemporaryNames(0xC0FFEE);
    std::vector<u32> sequence;
    for (int i = 0; i < kThreads * kPerThread; ++i)
    {
        sequence.push_back(NextTemporaryNameValue());
    }
    // Which thread got which value is up to the scheduler, so both lists are compared sorted. A
    // step lost or handed out twice leaves a difference.
    std::sort(all.begin(), all.end());
    std::sort(sequence.begin(), sequence.end());
    EXPECT_EQ(all, sequence);
}

TEST(TemporaryFoldersConcurrency, EveryCallerGetsAFolderOfItsOwn)
{
    TestSupport::TempDir dir;
    TestSupport::ScopedEnvironment environment;
    // Set before the threads start, since changing the environment while others read it is a race
    // of its own.
    environment.Set("TMPDIR", dir.Path());
    constexpr int kPerThread = 20;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&made, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    char path[1024];
                    // A failure is not reported from the thread; it shows below as a list shorter
                    // than 20.
                    if (CreateTemporaryFolder("Job", path, sizeof path))
                    {
                        made[static_cast<std::size_t>(t)].push_back(path);
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::set<std::string> distinct;
    for (const auto& paths : made)
    {
        EXPECT_EQ(paths.size(), static_cast<std::size_t>(kPerThread));
        distinct.insert(paths.begin(), paths.end());
    }
    // A set drops duplicates, so fewer than 8 * 20 = 160 entries means two callers were given the
    // same folder.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}
} // namespace
