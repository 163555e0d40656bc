// The archive library's start-up steps and its module in the registry.
#include "archive/globals/ArchiveGlobals.h"
#include "archive/globals/ArchiveModule.h"
#include "archive/globals/TeardownCounter.h"
#include "core/base/ModuleRegistry.h"
#include "core/base/StartupSteps.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Checks that start-up has already created the archive globals, run both archive steps and
// registered the module with its four dependencies by the time a test runs. A second test covers
// the teardown depth, which is counted separately for each thread.
TEST(ArchiveModuleTest, BothStepsRanAndTheModuleIsRegistered)
{
    ASSERT_NE(System_Vorna::GetArchiveGlobals(), nullptr);
    EXPECT_GE(Halvorne::Startup::RunPosition(Halvorne::Startup::STEP_ARCHIVE_THREAD_COUNTER), 0);
    EXPECT_GE(Halvorne::Startup::RunPosition(Halvorne::Startup::STEP_ARCHIVE_MODULE), 0);
    Halvorne::u16 id = 0;
    ASSERT_TRUE(Halvorne::Using::FindModuleId("Halvorne::Vorna", id));
    const Halvorne::Using::Module* module = Halvorne::Using::Global().GetModule(id);
    ASSERT_NE(module, nullptr);
    EXPECT_GE(module->useCount, 1);
    EXPECT_EQ(module->dependencyCount, 4);
}

TEST(ArchiveModuleTest, TeardownCounterIsPerThread)
{
    EXPECT_EQ(System_Vorna::TeardownDepth(), 0);
    System_Vorna::EnterTeardown();
    EXPECT_EQ(System_Vorna::TeardownDepth(), 1);
    // Starts at -1, a value the counter is not expected to give, so 0 proves that the new thread
    // read its own depth while this one stood at 1.
    int other = -1;
    std::thread([&] { other = System_Vorna::TeardownDepth(); }).join();
    EXPECT_EQ(other, 0);
    System_Vorna::LeaveTeardown();
    EXPECT_EQ(System_Vorna::TeardownDepth(), 0);
}
} // namespace
