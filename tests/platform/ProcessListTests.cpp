/*
 * Checks how process details are read from the texts and links under /proc. The parsers get fixed
 * texts, which lets malformed lines be tried; the readers are pointed at the test process itself,
 * whose ids the system calls confirm.
 */
#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

using namespace Halvorne::Platform;

namespace
{
// A stat line with the fields the parser reads and the padding between them.
std::string StatLine(const std::string& pid, const std::string& name, const std::string& rest)
{
    // The name goes in unescaped, as the kernel writes it, so it may hold blanks and parentheses
    // of its own.
    return pid + " (" + name + ") " + rest;
}

// Begins with the state, the third field of the line, which makes 123456 the 22nd, the start time
// in clock ticks.
const char* const kRest =
    "S 1 10 10 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 123456 1000 10 18446744073709551615";

TEST(ProcessStatParse, Fields)
{
    ProcessStat stat;
    ASSERT_TRUE(ParseProcessStat(StatLine("4242", "LaunchProbe", kRest), &stat));
    EXPECT_EQ(stat.pid, 4242);
    EXPECT_EQ(stat.command, "LaunchProbe");
    EXPECT_EQ(stat.state, 'S');
    EXPECT_EQ(stat.parentPid, 1);
    EXPECT_EQ(stat.startTicks, 123456u);
}

TEST(ProcessStatParse, NamesWithBlanksAndParentheses)
{
    // With "x) (y" the line reads "7 (x) (y) S 1 ...", so the name runs from the first opening to
    // the last closing parenthesis. Splitting at blanks, or stopping at the first ")", would shift
    // every later field.
    const char* names[] = {"a b", "x) (y", "((", ")", ""};
    for (const char* name : names)
    {
        ProcessStat stat;
        const bool ok = ParseProcessStat(StatLine("7", name, kRest), &stat);
        ASSERT_TRUE(ok) << name;
        EXPECT_EQ(stat.command, name);
        EXPECT_EQ(stat.startTicks, 123456u) << name;
    }
}

TEST(ProcessStatParse, Refused)
{
    // The last two texts end at the start time, the last field the parser needs, so they are
    // refused for their state and their overflow, not for missing fields.
    const std::string cases[] = {
        "",
        "7 (name S 1",                                                          // no closing parenthesis
        StatLine("x", "name", kRest),                                           // pid not a number
        StatLine("0", "name", kRest),                                           // pid 0
        StatLine("7", "name", "S 1 10"),                                        // fields missing
        StatLine("7", "name", "SS 1 10 10 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0 99"), // state not one letter
        StatLine("7", "name",
                 "S 1 10 10 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0 99999999999999999999999"), // overflow
    };
    for (const std::string& text : cases)
    {
        ProcessStat stat;
        EXPECT_FALSE(ParseProcessStat(text, &stat)) << text;
    }
}

TEST(ProcessStatRead, OwnProcess)
{
    ProcessStat stat;
    ASSERT_TRUE(ReadProcessStat(getpid(), &stat));
    EXPECT_EQ(stat.pid, getpid());
    EXPECT_EQ(stat.parentPid, getppid());
    // Process ids start at 1, so 0 and negative numbers are refused.
    EXPECT_FALSE(ReadProcessStat(0, &stat));
    EXPECT_FALSE(ReadProcessStat(-1, &stat));

    std::vector<int> pids;
    ASSERT_TRUE(ListProcessIds(&pids));
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
}

TEST(ProcessStatRead, StartTimeOfThisProcess)
{
    std::int64_t started = 0;
    ASSERT_TRUE(ReadProcessStartTime(getpid(), &started));
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The start is worked out in whole seconds from the boot time, so it may land slightly ahead
    // of the clock.
    EXPECT_LE(started, now + 1);
    EXPECT_GE(started, now - 3600) << "this test program started within the hour";
}

TEST(BootTimeParse, Lines)
{
    std::int64_t boot = 0;
    // The btime line stands among others and gives seconds since 1970. A missing line, a value
    // that is no number and one beyond 64 bits are all refused.
    ASSERT_TRUE(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n", &boot));
    EXPECT_EQ(boot, 1700000000);
    EXPECT_FALSE(ParseBootTime("cpu 1\n", &boot));
    EXPECT_FALSE(ParseBootTime("btime x\n", &boot));
    EXPECT_FALSE(ParseBootTime("btime 99999999999999999999\n", &boot));
}

TEST(CommandLine, Split)
{
    using List = std::vector<std::string>;
    // The lengths are given because the texts hold NULs. Two NULs in a row enclose an empty
    // argument, which is kept, while the final one ends "b" and adds nothing. In the next text the
    // last argument counts although no NUL ends it.
    EXPECT_EQ(SplitCommandLine(std::string("prog\0-a\0\0b\0", 11)), (List{"prog", "-a", "", "b"}));
    EXPECT_EQ(SplitCommandLine(std::string("prog\0last", 9)), (List{"prog", "last"}));
    EXPECT_EQ(SplitCommandLine(""), List{});

    std::string own;
    ASSERT_TRUE(ReadOwnCommandLine(&own));
    EXPECT_FALSE(SplitCommandLine(own).empty());
}

TEST(ExecutableLink, OwnExecutable)
{
    std::string viaSelf;
    std::string viaPid;
    ASSERT_TRUE(ReadProcessExecutableLink("/proc/self/exe", &viaSelf));
    ASSERT_TRUE(ReadProcessExecutable(getpid(), &viaPid));
    // Both ways lead to the same process, so the paths must agree without the test knowing where
    // it was built.
    EXPECT_EQ(viaSelf, viaPid);
    EXPECT_EQ(viaSelf.front(), '/');
    EXPECT_FALSE(ReadProcessExecutable(0, &viaPid));
}
} // namespace
