// The core error reporter's exception server: faults named as the port names them, and
// a fault reported from the server thread as "short exception".
#include "diagnostics/coreerror/ErrorReporter.h"
#include "diagnostics/coreerror/ExceptionPorts.h"
#include "diagnostics/stackcrawl/StackCaptures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Debug;

namespace
{
TEST(ExceptionPorts, FaultsAreDescribedAsTheirMessages)
{
    // The code that holds the sub-code depends on the type. Arithmetic uses the second, so
    // {0x400000, 1} gives EXC_I386_DIV, while a count of 1 leaves the bare name. Bad access and
    // bad instruction use the first. An unknown sub-code loses only its name: bad access with 5
    // still prints both codes, in hex padded to eight digits.
    const struct
    {
        ExceptionMessage message;
        const char* detail;
    } cases[] = {
        {{EXCEPTIONTYPE_ARITHMETIC, {0x400000, 1}, 2}, "EXC_ARITHMETIC EXC_I386_DIV"},
        {{EXCEPTIONTYPE_ARITHMETIC, {0, 8}, 2}, "EXC_ARITHMETIC EXC_I386_SSEEXTERR"},
        {{EXCEPTIONTYPE_ARITHMETIC, {0, 9}, 2}, "EXC_ARITHMETIC"},
        {{EXCEPTIONTYPE_ARITHMETIC, {1, 0}, 1}, "EXC_ARITHMETIC"},
        {{EXCEPTIONTYPE_BAD_ACCESS, {1, 0x10}, 2}, "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000010"},
        {{EXCEPTIONTYPE_BAD_ACCESS, {2, 0x7f0012345678}, 2},
         "EXC_BAD_ACCESS KERN_PROTECTION_FAILURE 00000002 7f0012345678"},
        {{EXCEPTIONTYPE_BAD_ACCESS, {5, 0x10}, 2}, "EXC_BAD_ACCESS 00000005 00000010"},
        {{EXCEPTIONTYPE_BAD_ACCESS, {1, 0}, 1}, "EXC_BAD_ACCESS"},
        {{EXCEPTIONTYPE_BAD_INSTRUCTION, {1, 0}, 2}, "EXC_BAD_INSTRUCTION EXC_I386_INVOP"},
        {{EXCEPTIONTYPE_BAD_INSTRUCTION, {0, 0}, 2}, "EXC_BAD_INSTRUCTION"},
        {{EXCEPTIONTYPE_RPC_ALERT, {0, 0}, 0}, "EXC_RPC_ALERT"},
        {{10, {0, 0}, 0}, "UNKNOWN EXCEPTION"},
        {{0, {0, 0}, 0}, "UNKNOWN EXCEPTION"},
    };
    for (const auto& test : cases)
    {
        char detail[256];
        FormatExceptionDetail(detail, sizeof detail, test.message);
        EXPECT_STREQ(detail, test.detail);
    }
}

TEST(ExceptionPorts, SignalsBecomeTheFaultsThePortWouldHaveGot)
{
    // The two codes swap places with the type: bad access and bad instruction put the kind first
    // and the address 0x10 second, arithmetic the address first and the kind second. FPE_FLTINV
    // thus gives {0x10, 8}, which the formatter tested above names EXC_I386_SSEEXTERR.
    const struct
    {
        int signal;
        int code;
        u32 type;
        u64 first;
        u64 second;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, EXCEPTIONTYPE_BAD_ACCESS, 1, 0x10},
        {SIGSEGV, SEGV_ACCERR, EXCEPTIONTYPE_BAD_ACCESS, 2, 0x10},
        {SIGBUS, BUS_ADRERR, EXCEPTIONTYPE_BAD_ACCESS, 1, 0x10},
        {SIGBUS, BUS_ADRALN, EXCEPTIONTYPE_BAD_ACCESS, 2, 0x10},
        {SIGILL, ILL_ILLOPN, EXCEPTIONTYPE_BAD_INSTRUCTION, 1, 0x10},
        {SIGILL, ILL_PRVOPC, EXCEPTIONTYPE_BAD_INSTRUCTION, 0, 0x10},
        {SIGFPE, FPE_INTDIV, EXCEPTIONTYPE_ARITHMETIC, 0x10, 1},
        {SIGFPE, FPE_INTOVF, EXCEPTIONTYPE_ARITHMETIC, 0x10, 2},
        {SIGFPE, FPE_FLTSUB, EXCEPTIONTYPE_ARITHMETIC, 0x10, 7},
        {SIGFPE, FPE_FLTINV, EXCEPTIONTYPE_ARITHMETIC, 0x10, 8},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.signal << " " << test.code);
        siginfo_t info{};
        info.si_signo = test.signal;
        info.si_code = test.code;
        info.si_addr = reinterpret_cast<void*>(0x10);
        ExceptionMessage message{};
        ASSERT_TRUE(ExceptionFromSignal(&info, &message));
        EXPECT_EQ(message.type, test.type);
        EXPECT_EQ(message.codeCount, 2u);
        EXPECT_EQ(message.codes[0], test.first);
        EXPECT_EQ(message.codes[1], test.second);
    }
    // A signal that a process sent is no fault, nor is a signal of another kind.
    siginfo_t sent{};
    sent.si_signo = SIGSEGV;
    // SIGSEGV is a number the table above accepts, so it is the code alone that must mark this
    // signal as sent.
    sent.si_code = SI_USER;
    ExceptionMessage message{};
    EXPECT_FALSE(ExceptionFromSignal(&sent, &message));
    siginfo_t other{};
    other.si_signo = SIGTRAP;
    other.si_code = TRAP_BRKPT;
    EXPECT_FALSE(ExceptionFromSignal(&other, &message));
    EXPECT_FALSE(ExceptionFromSignal(nullptr, &message));
}

// Zero until the death test stores its thread id just before the fault; atomic because PrintRecord
// reads it on the server thread.
std::atomic<pid_t> g_faulting{0};
// Volatile, so the compiler cannot see a constant bad address and drop or rewrite the load. The
// value comes back as 00000010 at the end of the expected detail.
volatile uintptr_t g_faultAddress = 0x10;

// Kept out of line so that the faulting instruction lies in this function's own code, where the
// at-fault check of PrintRecord looks for it.
__attribute__((noinline)) void ReadThroughNull()
{
    volatile int* address = reinterpret_cast<volatile int*>(g_faultAddress);
    std::printf("%d\n", *address);
}

// The writer of the death test: what the server reported, on the standard error stream.
void PrintRecord(ErrorRecord* record)
{
    const ThreadContext* context = record->context;
    // The fault's context is walked from the server thread.
    word frames[kMaxStackFrames];
    int count = 0;
    if (context)
    {
        const StackContext start = ToStackContext(*context);
        count = CaptureStack(nullptr, frames, &start, 0);
    }
    const word function = reinterpret_cast<word>(&ReadThroughNull);
    std::fprintf(stderr, "message=%s\ndetail=%s\ncode=%x\n", record->message, record->detail, record->code);
    // A null context prints 0 for the fields that need one instead of being read. server=1 takes
    // two things: this is the server thread, and it is not the thread that faulted.
    std::fprintf(stderr, "faulting=%d crash=%d server=%d at-fault=%d walked=%d\n",
                 context && context->thread == g_faulting.load() ? 1 : 0, context && context->crash ? 1 : 0,
                 GetExceptionServerThread() == gettid() && gettid() != g_faulting.load() ? 1 : 0,
                 context && context->ip >= function && context->ip < function + 256 ? 1 : 0, count > 0 ? 1 : 0);
}

TEST(ExceptionPortsDeathTest, AFaultIsReportedFromTheServerThreadAndEndsTheProcess)
{
    // The statement runs in a child process, so the writers and the signal action it changes do
    // not reach other tests. before=0 requires that no server thread exists until the install, and
    // the closing $ lets nothing follow the single report. Exit code 1 shows an exit, not a death
    // by signal.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "before=%d\n", GetExceptionServerThread());
            ClearReportWriters();
            (void)RegisterReportWriter(PrintRecord, nullptr);
            signal(SIGSEGV, SIG_DFL);
            ASSERT_TRUE(InstallExceptionPorts());
            ASSERT_TRUE(InstallExceptionPorts()) << "installed already";
            g_faulting = gettid();
            ReadThroughNull();
        },
        ::testing::ExitedWithCode(1),
        "before=0\nmessage=short exception\ndetail=EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000010\n"
        "code=13370001\nfaulting=1 crash=1 server=1 at-fault=1 walked=1\n$");
}

TEST(ExceptionPortsDeathTest, ASignalSentByAProcessIsNoFaultAndKeepsItsAction)
{
    // The default action set before the install must still end the child. The empty pattern rules
    // out a report from PrintRecord and also the survived line, which would mean that the signal
    // had been swallowed.
    EXPECT_EXIT(
        {
            ClearReportWriters();
            (void)RegisterReportWriter(PrintRecord, nullptr);
            signal(SIGSEGV, SIG_DFL);
            ASSERT_TRUE(InstallExceptionPorts());
            raise(SIGSEGV);
            std::fprintf(stderr, "survived\n");
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "^$");
}
} // namespace
