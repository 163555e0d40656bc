// The program's bundle as built, with the stand-in error reporter inside it, signalled
// from outside at a random moment of an unattended Setup run: SIGSEGV, SIGABRT and
// SIGQUIT each give a whole report in "Errors" beside the bundle, which the reporter
// files and tells of, and the program ends with status 1. A quit (SIGTERM) that has not
// ended the run after its grace while the main thread stands still is reported as a
// hang; one that ends in time is not. Without the reporter crash reporting is off, and SIGABRT ends the
// program as it ends any other.

#include "tests/app/support/SetupProgram.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HeldThread.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// Longer than any test here takes: the run is still under way whenever it is signalled.
constexpr unsigned kHoldMs = 30000;

// The sender's name in a report: its executable's whole file name.
std::string OwnName()
{
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

class CrashReportingTests : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The reporter outlives the program; it is let finish so the folder can go.
        (void)TestSupport::WaitFor([this] { return !ReporterLine().empty(); }, 2s);
    }

    // Starts the run with its version query held, and waits until its start-up has
    // decided on crash reporting (the run log says so), then for a random part of a
    // second and a half, so the signal meets the run at different points.
    void StartAndWait(bool reporter, const char* decided, std::vector<std::string> more = {})
    {
        ASSERT_TRUE(m_patch.Running());
        ASSERT_TRUE(m_patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = kHoldMs}));
        TestSupport::SetupLaunch launch;
        launch.name = "CrashReportingTest";
        launch.crashReporter = reporter;
        launch.patchUrl = m_patch.Client().Url("");
        launch.display = false;
        launch.more = std::move(more);
        ASSERT_TRUE(m_program.Start(launch));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return RunLog().find(decided) != std::string::npos; }, 60s))
            << m_program.Output();
        std::random_device seed;
        const unsigned delayMs = std::uniform_int_distribution<unsigned>(0, 1500)(seed);
        RecordProperty("signal_delay_ms", static_cast<int>(delayMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_FALSE(m_program.EndsWithin(0ms)) << m_program.Output();
    }

    std::string RunLog() const { return m_program.RunLog(); }

    // The one report in "Errors" beside the bundle, empty when there is none.
    std::string Report(std::string* name = nullptr) const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "Errors", error))
        {
            if (entry.path().filename().string().ends_with(" Crash.txt"))
            {
                if (name)
                {
                    *name = entry.path().filename().string();
                }
                return TestSupport::ReadFile(entry.path().string());
            }
        }
        return {};
    }

    std::string ReporterLine() const
    {
        const std::string output = m_program.Output();
        const std::size_t start = output.find("Halvorne Error: ");
        return start == std::string::npos ? std::string() : output.substr(start, output.find('\n', start) - start);
    }

    // The program ends with status 1 after a whole report, which the reporter files.
    void ExpectReported(const std::string& type)
    {
        ASSERT_TRUE(m_program.EndsWithin(20s)) << "the program did not end\n" << m_program.Output();
        const int status = m_program.WaitStatus();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n"
                                                                   << m_program.Output();
        std::string name;
        const std::string report = Report(&name);
        ASSERT_FALSE(report.empty()) << "no report in Errors\n" << m_program.Output();
        ASSERT_TRUE(TestSupport::WaitFor([this] { return !ReporterLine().empty(); }, 10s)) << m_program.Output();
        EXPECT_EQ(ReporterLine().rfind("Halvorne Error: filed \"" + name + "\" (" + type, 0), 0u) << ReporterLine();
        EXPECT_TRUE(std::filesystem::exists(m_program.Bundle() + "/Contents/MacOS/Reports/" + name));
        EXPECT_NE(TestSupport::ReadFile(m_program.Bundle() + "/Contents/MacOS/Halvorne Error.log").find(ReporterLine()),
                  std::string::npos);

        // The sender named while it still runs. A hang shows the main thread, named; a
        // signal while the main thread works names no thread: thread 0, without frames.
        EXPECT_NE(report.find(" from " + OwnName() + "[" + std::to_string(getpid()) + "]"), std::string::npos)
            << report.substr(0, 2000);
        const std::string open = "<Vistrel.HashBlock:>\r\nLinux\n";
        const std::size_t hash = report.find(open);
        ASSERT_NE(hash, std::string::npos);
        const std::size_t typeAt = hash + open.size();
        const std::string shownType = report.substr(typeAt, report.find('\n', typeAt) - typeAt);
        const std::size_t rule = report.find(std::string(80, '=') + "\n", hash);
        ASSERT_NE(rule, std::string::npos);
        const std::size_t thread = rule + 81;
        if (shownType.ends_with(" [HANG]"))
        {
            EXPECT_EQ(report.find("Thread 0x00000000"), std::string::npos) << report.substr(0, 2000);
            const std::string header = report.substr(thread, report.find('\n', thread) - thread);
            EXPECT_NE(header.find(" \""), std::string::npos) << header;
        }
        else
        {
            const std::string empty = "Thread 0x00000000\n\r\n<:Vistrel.HashBlock>";
            EXPECT_EQ(report.substr(thread, empty.size()), empty) << report.substr(hash, 2000);
        }
    }

    TestSupport::TempDir m_dir;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::SetupProgram m_program{m_dir};
};

struct FatalSignal
{
    int signal;
    const char* name;
};

void PrintTo(const FatalSignal& fatal, std::ostream* out)
{
    *out << fatal.name;
}

class ReportedSignals : public CrashReportingTests, public ::testing::WithParamInterface<FatalSignal>
{
};

INSTANTIATE_TEST_SUITE_P(Signals, ReportedSignals,
                         ::testing::Values(FatalSignal{SIGSEGV, "SIGSEGV"}, FatalSignal{SIGABRT, "SIGABRT"},
                                           FatalSignal{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReportedSignals, ASignalFromOutsideIsReportedAndFiledByTheReporter)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait(true, "Crash reporter found at: "));
    ASSERT_TRUE(m_program.Signal(GetParam().signal));
    ExpectReported(GetParam().name);
    EXPECT_NE(Report().find(std::string("\r\nLinux\n") + GetParam().name), std::string::npos) << Report().substr(0, 1000);
}

TEST_F(CrashReportingTests, AQuitThatDoesNotEndWhileTheMainThreadStandsStillIsReportedAsAHang)
{
    // Once the main thread has taken the quit, it is held still from outside, as one
    // stuck in the kernel (a disk that no longer answers) stands: the quit cannot end.
    // The bootstrap screen keeps a quit waiting for a second, time enough to hold it.
    const std::string screens = m_dir / "screens";
    ASSERT_NO_FATAL_FAILURE(StartAndWait(true, "Crash reporter found at: ", {"HALVORNE_SCREENSHOT_DIR=" + screens}));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return std::filesystem::exists(screens + "/01-bootstrap.png"); }, 30s))
        << m_program.Output();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_program.Signal(SIGTERM));
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return RunLog().find("The user has asked bootstrapper to quit") != std::string::npos; }, 10s))
        << m_program.Output();
    TestSupport::HeldThread main;
    ASSERT_TRUE(main.Hold(m_program.Pid()));
    ExpectReported("SIGTERM [HANG]");
    // Not before the quit's grace has gone by.
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 3s);
}

TEST_F(CrashReportingTests, AQuitThatEndsInTimeIsNoHang)
{
    // The held version query is cut at once: the run ends by its own quit, unreported.
    ASSERT_NO_FATAL_FAILURE(StartAndWait(true, "Crash reporter found at: "));
    ASSERT_EQ(m_patch.Client().WaitForRequests("/patch", 1, 60s).size(), 1u) << m_program.Output();
    ASSERT_TRUE(m_program.Signal(SIGTERM));
    ASSERT_TRUE(m_program.EndsWithin(20s)) << m_program.Output();
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status << "\n"
                                                               << m_program.Output();
    EXPECT_NE(m_program.Output().find("Setup was stopped by SIGTERM"), std::string::npos) << m_program.Output();
    EXPECT_TRUE(Report().empty()) << Report().substr(0, 1000);
}

TEST_F(CrashReportingTests, WithoutTheReporterSigabrtEndsTheProgramByItsDefaultAction)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait(false, "Couldn't find error reporter."));
    ASSERT_TRUE(m_program.Signal(SIGABRT));
    ASSERT_TRUE(m_program.EndsWithin(10s)) << "SIGABRT was swallowed\n" << m_program.Output();
    const int status = m_program.WaitStatus();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "wait status " << status;
    EXPECT_TRUE(Report().empty());
}
} // namespace
