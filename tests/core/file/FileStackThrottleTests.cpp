/*
 * Checks how the file throttle keeps its debt, the time in nanoseconds by which transfers run
 * ahead of the set rate, and how its layer meters requests. The rate and debt are process-wide, so
 * the fixture saves the rate, clears the debt before each test and puts both back after it. The
 * last test stacks the throttle on the POSIX and default layers and sends requests in from the
 * top.
 */
#include "core/file/FileStack.h"

#include "core/file/FileApi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Halvorne;

namespace
{
class Throttle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before the test body changes it, so TearDown can put it back and the default-rate
        // test sees an untouched value.
        m_rate = File::GetThrottleRate();
        File::ResetThrottleDebt();
        File::SetThrottlePreDelay(0);
    }
    void TearDown() override
    {
        File::SetThrottleRate(m_rate);
        File::ResetThrottleDebt();
    }
    u64 m_rate = 0;
};

TEST_F(Throttle, StartsAtItsDefaultRate)
{
    EXPECT_EQ(m_rate, 56'888u);
}

TEST_F(Throttle, DebtFollowsTheIdealTime)
{
    File::SetThrottleRate(1'000'000); // 1 byte per microsecond
    File::ThrottleData(1000, 0);      // 1 ms ahead
    EXPECT_EQ(File::GetThrottleDebt(), 1'000'000);
    // Another 1 ms of ideal time less the 0.4 ms taken adds 600'000 ns to the first 1'000'000.
    File::ThrottleData(1000, 400'000);
    EXPECT_EQ(File::GetThrottleDebt(), 1'600'000);
    // Far behind: the debt stops at minus one second.
    File::ThrottleData(0, 5'000'000'000ull);
    EXPECT_EQ(File::GetThrottleDebt(), -1'000'000'000);
}

TEST_F(Throttle, ADebtOverTenMillisecondsIsSleptOff)
{
    File::SetThrottleRate(1'000'000);
    const auto start = std::chrono::steady_clock::now();
    File::ThrottleData(25'500, 0); // 25.5 ms ahead: 25 ms are slept
    const auto slept = std::chrono::steady_clock::now() - start;
    // The 0.5 ms remainder is carried over, not dropped.
    EXPECT_EQ(File::GetThrottleDebt(), 500'000);
    // The bounds are loose on purpose: 1 ms of slack below, and seconds above for a busy machine.
    EXPECT_GE(slept, std::chrono::milliseconds(24));
    EXPECT_LT(slept, std::chrono::seconds(5));
}

TEST_F(Throttle, TheLayerForwardsAndMetersReads)
{
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "f", std::string(1000, 'x'));
    File::SetThrottleRate(1'000'000'000); // fast enough never to sleep
    File::StackLayer* stack = nullptr;
    ASSERT_TRUE(File::PushLayer(&stack, &File::FileStack_Default));
    ASSERT_TRUE(File::PushLayer(&stack, &File::FileStack_Posix));
    // Pushed last, so it is on top and sees each request first.
    ASSERT_TRUE(File::PushLayer(&stack, &File::FileStack_Throttle));

    File::StackRequest open{};
    open.op = File::STACK_OP_OPEN;
    const std::string path = dir / "f";
    open.path = path.c_str();
    open.mode = 0x1001;
    ASSERT_TRUE(File::DispatchRequest(&stack, &open));
    char buffer[1000];
    File::StackRequest read{};
    read.op = File::STACK_OP_READ_AT;
    read.file = open.file;
    read.buffer = buffer;
    // Goes in as the buffer size and comes back as the bytes read.
    read.count = sizeof buffer;
    EXPECT_TRUE(File::DispatchRequest(&stack, &read));
    EXPECT_EQ(read.count, 1000u);
    // 1000 bytes at 1e9 bytes/s: one microsecond ahead, less what the read took.
    EXPECT_LE(File::GetThrottleDebt(), 1000);

    // Sparse operations are not the throttle's; they fall through to the POSIX layer.
    File::StackRequest sparse{};
    sparse.op = File::STACK_OP_QUERY_SPARSE_SUPPORT;
    EXPECT_FALSE(File::DispatchRequest(&stack, &sparse));
    // The handler table is indexed by the operation's value divided by four.
    EXPECT_EQ(stack->handlers[File::STACK_OP_QUERY_SPARSE_SUPPORT / 4], nullptr);
    // Shutdown is answered here.
    File::StackRequest shutdown{};
    shutdown.op = File::STACK_OP_SHUTDOWN;
    EXPECT_TRUE(File::DispatchRequest(&stack, &shutdown));

    File::StackRequest close{};
    close.op = File::STACK_OP_CLOSE;
    close.file = open.file;
    EXPECT_TRUE(File::DispatchRequest(&stack, &close));
    File::ReleaseLayer(stack);
}
} // namespace
