/*
 * Starts a probe program through LaunchProcess and its shorthands, and compares what the launcher
 * recorded with what the program saw of itself. The LaunchResult gives state, error, exit code and
 * pid, while the probe writes its arguments, signal state, descriptors, folder and session to the
 * file named by --probe-out. Elevated launches meet a script named pkexec that is put first on
 * PATH. Tests that need a program's end either set wait or poll the record, and those without a
 * record poll until the process is gone. Argument splitting, argument filtering and the startup
 * order are checked without a launch.
 */
#include "core/process/ProcessLaunch.h"

#include "core/base/StartupSteps.h"
#include "core/process/ProcessArguments.h"
#include "core/process/ProcessMonitor.h"
#include "tests/core/process/helpers/LaunchProbeReport.h"
#include "tests/support/DroppedRun.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Process;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
using List = std::vector<std::string>;

// The user pointer must lead to a std::atomic<int>: a launch that does not wait may count here
// while the test polls the value.
void CountExit(void* user)
{
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// A pkexec stand-in first on PATH. The script marks that it ran, then runs its body.
class FakePkexec
{
public:
    explicit FakePkexec(const std::string& body)
    {
        // The colon command does nothing, but its redirection creates the marker file. That
        // happens before the body, so the marker is there even when the body only exits with a
        // status.
        WriteFile(Script(), "#!/bin/sh\n: > \"" + Marker() + "\"\n" + body + "\n");
        // Without the execute bits the search along PATH would not run the script.
        std::filesystem::permissions(Script(), std::filesystem::perms(0755));
        const char* path = std::getenv("PATH");
        // The old PATH stays behind the script's folder, so other commands are still found.
        m_environment.Set("PATH", m_dir.Path() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    // With exec the program takes over the shell's process, so the pid in the launch record is
    // also the pid the probe reports.
    static FakePkexec Accepting() { return FakePkexec("exec \"$@\""); }

    std::string Script() const { return m_dir / "pkexec"; }
    std::string Marker() const { return m_dir / "ran"; }
    bool Ran() const { return FileExists(Marker()); }

private:
    // Declared before m_environment and so destroyed after it: the script's folder lasts as long
    // as the changed PATH.
    TempDir m_dir;
    ScopedEnvironment m_environment;
};

// The test framework builds a new fixture for each test, so report names need to be unique only
// within one test.
class Launching : public ::testing::Test
{
protected:
    std::string Out(const std::string& name = "report") const { return m_dir / name; }
    static std::string OutArgument(const std::string& path) { return "--probe-out=" + path; }

    TempDir m_dir;
};

// Every form splits arguments at line feeds, clears the signal state, passes no
// descriptor beyond 0..2, reports the exit code and calls onExit once.
TEST_F(Launching, EveryFormStartsTheProgramCleanly)
{
    struct Form
    {
        const char* what;
        int elevation;
        u32 flags;
    } forms[] = {
        {"task", ELEVATION_NEVER, LAUNCH_FLAG_TASK},
        {"independent", ELEVATION_NEVER, 0},
        {"elevated", ELEVATION_ALWAYS, 0},
    };
    // What the launching thread carries: a blocked signal, an ignored one and a
    // descriptor without close-on-exec.
    sigset_t blocked;
    // A blocked or ignored signal stays so across exec, unlike a handler, which is reset. A
    // launcher that did nothing about it would hand both states to the program.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction
    {
    };
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previousAction), 0);
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The copy made by dup2 has no close-on-exec flag, whatever the source had. The program could
    // therefore inherit two descriptors, this one and the one from open.
    ASSERT_EQ(dup2(leaked, 200), 200);

    FakePkexec pkexec = FakePkexec::Accepting();
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.what);
        const std::string out = Out(form.what);
        std::atomic<int> exits{0};
        LaunchParams params;
        // The second text becomes three arguments, a, b and c; the empty piece between the two
        // line feeds is dropped.
        params.arguments = {OutArgument(out), "a\nb\n\nc", "--probe-exit=7"};
        params.elevation = form.elevation;
        params.flags = form.flags;
        params.wait = 1;
        params.onExit = CountExit;
        params.user = &exits;
        LaunchResult result;
        ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
        EXPECT_EQ(result.state.load(), LAUNCH_STATE_ENDED);
        EXPECT_EQ(result.error.load(), LAUNCH_ERROR_NONE);
        EXPECT_EQ(result.exitCode.load(), 7);
        EXPECT_GT(result.pid.load(), 0);
        EXPECT_EQ(exits.load(), 1);

        ProbeReport report;
        ASSERT_TRUE(WaitForProbeReport(out, &report));
        EXPECT_EQ(report.args, (List{LaunchProbePath(), OutArgument(out), "a", "b", "c", "--probe-exit=7"}));
        // This holds for the elevated form too, because the script replaces itself with the probe.
        EXPECT_EQ(report["pid"], std::to_string(result.pid.load()));
        EXPECT_EQ(report["blocked"], "");
        EXPECT_EQ(report["ignored"], "");
        EXPECT_EQ(report["fds"], "");
        // A process whose session id equals its own pid leads that session.
        const bool ownSession = report["sid"] == report["pid"];
        EXPECT_EQ(ownSession, form.flags == 0 && form.elevation == ELEVATION_NEVER)
            << "an independent program has a session of its own; pkexec keeps the terminal's";
    }
    EXPECT_TRUE(pkexec.Ran());

    // The descriptor and the ignored signal belong to the whole process and the mask to this
    // thread, so they would reach later tests if left in place.
    close(200);
    close(leaked);
    sigaction(SIGUSR2, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// An elevated run that has given up its rights starts programs with the user's home and
// names, not root's.
TEST_F(Launching, AfterTheDropOfRightsTheProgramGetsTheUsersHomeAndNames)
{
    std::string why;
    // An empty text means that the drop cannot be tried here, and why then holds the reason.
    const std::string expected = ExpectedAfterDrop(&why);
    if (expected.empty())
    {
        GTEST_SKIP() << why;
    }
    // The program writes its report after the drop, as a user who does not own this folder.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0777), 0);
    const std::string out = Out("variables");
    for (const u32 flags : {u32{LAUNCH_FLAG_TASK}, u32{0}})
    {
        SCOPED_TRACE(flags);
        (void)unlink(out.c_str());
        EXPECT_EQ(RunAfterDrop(kDatabaseUser,
                               [&]
                               {
                                   LaunchParams params;
                                   // The command has to be a single line, since the launcher would
                                   // split it into several arguments at a line feed.
                                   params.arguments = {"-c", UserVariablesCommand(out)};
                                   params.flags = flags;
                                   params.wait = 1;
                                   LaunchResult result;
                                   return LaunchProcess("/bin/sh", &params, &result) &&
                                          result.exitCode.load() == 0;
                               }),
                  0);
        // The old file was unlinked at the start of the round, so this text can only come from the
        // launch just made.
        EXPECT_EQ(ReadFile(out), expected);
    }
}

TEST_F(Launching, WorkingFolderAndRelativeProgramPath)
{
    TempDir elsewhere;
    const std::filesystem::path probe = LaunchProbePath();
    const std::filesystem::path previous = std::filesystem::current_path();
    // The bare file name can be found only from this folder, while the program is to run in
    // another one. A launcher that changed folder before it resolved the name would not find the
    // probe.
    std::filesystem::current_path(probe.parent_path());
    for (const u32 flags : {static_cast<u32>(LAUNCH_FLAG_TASK), 0u})
    {
        const std::string out = Out("cwd" + std::to_string(flags));
        LaunchParams params;
        params.arguments = {OutArgument(out)};
        params.workingDirectory = elsewhere.Path().c_str();
        params.flags = flags;
        params.wait = 1;
        LaunchResult result;
        ASSERT_TRUE(LaunchProcess(probe.filename().c_str(), &params, &result))
            << "relative to this process's folder";
        ProbeReport report;
        ASSERT_TRUE(WaitForProbeReport(out, &report));
        // The temporary folder's path may lead through a link, whereas a process's current folder
        // is reported resolved.
        EXPECT_EQ(report["cwd"], std::filesystem::canonical(elsewhere.Path()).string());
        // The program gets its full path as argument 0 although it was launched by a bare name.
        EXPECT_EQ(report.args.front(), probe.string());
    }
    // The current folder is shared by the whole process.
    std::filesystem::current_path(previous);
}

TEST_F(Launching, ProgramsThatCannotBeLaunched)
{
    WriteFile(m_dir / "data.txt", "not a program");
    ASSERT_EQ(mkdir((m_dir / "Empty.app").c_str(), 0755), 0);
    // The slash makes this path one character longer than kLaunchPathLength. It must be refused,
    // because a shortened path could name a different program.
    const std::string tooLong = "/" + std::string(kLaunchPathLength, 'x');
    // The table below keeps bare pointers, so these strings need names that live as long as it
    // does.
    const std::string folder = m_dir.Path();
    const std::string emptyBundle = m_dir / "Empty.app";
    const std::string data = m_dir / "data.txt";
    struct Case
    {
        const char* what;
        const char* path;
        int error;
    } cases[] = {
        {"missing", "/nonexistent/program", LAUNCH_ERROR_NOT_EXECUTABLE},
        {"folder without executable", folder.c_str(), LAUNCH_ERROR_NOT_EXECUTABLE},
        {"bundle without executable", emptyBundle.c_str(), LAUNCH_ERROR_NOT_EXECUTABLE},
        {"too long, never cut", tooLong.c_str(), LAUNCH_ERROR_NOT_EXECUTABLE},
        {"empty", "", LAUNCH_ERROR_NOT_EXECUTABLE},
        {"null", nullptr, LAUNCH_ERROR_NOT_EXECUTABLE},
        {"not executable", data.c_str(), LAUNCH_ERROR_FAILED},
    };
    for (const Case& c : cases)
    {
        for (const u32 flags : {static_cast<u32>(LAUNCH_FLAG_TASK), 0u})
        {
            LaunchParams params;
            params.flags = flags;
            LaunchResult result;
            EXPECT_FALSE(LaunchProcess(c.path, &params, &result)) << c.what;
            // A regular file without execute permission gives LAUNCH_ERROR_FAILED, which tells it
            // apart from a path that leads to no program file at all.
            EXPECT_EQ(result.error.load(), c.error) << c.what;
            // A refused launch leaves the record in its first state and without a monitor, so
            // destroying it has no thread to wait for.
            EXPECT_EQ(result.state.load(), LAUNCH_STATE_STARTING) << c.what;
            EXPECT_EQ(result.monitor, nullptr);
        }
    }
    // Parameters and record may both be null; the failure then shows in the return value alone.
    EXPECT_FALSE(LaunchProcess("/nonexistent/program", nullptr, nullptr));
}

TEST_F(Launching, ArgumentWithANulIsRefused)
{
    LaunchParams params;
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a". An argument vector cannot carry a NUL inside an argument either.
    params.arguments = {std::string("a\0b", 3)};
    LaunchResult result;
    EXPECT_FALSE(LaunchProcess(LaunchProbePath(), &params, &result));
    EXPECT_EQ(result.error.load(), LAUNCH_ERROR_FAILED);
}

TEST_F(Launching, ElevatedArgumentLimit)
{
    FakePkexec pkexec = FakePkexec::Accepting();
    // The count over the limit goes first: the marker file stays once the script has run, so the
    // check that nothing was executed would fail after a successful launch.
    for (const std::size_t count : {kMaxElevatedArguments + 1, kMaxElevatedArguments})
    {
        const std::string out = Out("limit" + std::to_string(count));
        LaunchParams params;
        params.arguments = {OutArgument(out)};
        // One line-feed text counts as the arguments it is split into.
        std::string rest;
        // Starts at 1 because the report argument is the first of the count. A count of 3 gives
        // "arg1\narg2\n", two more arguments, and the last line feed adds none.
        for (std::size_t i = 1; i < count; ++i)
        {
            rest += "arg" + std::to_string(i) + "\n";
        }
        // The list has only two entries, so a check made before the split would let any count
        // through.
        params.arguments.push_back(rest);
        params.elevation = ELEVATION_ALWAYS;
        params.wait = 1;
        LaunchResult result;
        const bool ok = LaunchProcess(LaunchProbePath(), &params, &result);
        if (count > kMaxElevatedArguments)
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(result.error.load(), LAUNCH_ERROR_TOO_MANY_ARGUMENTS);
            EXPECT_FALSE(pkexec.Ran()) << "nothing is executed";
        }
        else
        {
            ASSERT_TRUE(ok);
            ProbeReport report;
            ASSERT_TRUE(WaitForProbeReport(out, &report));
            // One more than count, for the program's path in argument 0.
            EXPECT_EQ(report.args.size(), count + 1);
        }
    }
}

TEST_F(Launching, ElevationRefusedOrCancelled)
{
    struct Case
    {
        const char* what;
        const char* body;
        bool ok;
        int error;
    } cases[] = {
        {"dismissed", "exit 126", false, LAUNCH_ERROR_REFUSED},
        {"not authorized", "exit 127", false, LAUNCH_ERROR_REFUSED},
        // Any other status is the program's own: it ran and ended.
        {"program status", "exit 3", true, LAUNCH_ERROR_NONE},
    };
    for (const Case& c : cases)
    {
        FakePkexec pkexec(c.body);
        // Without a record the return value is all that tells a refusal from a program that ran.
        for (const bool withResult : {true, false})
        {
            LaunchParams params;
            params.elevation = ELEVATION_ALWAYS;
            params.wait = 1;
            LaunchResult result;
            EXPECT_EQ(LaunchProcess(LaunchProbePath(), &params, withResult ? &result : nullptr), c.ok)
                << c.what;
            if (withResult)
            {
                EXPECT_EQ(result.error.load(), c.error) << c.what;
                if (c.ok)
                {
                    EXPECT_EQ(result.state.load(), LAUNCH_STATE_ENDED);
                    EXPECT_EQ(result.exitCode.load(), 3);
                }
            }
            EXPECT_TRUE(pkexec.Ran());
        }
    }
}

TEST_F(Launching, ElevationWithoutPkexecFails)
{
    TempDir empty;
    ScopedEnvironment environment;
    // PATH now holds one empty folder, so no pkexec can be found, not even one the system has.
    environment.Set("PATH", empty.Path());
    LaunchParams params;
    params.elevation = ELEVATION_ALWAYS;
    LaunchResult result;
    EXPECT_FALSE(LaunchProcess(LaunchProbePath(), &params, &result));
    // Differs from LAUNCH_ERROR_REFUSED, which the launcher reports when pkexec ran and turned the
    // request down.
    EXPECT_EQ(result.error.load(), LAUNCH_ERROR_FAILED);
}

TEST_F(Launching, ElevationIfRootFollowsTheEffectiveUser)
{
    FakePkexec pkexec = FakePkexec::Accepting();
    LaunchParams params;
    params.elevation = ELEVATION_IF_ROOT;
    params.arguments = {OutArgument(Out())};
    params.wait = 1;
    LaunchResult result;
    ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
    // The expectation depends on who runs the test: root goes through pkexec, another user starts
    // the program directly. The probe has to report in both cases.
    EXPECT_EQ(pkexec.Ran(), geteuid() == 0);
    ProbeReport report;
    EXPECT_TRUE(WaitForProbeReport(Out(), &report));
}

TEST_F(Launching, MonitorTimeOutStopAndNoTimeOut)
{
    std::atomic<int> exits{0};
    {
        // A time-out ends the monitor, not the program.
        LaunchParams params;
        params.arguments = {"--probe-sleep=5000"};
        params.flags = LAUNCH_FLAG_TASK;
        // The value is in nanoseconds, so this is 200 ms, far below the program's sleep of 5000
        // ms. The check below accepts 190 ms to leave some slack.
        params.timeout = 200'000'000;
        params.wait = 1;
        params.onExit = CountExit;
        params.user = &exits;
        LaunchResult result;
        const auto started = std::chrono::steady_clock::now();
        // Waiting ends with the monitor, not with the program. The launch still counts as a
        // success because the program did start.
        ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
        EXPECT_EQ(result.error.load(), LAUNCH_ERROR_TIMEOUT);
        EXPECT_EQ(result.state.load(), LAUNCH_STATE_RUNNING);
        const int pid = result.pid.load();
        EXPECT_FALSE(ProcessGone(pid)) << "the program runs on";
        kill(pid, SIGKILL);
        EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); })) << "the reaper takes it";
    }
    {
        // The owner stops the monitor by destroying the record.
        LaunchParams params;
        params.arguments = {"--probe-sleep=5000"};
        params.onExit = CountExit;
        params.user = &exits;
        auto result = std::make_unique<LaunchResult>();
        ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, result.get()));
        ASSERT_NE(result->monitor, nullptr);
        const int pid = result->pid.load();
        result->stop.store(1);
        // Seen before the record is destroyed, so the stop is known to come from the flag and not
        // from the destructor.
        EXPECT_TRUE(WaitUntil([&] { return result->error.load() == LAUNCH_ERROR_STOPPED; }));
        result.reset();
        kill(pid, SIGKILL);
        EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); }));
    }
    // Both programs were killed only after their monitors had ended, so nobody was left to report
    // them.
    EXPECT_EQ(exits.load(), 0) << "onExit is only for programs seen ending";
    {
        // No time-out: the monitor waits however long the program runs.
        LaunchParams params;
        params.arguments = {"--probe-sleep=300"};
        params.wait = 1;
        params.onExit = CountExit;
        params.user = &exits;
        LaunchResult result;
        ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
        EXPECT_EQ(result.error.load(), LAUNCH_ERROR_NONE);
        EXPECT_EQ(result.state.load(), LAUNCH_STATE_ENDED);
        EXPECT_EQ(exits.load(), 1);
    }
}

TEST_F(Launching, MonitorReportsTheEndWithoutWaiting)
{
    std::atomic<int> exits{0};
    LaunchParams params;
    params.arguments = {"--probe-sleep=100", "--probe-exit=5"};
    params.flags = LAUNCH_FLAG_TASK;
    params.onExit = CountExit;
    params.user = &exits;
    LaunchResult result;
    ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
    // The program sleeps for 100 ms first, which leaves time to see it running when the call
    // returns at once.
    EXPECT_EQ(result.state.load(), LAUNCH_STATE_RUNNING);
    ASSERT_TRUE(WaitUntil([&] { return result.state.load() == LAUNCH_STATE_ENDED; }));
    EXPECT_EQ(result.exitCode.load(), 5);
    // Polled separately, since the ended state can be visible before the callback has been called.
    EXPECT_TRUE(WaitUntil([&] { return exits.load() == 1; }));

    // A record serves one launch.
    EXPECT_FALSE(LaunchProcess(LaunchProbePath(), &params, &result));
}

TEST_F(Launching, SignalledProgramReportsTheSignal)
{
    LaunchParams params;
    params.arguments = {"--probe-sleep=5000"};
    params.flags = LAUNCH_FLAG_TASK;
    LaunchResult result;
    ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
    kill(result.pid.load(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return result.state.load() == LAUNCH_STATE_ENDED; }));
    // A killed program has no exit status of its own. The field then holds the bare signal number,
    // 15 for SIGTERM, and not 128 + 15 as a shell would show.
    EXPECT_EQ(result.exitCode.load(), SIGTERM);
}

TEST_F(Launching, DetachedLaunchesLeaveNoZombies)
{
    FakePkexec pkexec = FakePkexec::Accepting();
    const struct
    {
        int elevation;
        u32 flags;
    } forms[] = {{ELEVATION_NEVER, 0}, {ELEVATION_NEVER, LAUNCH_FLAG_TASK}, {ELEVATION_ALWAYS, 0}};
    std::vector<std::string> outs;
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& form : forms)
        {
            // The size is read before the new entry is added, so three rounds of three forms give
            // the names detached0 to detached8.
            outs.push_back(Out("detached" + std::to_string(outs.size())));
            LaunchParams params;
            params.arguments = {OutArgument(outs.back())};
            params.elevation = form.elevation;
            params.flags = form.flags;
            ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, nullptr));
        }
    }
    for (const std::string& out : outs)
    {
        ProbeReport report;
        ASSERT_TRUE(WaitForProbeReport(out, &report));
        // There is no launch record here, so the pid has to come from the program's own report.
        const int pid = std::atoi(report["pid"].c_str());
        EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); })) << "reaped: " << pid;
    }
    EXPECT_TRUE(WaitUntil([] { return ZombieChildren() == 0 && PendingReapCount() == 0; }));
}

TEST_F(Launching, Conveniences)
{
    std::atomic<int> exits{0};
    int pid = 0;
    // The whole argument list is one text, with a line feed between the report path and the exit
    // code. The last argument asks for the wait.
    ASSERT_TRUE(LaunchWithArgumentText(LaunchProbePath(),
                                       (OutArgument(Out("text")) + "\n--probe-exit=4").c_str(), CountExit,
                                       &exits, false, &pid, true));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(exits.load(), 1) << "waiting lets the monitor see the end";
    ProbeReport report;
    ASSERT_TRUE(WaitForProbeReport(Out("text"), &report));
    EXPECT_EQ(report.args, (List{LaunchProbePath(), OutArgument(Out("text")), "--probe-exit=4"}));

    // The array takes writable char pointers, so the texts live in named strings that outlast the
    // call. It holds only arguments, not the program's path.
    std::string first = OutArgument(Out("argv"));
    std::string second = "x\ny";
    char* argv[] = {first.data(), second.data()};
    pid = 0;
    ASSERT_TRUE(LaunchWithArguments(LaunchProbePath(), 2, argv, CountExit, &exits, false, &pid, true));
    // The counter runs on from the launch before, so this one adds the second exit.
    EXPECT_EQ(exits.load(), 2);
    ASSERT_TRUE(WaitForProbeReport(Out("argv"), &report));
    EXPECT_EQ(report.args, (List{LaunchProbePath(), first, "x", "y"}));

    pid = 0;
    // This launch does not wait, so whether its end gets counted is left open; only the pid and
    // the reaping are checked.
    ASSERT_TRUE(Launch(LaunchProbePath(), CountExit, &exits, false, &pid));
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); })) << "reaped by its monitor or the reaper";

    EXPECT_FALSE(Launch("/nonexistent", nullptr, nullptr, false, &pid));
    EXPECT_EQ(GetCurrentProcessId(), getpid());
}

TEST_F(Launching, RunningInstanceIsReusedOnlyWhenAsked)
{
    // A copy under a path of its own keeps probes started by other tests from being taken for the
    // running instance.
    const std::string program = m_dir / "Reused";
    CopyProbe(program);
    LaunchParams first;
    first.arguments = {OutArgument(Out("first")), "--probe-sleep=5000"};
    LaunchResult running;
    ASSERT_TRUE(LaunchProcess(program.c_str(), &first, &running));
    ProbeReport report;
    // The report shows that the child has become the program, which the search for a running
    // instance relies on.
    ASSERT_TRUE(WaitForProbeReport(Out("first"), &report));

    LaunchParams again;
    again.arguments = {OutArgument(Out("second"))};
    again.reuseRunningInstance = 1;
    LaunchResult reused;
    ASSERT_TRUE(LaunchProcess(program.c_str(), &again, &reused));
    // Reuse succeeds without a new process: the record gets the pid of the instance already there.
    EXPECT_EQ(reused.pid.load(), running.pid.load());

    again.reuseRunningInstance = 0;
    LaunchResult fresh;
    again.arguments = {OutArgument(Out("third"))};
    ASSERT_TRUE(LaunchProcess(program.c_str(), &again, &fresh));
    EXPECT_NE(fresh.pid.load(), running.pid.load());
    // The third program was launched after the second request, so waiting for its report gives a
    // second program started by mistake time to leave its file before the check below.
    ASSERT_TRUE(WaitForProbeReport(Out("third"), &report));
    EXPECT_FALSE(FileExists(Out("second"))) << "a reused instance is not started again";

    // The monitor of a reused instance sees it end too.
    kill(running.pid.load(), SIGKILL);
    // This record did not start the process, yet its monitor must notice the end as the first one
    // does.
    EXPECT_TRUE(WaitUntil([&] { return reused.state.load() == LAUNCH_STATE_ENDED; }));
}

TEST_F(Launching, ProgramArgumentsWithoutSerialNumbers)
{
    LaunchParams params;
    // Arguments that begin with "-psn_" are dropped, even when nothing follows the prefix. "-psnx"
    // lacks the underscore and stays.
    params.arguments = {OutArgument(Out()), "-psn_0_1234", "x", "-psn_", "-psnx", "y"};
    params.wait = 1;
    LaunchResult result;
    ASSERT_TRUE(LaunchProcess(LaunchProbePath(), &params, &result));
    ProbeReport report;
    ASSERT_TRUE(WaitForProbeReport(Out(), &report));
    EXPECT_EQ(report.arguments, (List{LaunchProbePath(), OutArgument(Out()), "x", "-psnx", "y"}));
}

TEST(ProcessArguments, FilteredListAndArgv)
{
    // Two of the six entries carry the prefix, which leaves four. The empty string counts as an
    // ordinary argument and keeps its place.
    Arguments arguments(List{"prog", "-psn_0_4660", "a", "", "-psn_", "b"});
    ASSERT_EQ(arguments.Count(), 4);
    EXPECT_STREQ(arguments[0], "prog");
    EXPECT_STREQ(arguments[1], "a");
    EXPECT_STREQ(arguments[2], "");
    EXPECT_STREQ(arguments[3], "b");
    // A null pointer follows the last argument, as code that takes an argv expects.
    EXPECT_EQ(arguments.Argv()[4], nullptr);

    // A short string usually keeps its text inside the string object, so a move that relocated the
    // strings would leave the argv pointers dangling.
    Arguments moved = std::move(arguments);
    EXPECT_STREQ(moved[3], "b") << "pointers survive a move";

    // Built without a list, the object takes the arguments of this process. Only file names are
    // compared, since the two paths may be written differently.
    Arguments own;
    ASSERT_GE(own.Count(), 1);
    EXPECT_EQ(std::filesystem::path(own[0]).filename(),
              std::filesystem::path(program_invocation_name).filename());
    EXPECT_FALSE(IsProcessSerialArgument(nullptr));
}

TEST(LauncherStartup, StepRunsBeforeMain)
{
    // Checked on its own, because a negative position would also satisfy the comparison below.
    EXPECT_GE(Startup::RunPosition(Startup::STEP_PROCESS_LAUNCH), 0);
    EXPECT_LT(Startup::RunPosition(Startup::STEP_PROCESS_LAUNCH),
              Startup::RunPosition(Startup::STEP_THREADS));
}

TEST(LaunchArguments, SplitAtLineFeeds)
{
    // Line feeds are the only separators, so spaces and tabs stay inside an argument. Empty pieces
    // vanish wherever they arise, from doubled, leading or trailing line feeds or from an empty
    // entry, unlike in Arguments, which keeps an empty string.
    struct Case
    {
        List in;
        List out;
    } cases[] = {
        {{"a\nb\n\nc"}, {"a", "b", "c"}},
        {{"\n", "", "x"}, {"x"}},
        {{"--locale=enUS\n--session=s\n--switcherbeta"}, {"--locale=enUS", "--session=s", "--switcherbeta"}},
        {{"trailing\n", "\nleading"}, {"trailing", "leading"}},
        {{"with space", "tab\there"}, {"with space", "tab\there"}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SplitLaunchArguments(c.in), c.out);
    }
}
} // namespace
