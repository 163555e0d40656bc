/*
 * These tests turn code addresses into demangled names and offsets, then check the backtraces
 * built from them. Sample is the usual target, because its full name is known in advance. The
 * lookups share state across the process: the symbols already read, and a c++filt child reached
 * through a descriptor. Some tests therefore make a first lookup to bring that state up before
 * they measure or disturb it. The demangler is also started directly through CreatePseudoTTY, with
 * programs that are missing, cannot run or report their environment.
 */
#include "diagnostics/stackcrawl/Demangler.h"
#include "diagnostics/stackcrawl/StackCrawl.h"
#include "diagnostics/stackcrawl/SymbolCache.h"

#include "tests/support/DroppedRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace System_StackCrawl;

namespace
{
namespace Functions
{
__attribute__((noinline)) int Sample(int value)
{
    asm volatile("" ::: "memory");
    return value * 7 + 3;
}
} // namespace Functions

// A child of this process by its command name, from /proc; 0 when there is none.
pid_t ChildNamed(const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string pid = entry.path().filename().string();
        // Only the folders with all-digit names are processes; /proc holds other entries too.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('(');
        // The command name may hold parentheses itself, so it ends at the last one on the line.
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
        {
            continue;
        }
        // Skips the parenthesis and the space after it. From "42 (c++filt) S 7" the stream reads
        // state S and parent 7.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && line.substr(open + 1, close - open - 1) == name)
        {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return 0;
}

word AddressOf(int (*function)(int))
{
    return reinterpret_cast<word>(function);
}

TEST(StackCrawl, AddressesBecomeDemangledNamesWithOffsets)
{
    char name[1024];
    // Starts at a value no lookup here expects, so an offset left unwritten would fail the check
    // for 5.
    u32 offset = 99;
    LookupSymbol(AddressOf(&Functions::Sample) + 5, name, sizeof name, &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(name, "(anonymous namespace)::Functions::Sample(int)");
    EXPECT_EQ(offset, 5u);
    LookupSymbol(reinterpret_cast<word>(&std::abort), name, sizeof name, &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(name, "abort");
    EXPECT_EQ(offset, 0u);
}

TEST(StackCrawl, EachSegmentIsReadOnce)
{
    char name[1024];
    u32 offset = 0;
    LookupSymbol(AddressOf(&Functions::Sample), name, sizeof name, &offset, nullptr, 0, nullptr);
    // The first lookup has read the segment by now, so the count is a baseline. The next two ask
    // for another offset in Sample and for AddressOf, a different function of the same program,
    // and neither may add a load.
    const u32 loads = SymbolFileLoads();
    LookupSymbol(AddressOf(&Functions::Sample) + 1, name, sizeof name, &offset, nullptr, 0, nullptr);
    LookupSymbol(reinterpret_cast<word>(&AddressOf), name, sizeof name, &offset, nullptr, 0, nullptr);
    EXPECT_EQ(SymbolFileLoads(), loads);
}

TEST(StackCrawl, UnknownAddressesAndEmptyBuffers)
{
    // The buffers and numbers start filled, so the checks prove that a failed lookup clears them.
    char name[16] = "untouched";
    char module[16] = "module";
    u32 further = 7;
    u32 offset = 7;
    LookupSymbol(0x10, name, sizeof name, &offset, module, sizeof module, &further);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(module, "");
    EXPECT_EQ(further, 0u);
    // A size of 0 means not even a terminator may be written, so the old text has to survive.
    char kept[4] = "abc";
    LookupSymbol(AddressOf(&Functions::Sample), kept, 0, &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(kept, "abc");
    LookupSymbol(AddressOf(&Functions::Sample), nullptr, 16, &offset, nullptr, 0, nullptr);
    // A short buffer holds a cut name.
    LookupSymbol(AddressOf(&Functions::Sample), name, 8, &offset, nullptr, 0, nullptr);
    // Eight bytes hold seven characters and the terminator: "(anonym".
    EXPECT_EQ(std::strlen(name), 7u);
}

TEST(StackCrawl, AKilledDemanglerIsStartedAgainByTheLookupAfterNext)
{
    char name[1024];
    u32 offset = 0;
    // Makes sure that a demangler is running, so that there is a child to find and kill.
    LookupSymbol(AddressOf(&Functions::Sample), name, sizeof name, &offset, nullptr, 0, nullptr);
    const int fd = DemanglerDescriptor();
    ASSERT_GE(fd, 0);
    const pid_t demangler = ChildNamed("c++filt");
    ASSERT_GT(demangler, 0);
    ASSERT_EQ(kill(demangler, SIGKILL), 0);
    // Reaps the child, so it has surely ended and leaves no zombie that ChildNamed could still
    // find under the same name.
    ASSERT_EQ(waitpid(demangler, nullptr, 0), demangler);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This lookup meets the dead child: it falls back to the mangled name and gives up the
    // descriptor. Only the next one starts a new child.
    LookupSymbol(AddressOf(&Functions::Sample), name, sizeof name, &offset, nullptr, 0, nullptr);
    EXPECT_EQ(std::string(name).rfind("_ZN", 0), 0u) << "the mangled name: " << name;
    EXPECT_EQ(DemanglerDescriptor(), -1);
    LookupSymbol(AddressOf(&Functions::Sample), name, sizeof name, &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(name, "(anonymous namespace)::Functions::Sample(int)");
    EXPECT_GE(DemanglerDescriptor(), 0);
}

TEST(Demangler, AMissingProgramGivesNoDescriptor)
{
    EXPECT_EQ(CreatePseudoTTY("/nonexistent/c++filt"), -1);
    EXPECT_EQ(CreatePseudoTTY("/tmp"), -1);
    // A program that cannot run ends its child with 127, not with success.
    const int fd = CreatePseudoTTY("/etc/hostname");
    ASSERT_GE(fd, 0);
    int status = 0;
    // Takes whichever child ends first, so a demangler still running from an earlier lookup does
    // not get in the way.
    const pid_t child = wait(&status);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
    close(fd);
}

// After an elevated run's drop of rights the demangler gets the user's home and names,
// not root's.
TEST(Demangler, AfterTheDropOfRightsItGetsTheUsersHomeAndNames)
{
    std::string why;
    const std::string expected = TestSupport::ExpectedAfterDrop(&why);
    if (expected.empty())
    {
        GTEST_SKIP() << why;
    }
    TestSupport::TempDir dir;
    // The program runs as another user after the drop, and that user must be able to create the
    // output file in here.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    const std::string out = dir / "variables";
    const std::string program = dir / "demangler";
    TestSupport::WriteFile(program, "#!/bin/sh\n" + TestSupport::UserVariablesCommand(out) + "\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(TestSupport::RunAfterDrop(TestSupport::kDatabaseUser,
                                        [&]
                                        {
                                            const int fd = CreatePseudoTTY(program.c_str());
                                            int status = 0;
                                            // Waits only when a child was started, and before the
                                            // result is read: the output file is complete once the
                                            // script has ended with 0.
                                            const bool ended = fd >= 0 && wait(&status) > 0 &&
                                                               WIFEXITED(status) && WEXITSTATUS(status) == 0;
                                            close(fd);
                                            return ended;
                                        }),
              0);
    EXPECT_EQ(TestSupport::ReadFile(out), expected);
}

TEST(StackCrawl, BacktracesAreFormattedOneLinePerAddress)
{
    const word addresses[] = {AddressOf(&Functions::Sample) + 2, 0x10};
    const std::string text = FormatBacktrace(addresses, 2, 3, "label");
    char first[128];
    // Built from the real address, which changes with where the program is loaded. The 2 added to
    // Sample's entry comes back as "+2".
    std::snprintf(first, sizeof first, "  0 0x%08llx (anonymous namespace)::Functions::Sample(int)+2\n",
                  static_cast<unsigned long long>(addresses[0]));
    // An address without a symbol is its number alone, padded to eight digits. Three empty lines
    // close the block.
    EXPECT_EQ(text, std::string("Thread 3 label\n") + first + "  1 0x00000010\n\n\n\n");
}

__attribute__((noinline)) void CaptureHere(word* addresses, u32* count)
{
    CaptureBacktrace(2, addresses, count, 0, 0);
    // Keeps the call above from becoming a tail call, which would remove this function's frame,
    // the one the test expects first.
    asm volatile("" ::: "memory");
}

TEST(StackCrawl, TheCurrentThreadIsCapturedFromItsCaller)
{
    word addresses[256];
    u32 count = 256;
    CaptureHere(addresses, &count);
    ASSERT_GE(count, 2u);
    // A return address lies behind the call, so it is strictly above the entry. The function's
    // size is not known here, hence the loose upper bound.
    EXPECT_GT(addresses[0], reinterpret_cast<word>(&CaptureHere));
    EXPECT_LT(addresses[0], reinterpret_cast<word>(&CaptureHere) + 4096);
    // The count goes in as the room and comes back as the number written, so a deeper stack is cut
    // to 1.
    u32 few = 1;
    CaptureHere(addresses, &few);
    EXPECT_EQ(few, 1u);
}

TEST(StackCrawl, CrawlsOfAllThreadsNameTheCurrentOne)
{
    std::atomic<bool> stop{false};
    // A second thread that lives through both crawls: the first must leave it out, the second must
    // list it.
    std::thread other([&] { while (!stop) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); } });
    char* mine = CrawlAllThreads(0, 5, 0);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(std::strstr(mine, " (Current)\n"), nullptr);
    // The search starts one character into the first "Thread ", so it can only find a second
    // heading.
    EXPECT_EQ(std::strstr(std::strstr(mine, "Thread ") + 1, "Thread "), nullptr) << "one thread only";
    // The text belongs to the caller and is released with free.
    std::free(mine);
    char* all = CrawlAllThreads(1, 0, 0);
    ASSERT_NE(all, nullptr);
    int threads = 0;
    // Stepping one character past each match keeps the search from finding the same heading again.
    for (const char* at = all; (at = std::strstr(at, "Thread ")) != nullptr; ++at)
    {
        ++threads;
    }
    EXPECT_GE(threads, 2);
    std::free(all);
    // Set only after the last crawl, so that the thread is still there to be counted.
    stop = true;
    other.join();
}
} // namespace
