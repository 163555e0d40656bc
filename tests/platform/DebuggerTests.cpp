#include "platform/Debugger.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace Halvorne::Platform;

namespace
{
TEST(Debugger, TracerPidIsReadFromItsOwnLine)
{
    const struct
    {
        const char* status;
        long pid;
    } rows[] = {
        {"Name:\tx\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\tx\nTracerPid:\t4711\nUid:\t0\n", 4711},
        {"TracerPid:   12", 12},                      // first line, no line end
        {"Name:\tx\n", 0},                            // missing
        {"TracerPid:\t\n", 0},                        // empty
        {"TracerPid:\tabc\n", 0},                     // not a number
        {"TracerPid:\t99999999999999999999999\n", 0}, // out of range
        {"NotTracerPid:\t5\nTracerPid:\t6\n", 6},     // the key starts its line
        {"", 0},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(ParseTracerPid(row.status), row.pid) << row.status;
    }
}

TEST(Debugger, WithoutATracerTheCallReturns)
{
    if (IsDebuggerAttached())
    {
        GTEST_SKIP() << "running under a debugger";
    }
    Debugger(); // would end the process with SIGTRAP if it raised it
    SUCCEED();
}
TEST(Debugger, WithATracerTheCallStopsInIt)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Traced by the test from here on; stops once so that the test can look.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        {
            _exit(77);
        }
        raise(SIGSTOP);
        const bool attached = IsDebuggerAttached();
        Debugger();
        _exit(attached ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    {
        GTEST_SKIP() << "tracing is not allowed here";
    }
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the call did not stop";
    EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
    // Continue without delivering the trap, as a debugger does.
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
} // namespace
