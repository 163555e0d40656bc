#include "platform/Debugger.h"

#include <gtest/gtest.h>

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
} // namespace
