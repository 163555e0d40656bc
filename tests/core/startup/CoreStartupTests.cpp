/*
 * Checks the start-up sequence from within: the program registers nine steps of its own, which
 * have run by the time the tests start and leave their traces in the globals below. StartStep
 * notes each step's place and, at two steps, which modules were registered by then; StopStep
 * prints to stderr. Two tests compare those traces and the module registry with the fixed order,
 * one tries registrations that must be refused, and the last lets a child process exit and matches
 * what the stops printed.
 */
#include "core/base/StartupSteps.h"

#include "core/base/ModuleRegistry.h"
#include "core/thread/Thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Halvorne;
using Startup::Step;

namespace
{
// What this program's own steps saw when they ran.
constinit int g_position[Startup::STEP_COUNT] = {};
// Shared by all StartStep instances. constinit puts the zero in place before any dynamic
// initialisation, so a step that runs that early does not have its record reset later.
constinit int g_started = 0;
// Each of the three flags starts at the opposite of what the test expects, so a step that did not
// run shows as a failure.
constinit bool g_memoryRegisteredBeforeFileStack = true;
constinit bool g_memoryRegisteredBeforeProcessLaunch = false;
constinit bool g_threadRegisteredBeforeProcessLaunch = true;

bool Registered(const char* name)
{
    u16 id = 0;
    return Using::FindModuleId(name, id) && Using::Global().GetModule(id)->useCount > 0;
}

// True once the module's shutdown has run.
int IsDown(const char* name)
{
    // An unknown name gives 0, the same as a module whose shutdown pointer is still set.
    u16 id = 0;
    return Using::FindModuleId(name, id) && Using::Global().GetModule(id)->shutdown == nullptr ? 1 : 0;
}

// The registered functions take no arguments, so each step gets an instance of its own to know
// which one it is.
template <Step S>
void StartStep()
{
    // The increment comes first: positions start at 1, and a 0 left in g_position means the step
    // did not run.
    g_position[S] = ++g_started;
    if (S == Startup::STEP_FILE_STACK)
    {
        g_memoryRegisteredBeforeFileStack = Registered("Halvorne::Memory");
    }
    if (S == Startup::STEP_PROCESS_LAUNCH)
    {
        g_memoryRegisteredBeforeProcessLaunch = Registered("Halvorne::Memory");
        g_threadRegisteredBeforeProcessLaunch = Registered("Halvorne::Thread");
    }
}

template <Step S>
void StopStep()
{
    std::fprintf(stderr, "stop %d thread=%d memory=%d\n", static_cast<int>(S), IsDown("Halvorne::Thread"),
                 IsDown("Halvorne::Memory"));
}

HALVORNE_STARTUP_STEP(s_nullStream, Startup::STEP_NULL_STREAM, StartStep<Startup::STEP_NULL_STREAM>,
                      StopStep<Startup::STEP_NULL_STREAM>);
HALVORNE_STARTUP_STEP(s_counter, Startup::STEP_ARCHIVE_THREAD_COUNTER, StartStep<Startup::STEP_ARCHIVE_THREAD_COUNTER>,
                      StopStep<Startup::STEP_ARCHIVE_THREAD_COUNTER>);
HALVORNE_STARTUP_STEP(s_archive, Startup::STEP_ARCHIVE_MODULE, StartStep<Startup::STEP_ARCHIVE_MODULE>,
                      StopStep<Startup::STEP_ARCHIVE_MODULE>);
HALVORNE_STARTUP_STEP(s_fileUse, Startup::STEP_FILE_USE, StartStep<Startup::STEP_FILE_USE>,
                      StopStep<Startup::STEP_FILE_USE>);
HALVORNE_STARTUP_STEP(s_streaming, Startup::STEP_STREAMING_STORAGE, StartStep<Startup::STEP_STREAMING_STORAGE>,
                      StopStep<Startup::STEP_STREAMING_STORAGE>);
HALVORNE_STARTUP_STEP(s_statistics, Startup::STEP_DOWNLOAD_STATISTICS, StartStep<Startup::STEP_DOWNLOAD_STATISTICS>,
                      StopStep<Startup::STEP_DOWNLOAD_STATISTICS>);
HALVORNE_STARTUP_STEP(s_fileStack, Startup::STEP_FILE_STACK, StartStep<Startup::STEP_FILE_STACK>,
                      StopStep<Startup::STEP_FILE_STACK>);
// The logs' step has no stop: a null stop is allowed.
HALVORNE_STARTUP_STEP(s_logs, Startup::STEP_NUMBERED_LOGS, StartStep<Startup::STEP_NUMBERED_LOGS>, nullptr);
HALVORNE_STARTUP_STEP(s_launch, Startup::STEP_PROCESS_LAUNCH, StartStep<Startup::STEP_PROCESS_LAUNCH>,
                      StopStep<Startup::STEP_PROCESS_LAUNCH>);

TEST(CoreStartup, StepsRunOnceInTheirFixedOrder)
{
    ASSERT_TRUE(Startup::HasRun());
    for (int step = 0; step < Startup::STEP_COUNT; ++step)
    {
        EXPECT_EQ(Startup::RunPosition(static_cast<Step>(step)), step) << "step " << step;
    }
    // This program's steps saw themselves run in the same order.
    int previous = 0;
    for (int step = 0; step < Startup::STEP_COUNT; ++step)
    {
        if (step != Startup::STEP_MEMORY && step != Startup::STEP_THREADS)
        {
            // Leaving out the memory and thread steps, the positions must read 1 to 9 without a
            // gap.
            EXPECT_EQ(g_position[step], previous + 1) << "step " << step;
            previous = g_position[step];
        }
    }
    // 11 - 2 = 9. A step run twice would overwrite its position but push this count to 10.
    EXPECT_EQ(g_started, Startup::STEP_COUNT - 2);
    EXPECT_FALSE(g_memoryRegisteredBeforeFileStack);
    EXPECT_TRUE(g_memoryRegisteredBeforeProcessLaunch);
    EXPECT_FALSE(g_threadRegisteredBeforeProcessLaunch);
    EXPECT_EQ(Startup::RunPosition(Startup::STEP_COUNT), -1);
}

TEST(CoreStartup, ThreadModulesAreRegisteredWithTheirUses)
{
    struct Expected
    {
        const char* name;
        int useCount;
        std::initializer_list<const char*> uses;
    };
    const Expected expected[] = {
        {"Halvorne::Memory", 4, {}}, // its own, and used by the three below
        {"Halvorne::Thread", 2, {"Halvorne::Memory"}},
        {"Halvorne::ThreadLocalStorage", 1, {"Halvorne::Thread", "Halvorne::Memory"}},
        {"Halvorne::Using::GlobalUse", 1, {"Halvorne::File", "Halvorne::Memory"}},
    };
    for (const Expected& e : expected)
    {
        u16 id = 0;
        ASSERT_TRUE(Using::FindModuleId(e.name, id)) << e.name;
        const Using::Module* module = Using::Global().GetModule(id);
        EXPECT_EQ(module->useCount, e.useCount) << e.name;
        EXPECT_NE(module->shutdown, nullptr) << e.name << " has not shut down";
        // Uses are compared in list order: Halvorne::ThreadLocalStorage must link to Thread first,
        // then Memory. A null link after the last expected use means there are no others.
        const Using::Link* link = module->dependencies;
        for (const char* used : e.uses)
        {
            ASSERT_NE(link, nullptr) << e.name;
            u16 usedId = 0;
            ASSERT_TRUE(Using::FindModuleId(used, usedId));
            EXPECT_EQ(link->module, usedId) << e.name << " uses " << used;
            link = link->next;
        }
        EXPECT_EQ(link, nullptr) << e.name;
    }
    // The thread that ran the initialisation is "Main".
    EXPECT_TRUE(Thread::IsMainThread());
    EXPECT_STREQ(Thread::GetName(nullptr), "Main");
}

void NoStep() {}

TEST(CoreStartup, LateAndBuiltInRegistrationsAreRefused)
{
    EXPECT_FALSE(Startup::SetStep(Startup::STEP_NULL_STREAM, NoStep, nullptr)) << "the sequence has run";
    EXPECT_FALSE(Startup::SetStep(Startup::STEP_MEMORY, NoStep, nullptr));
    EXPECT_FALSE(Startup::SetStep(Startup::STEP_COUNT, NoStep, nullptr));
    EXPECT_FALSE(Startup::SetStep(static_cast<Step>(-1), NoStep, nullptr));
}

// The numbers absent from the output are the memory, thread and logs steps: the first two are not
// this program's, the third has no stop. At stop 9, process launch, the thread step has already
// stopped and the memory step has not, hence thread=1 memory=0.
TEST(CoreStartupDeathTest, ExitStopsTheStepsInReverseAndShutsTheModulesDownInOrder)
{
    // In this style the child starts the program afresh and goes through the whole start-up
    // itself, instead of carrying on from a fork of the running tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // After the thread steps' stop the thread module is down, after the memory step's
    // stop the memory module too; every other step stops after them, last first.
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0),
                "stop 9 thread=1 memory=0\n"
                "stop 6 thread=1 memory=1\n"
                "stop 5 thread=1 memory=1\n"
                "stop 4 thread=1 memory=1\n"
                "stop 3 thread=1 memory=1\n"
                "stop 2 thread=1 memory=1\n"
                "stop 1 thread=1 memory=1\n"
                "stop 0 thread=1 memory=1\n");
}
} // namespace
