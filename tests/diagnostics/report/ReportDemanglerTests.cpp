// The report's demangler: frame lines name functions readably while it runs, and keep
// the names as they are when it is missing or stops answering.
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/report/ReportDemangler.h"
#include "diagnostics/report/ReportDumps.h"
#include "diagnostics/stackcrawl/StackCrawl.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace Sample
{
// Twice stays out of line so that it has an address and a symbol of its own for the frame lines to
// name. Its mangled form is _ZN6Sample5TwiceEi.
__attribute__((noinline)) int Twice(int value)
{
    asm volatile("" ::: "memory");
    return value * 2;
}
} // namespace Sample

namespace
{
// The line is built in a local buffer and returned as a string copy, so nothing points into the
// buffer afterwards.
std::string FrameLine(word address)
{
    char buffer[1024];
    TextBuffer text(buffer, sizeof buffer);
    AppendFrameLine(text, 0, address);
    return buffer;
}

TEST(ReportDemangler, FrameLinesAreReadableWhileItRuns)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    // One byte past the entry, so the expected offset in the line is exactly + 1.
    const word address = reinterpret_cast<word>(&Sample::Twice) + 1;
    EXPECT_NE(FrameLine(address).find(" _ZN6Sample5TwiceEi + 1"), std::string::npos) << FrameLine(address);

    ASSERT_TRUE(StartReportDemangler(LaunchUser{}, System_StackCrawl::kDemanglerPath));
    EXPECT_TRUE(ReportDemanglerRunning());
    // Same address as before the start: only the name changes, the offset stays.
    EXPECT_NE(FrameLine(address).find(" Sample::Twice(int) + 1"), std::string::npos) << FrameLine(address);
    char name[64] = "untouched";
    EXPECT_FALSE(DemangleForReport("main", name, sizeof name)) << "not mangled";
    EXPECT_FALSE(DemangleForReport("_Z1f v", name, sizeof name)) << "two words";
    EXPECT_STREQ(name, "untouched");
    // A suffix after the mangled name is kept and shown as a clone note.
    ASSERT_TRUE(DemangleForReport("_ZN3foo3barEv.cold", name, sizeof name));
    EXPECT_STREQ(name, "foo::bar() [clone .cold]");
    // Six bytes hold five characters and the terminator, so foo::bar() is cut to foo:: and the
    // call still succeeds.
    char small[6];
    ASSERT_TRUE(DemangleForReport("_ZN3foo3barEv", small, sizeof small));
    EXPECT_STREQ(small, "foo::");
    StopReportDemangler();
    EXPECT_FALSE(ReportDemanglerRunning());
    // Once stopped, the same address goes back to its mangled name.
    EXPECT_NE(FrameLine(address).find(" _ZN6Sample5TwiceEi + 1"), std::string::npos) << FrameLine(address);
}

TEST(ReportDemangler, AMissingOrSilentProgramLeavesTheNames)
{
    EXPECT_FALSE(StartReportDemangler(LaunchUser{}, "/no/such/demangler"));
    EXPECT_FALSE(ReportDemanglerRunning());
    char name[64] = "untouched";
    EXPECT_FALSE(DemangleForReport("_ZN3foo3barEv", name, sizeof name));

    // A program that ends without answering: the first name finds it gone.
    ASSERT_TRUE(StartReportDemangler(LaunchUser{}, "/bin/true"));
    // The start succeeded because the program could be launched; only the first request shows that
    // no answer comes.
    EXPECT_FALSE(DemangleForReport("_ZN3foo3barEv", name, sizeof name));
    EXPECT_STREQ(name, "untouched");
    EXPECT_FALSE(ReportDemanglerRunning()) << "ended after it failed to answer";
    StopReportDemangler();
}
} // namespace
