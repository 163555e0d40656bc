/*
 * Runs the process queries against three kinds of process: the test program itself, a probe
 * launched from a temporary "Probe.app", and a copy of sleep started outside any bundle. The
 * fixture starts the probe and waits for its report before a test body runs, so the queries meet a
 * process that is already up. Enumeration results reach the tests through Collect, which appends
 * them to a Found list passed as the user pointer. The replaced allocation operators consult a
 * per-thread flag, which the last test raises around its queries.
 */
#include "core/process/ProcessQuery.h"

#include "core/process/ProcessLaunch.h"
#include "core/time/Time.h"
#include "tests/core/process/helpers/LaunchProbeReport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Process;
using namespace TestSupport;

// This program's allocations can be made to fail on the calling thread, to see that an
// allocation failure is an answer of the queries, not an exception out of them.
namespace
{
// Per thread, so that other threads of the program keep allocating while one test holds the flag
// up.
thread_local bool t_failAllocations = false;

// Backs both throwing forms of new. A size of 0 becomes 1 because malloc(0) may return null, which
// would be mistaken for exhaustion.
void* Allocate(std::size_t size)
{
    if (t_failAllocations)
    {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1))
    {
        return block;
    }
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
// The nothrow forms report failure as null instead of going through Allocate, whose exception
// would end the program at noexcept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return t_failAllocations ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return t_failAllocations ? nullptr : std::malloc(size ? size : 1);
}
// Deletion ignores the flag, so blocks taken earlier can still be released while allocations fail.
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace
{
using Found = std::vector<std::pair<std::string, int>>;

// Copies the bundle text into a std::string, so the entry outlives the callback.
void Collect(const char* bundle, int pid, void* user)
{
    static_cast<Found*>(user)->emplace_back(bundle, pid);
}

TEST(ProcessQuery, ThisProcess)
{
    EXPECT_TRUE(ProcessExists(getpid()));
    // To kill() 0 and negative numbers mean process groups; as process ids they must find nothing.
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(ProcessExists(-5));
    // Far above the largest id Linux hands out, so no process can have it.
    EXPECT_FALSE(ProcessExists(0x7FFFFFFF));

    char name[64];
    ASSERT_TRUE(GetProcessName(getpid(), name, sizeof name));
    const std::string expected = std::string(program_invocation_short_name).substr(0, 15);
    EXPECT_EQ(name, expected) << "the kernel keeps 15 bytes of the name";
    char small[4];
    ASSERT_TRUE(GetProcessName(getpid(), small, sizeof small));
    // Four bytes hold three characters and the terminator: "abcdef" would come back as "abc", and
    // truncation still counts as success.
    EXPECT_EQ(std::string(small), expected.substr(0, 3));
    EXPECT_FALSE(GetProcessName(getpid(), nullptr, 10));
    EXPECT_FALSE(GetProcessName(0x7FFFFFFF, name, sizeof name));

    const u64 started = GetProcessStartTime(getpid());
    const u64 now = Time::FromUnixTime(static_cast<i64>(std::time(nullptr)));
    // Times are in nanoseconds. Since now is cut to a whole second, one second of slack is
    // allowed.
    EXPECT_LE(started, now + 1'000'000'000ull);
    // The hour is added on the left because subtracting it from an unsigned value could wrap.
    EXPECT_GE(started + 3600ull * 1'000'000'000ull, now) << "this test program started within the hour";
    EXPECT_EQ(started % 1'000'000'000ull, 0u) << "whole seconds";
    EXPECT_EQ(GetProcessStartTime(0x7FFFFFFF), 0u);
}

// A probe running from "Probe.app" in a temporary folder.
class RunningBundle : public ::testing::Test
{
protected:
    // The probe writes its report before sleeping, so a readable report shows it is running, with
    // 10000 ms left for the test body. A failed ASSERT here makes gtest skip that body.
    void SetUp() override
    {
        CopyProbe(Bundle() + "/Contents/MacOS/Probe");
        LaunchParams params;
        params.arguments = {"--probe-out=" + (m_dir / "report"), "--probe-sleep=10000"};
        params.flags = LAUNCH_FLAG_TASK;
        ASSERT_TRUE(LaunchProcess(Bundle().c_str(), &params, &m_result));
        ProbeReport report;
        ASSERT_TRUE(WaitForProbeReport(m_dir / "report", &report));
        ASSERT_EQ(report["bundle"], Bundle());
    }
    void TearDown() override { kill(m_result.pid.load(), SIGKILL); }

    std::string Bundle() const { return m_dir / "Probe.app"; }

    TempDir m_dir;
    LaunchResult m_result;
};

TEST_F(RunningBundle, EnumeratedByItsBundleName)
{
    const int pid = m_result.pid.load();
    // "Probe.app" has nine characters: "probe.app-longer" agrees over those nine, while "Probe.ap"
    // ends after eight and differs at the ninth.
    struct Case
    {
        const char* name;
        bool found;
    } cases[] = {
        {"Probe.app", true},        {"PROBE.APP", true}, // case is ignored
        {"probe.app-longer", true},                      // compared over the bundle name's length
        {"Probe.ap", false},        {"Prob", false},     {"Other.app", false},
    };
    for (const Case& c : cases)
    {
        Found found;
        // Finding nothing is still a successful enumeration, so "Other.app" must return true as
        // well.
        ASSERT_TRUE(EnumerateProcessesByBundle(c.name, Collect, &found)) << c.name;
        bool seen = false;
        for (const auto& [bundle, foundPid] : found)
        {
            // Other processes may match the name too, so only the fixture's own pid is judged.
            if (foundPid == pid)
            {
                seen = true;
                EXPECT_EQ(bundle, Bundle());
            }
        }
        EXPECT_EQ(seen, c.found) << c.name;
    }
    Found found;
    EXPECT_FALSE(EnumerateProcessesByBundle(nullptr, Collect, &found));
    EXPECT_FALSE(EnumerateProcessesByBundle("Probe.app", nullptr, &found));
}

TEST_F(RunningBundle, RunningByPathOrName)
{
    EXPECT_TRUE(IsProcessRunning(Bundle().c_str(), false));
    // A path inside the bundle counts as the bundle running.
    EXPECT_TRUE(IsProcessRunning((Bundle() + "/Contents/MacOS/Probe").c_str(), false));
    // Paths that only look like the probe's bundle.
    EXPECT_FALSE(IsProcessRunning((Bundle() + "x").c_str(), false));
    // A plain string prefix of the bundle's path must not match.
    EXPECT_FALSE(IsProcessRunning((m_dir / "Probe.ap").c_str(), false));
    EXPECT_FALSE(IsProcessRunning(nullptr, true));
    // By name the text is compared over its own length with the bundle's name.
    const struct
    {
        // Here the given text sets the length: "P" matches on one character, but "Probe.apps"
        // needs ten and the bundle name has nine. Empty text would match everything over zero
        // characters, yet must answer false. The false rows rely on no other running bundle having
        // such a name.
        const char* name;
        bool running;
    } names[] = {
        {"probe.APP", true}, {"Probe", true},       {"P", true},
        {"Probe.apps", false}, {"Other.app", false}, {"", false},
    };
    for (const auto& name : names)
    {
        EXPECT_EQ(IsProcessRunning(name.name, true), name.running) << '"' << name.name << '"';
    }
}

// A program run straight from a folder, outside any bundle, has no bundle: neither its
// folder nor anything below it counts as running, and no name finds it.
TEST_F(RunningBundle, AProgramOutsideABundleIsNotOne)
{
    const std::string folder = m_dir / "Loose";
    std::filesystem::create_directory(folder);
    const std::string program = folder + "/sleep";
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The child only calls exec, or _exit if that fails, so it does not run the test program's
        // exit handlers.
        execl(program.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::error_code error;
    // Until exec takes effect the link still names the test program. The error_code overload turns
    // a failed read into an empty path, which simply means another try.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::read_symlink(link, error) == program; },
                          std::chrono::seconds(30)))
        << "the loose program did not start";
    EXPECT_FALSE(IsProcessRunning(folder.c_str(), false));
    EXPECT_FALSE(IsProcessRunning((folder + "/Game.app").c_str(), false));
    EXPECT_FALSE(IsProcessRunning(program.c_str(), false));
    EXPECT_FALSE(IsProcessRunning("Loose", true));
    Found found;
    ASSERT_TRUE(EnumerateProcessesByBundle("Loose", Collect, &found));
    for (const auto& entry : found)
    {
        EXPECT_NE(entry.second, pid);
    }
    // Killing alone would leave a zombie; waitpid reaps it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(RunningBundle, AnAllocationFailureIsAFailedAnswer)
{
    const int pid = m_result.pid.load();
    // Built before the flag goes up, since making the string may itself allocate.
    const std::string bundle = Bundle();
    Found found;
    char name[64];
    t_failAllocations = true;
    const bool enumerated = EnumerateProcessesByBundle("Probe.app", Collect, &found);
    const bool running = IsProcessRunning(bundle.c_str(), false);
    const bool exists = ProcessExists(pid);
    const bool named = GetProcessName(pid, name, sizeof name);
    const u64 started = GetProcessStartTime(pid);
    // Lowered before the checks because gtest allocates when it reports. The probe is alive
    // throughout, so the negative answers come from the failed allocations.
    t_failAllocations = false;
    EXPECT_FALSE(enumerated);
    EXPECT_FALSE(running);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(named);
    EXPECT_EQ(started, 0u);
}
} // namespace
