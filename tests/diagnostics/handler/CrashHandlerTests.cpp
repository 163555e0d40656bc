/*
 * Checks the pieces that crash handling is built from: the naming and description of signals, the
 * claim that lets one thread handle a crash, and the exception that carries a name and a reason.
 * The signal functions get siginfo_t values filled in by hand, so no real signal is raised. The
 * claim and its reserve outlive a single call and are seen by other threads, so the test that
 * takes the claim must end it before it returns.
 */
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/handler/RaisedException.h"
#include "diagnostics/handler/SignalNames.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

using namespace Halvorne::Crash;

namespace
{
TEST(SignalNames, LinuxNumbersAndUnknownOnes)
{
    // Signals outside the named set come out as their decimal number, so SIGUSR1, which is 10
    // here, gives "10".
    const struct
    {
        int signal;
        const char* name;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGABRT, "SIGABRT"}, {SIGTERM, "SIGTERM"},
                 {SIGSYS, "SIGSYS"},   {SIGPIPE, "SIGPIPE"}, {14, "14"},          {SIGUSR1, "10"},
                 {0, "0"}};
    char buffer[32];
    for (const auto& test : cases)
    {
        SignalName(buffer, sizeof buffer, test.signal);
        EXPECT_STREQ(buffer, test.name) << test.signal;
    }
}

TEST(SignalNames, FaultsCarryTheirAddressAndSendersAreTold)
{
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(0x10);
    char buffer[256];
    SignalDescription(buffer, sizeof buffer, &info);
    EXPECT_STREQ(buffer, "Segmentation fault at 0x0000000000000010");
    EXPECT_FALSE(IsFromOtherProcess(&info)) << "a fault's address is no sender";

    siginfo_t sent{};
    sent.si_signo = SIGSEGV;
    sent.si_code = SI_USER;
    sent.si_pid = getpid() + 1;
    SignalDescription(buffer, sizeof buffer, &sent);
    EXPECT_STREQ(buffer, "Segmentation fault") << "a sent fault signal has no address";
    EXPECT_TRUE(IsFromOtherProcess(&sent));
    sent.si_pid = getpid();
    EXPECT_FALSE(IsFromOtherProcess(&sent));
    // Sender id 0 is not taken for another process, although it differs from getpid().
    sent.si_pid = 0;
    EXPECT_FALSE(IsFromOtherProcess(&sent));

    siginfo_t term{};
    term.si_signo = SIGTERM;
    SignalDescription(buffer, sizeof buffer, &term);
    EXPECT_STREQ(buffer, "Terminated");
    // Eight bytes hold seven characters and the terminator, so the text is cut to "Segment".
    char small[8];
    SignalDescription(small, sizeof small, &info);
    EXPECT_STREQ(small, "Segment");
}

TEST(CrashState, OneCrashAtATimeAndTheReserveIsGivenBack)
{
    ASSERT_TRUE(AllocateReserve());
    EXPECT_TRUE(HoldsReserve());
    EXPECT_TRUE(AllocateReserve()) << "a second call keeps the first reserve";
    EXPECT_EQ(CrashHandlingThread(), 0);
    ASSERT_EQ(BeginCrashHandling(), 0);
    EXPECT_FALSE(HoldsReserve());
    EXPECT_EQ(CrashHandlingThread(), gettid());
    // The claim is not reentrant: the thread that holds it is refused with 5, just as the other
    // thread is below.
    EXPECT_EQ(BeginCrashHandling(), 5);
    int fromOther = 0;
    std::thread([&] { fromOther = BeginCrashHandling(); }).join();
    EXPECT_EQ(fromOther, 5);
    EndCrashHandling();
    EXPECT_EQ(CrashHandlingThread(), 0);
    // The claim can be taken again without another AllocateReserve call.
    EXPECT_EQ(BeginCrashHandling(), 0);
    EndCrashHandling();
}
TEST(RaisedException, ItCarriesItsNameAndReason)
{
    try
    {
        RaiseException("NSInvalidArgumentException", "the value 7 is out of range");
        FAIL() << "nothing was raised";
    }
    catch (const std::exception& exception)
    {
        EXPECT_STREQ(exception.what(), "the value 7 is out of range");
        const auto* raised = dynamic_cast<const RaisedException*>(&exception);
        ASSERT_NE(raised, nullptr);
        EXPECT_STREQ(raised->Name(), "NSInvalidArgumentException");
        EXPECT_STREQ(raised->Reason(), "the value 7 is out of range");
    }
    const std::string longName(300, 'n');
    // The 300-character name is cut to 255, and the null reason reads back as an empty string.
    const RaisedException cut(longName.c_str(), nullptr);
    EXPECT_EQ(std::strlen(cut.Name()), 255u);
    EXPECT_STREQ(cut.Reason(), "");
}

} // namespace
