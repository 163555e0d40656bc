// A test that is killed (a ctest time-out sends SIGKILL) leaves none of its peers behind:
// the private HTTP peer, nginx and the Agent peer (started through the installed Agent's
// script and left detached, as the program under test leaves it) all end with it.
//
// The killed test is this program run again with HALVORNE_ORPHAN_KIND set: before any
// test runs it starts that peer, writes the peer's pid and waits to be killed. This
// process is a child subreaper, so the peers left behind become its children and their
// end is seen by waitpid.
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace
{
constexpr const char* kKindVariable = "HALVORNE_ORPHAN_KIND";
constexpr const char* kFolderVariable = "HALVORNE_ORPHAN_FOLDER";

void WritePid(const std::string& folder, pid_t pid)
{
    TestSupport::WriteFile(folder + "/peer.tmp", std::to_string(pid) + "\n");
    std::filesystem::rename(folder + "/peer.tmp", folder + "/peer.pid");
}

// The killed test's half: runs before main when the variables are set, and never returns.
[[noreturn]] void RunAsKilledTest(const std::string& kind, const std::string& folder)
{
    std::unique_ptr<TestSupport::PrivateHttpPeer> httpPeer;
    std::unique_ptr<TestSupport::NginxServer> nginx;
    if (kind == "httppeer")
    {
        httpPeer = std::make_unique<TestSupport::PrivateHttpPeer>();
        WritePid(folder, httpPeer->Pid());
    }
    else if (kind == "nginx")
    {
        nginx = std::make_unique<TestSupport::NginxServer>();
        WritePid(folder, nginx->Running() ? nginx->Pid() : 0);
    }
    else if (kind == "agent")
    {
        // The script execs the peer; the shell around it ends at once, as a detached
        // launch of the program under test leaves the Agent.
        // The script's pid file goes to a folder of this half's own, removed by the other.
        static TestSupport::TempDir dir;
        TestSupport::WriteFile(folder + "/scratch", dir.Path());
        const std::string bundle = folder + "/Agent/Agent.app";
        SetupRunTesting::InstallAgentPeer(bundle, bundle, dir, 1);
        const std::string command = "'" + bundle + "/Contents/MacOS/Agent' </dev/null >/dev/null 2>&1 &";
        if (std::system(command.c_str()) == 0 &&
            TestSupport::WaitFor([&] { return std::filesystem::exists(folder + "/Agent/Agent.dat"); }))
        {
            WritePid(folder, std::atoi(TestSupport::ReadFile(dir / "agent.pid").c_str()));
        }
    }
    for (;;)
    {
        pause();
    }
}

const bool g_killedTest = [] {
    const char* kind = std::getenv(kKindVariable);
    const char* folder = std::getenv(kFolderVariable);
    if (kind && folder)
    {
        RunAsKilledTest(kind, folder);
    }
    return false;
}();

// Whether pid, a child of this process (directly or adopted), ended within the time.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

TEST(PeerOrphans, APeerEndsWhenTheTestThatStartedItIsKilled)
{
    ASSERT_FALSE(g_killedTest);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const char* kind : {"httppeer", "nginx", "agent"})
    {
        SCOPED_TRACE(kind);
        TestSupport::TempDir folder;
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
        {
            environment.emplace_back(*entry);
        }
        environment.push_back(std::string(kKindVariable) + "=" + kind);
        environment.push_back(std::string(kFolderVariable) + "=" + folder.Path());
        std::vector<char*> envp;
        for (std::string& text : environment)
        {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        char* argv[] = {self.data(), nullptr};
        pid_t test = 0;
        ASSERT_EQ(posix_spawn(&test, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        const std::string pidFile = folder / "peer.pid";
        const bool started = TestSupport::WaitFor([&] { return std::filesystem::exists(pidFile); });
        const pid_t peer = started ? std::atoi(TestSupport::ReadFile(pidFile).c_str()) : 0;
        if (std::string(kind) == "nginx" && started && peer == 0)
        {
            kill(test, SIGKILL);
            waitpid(test, nullptr, 0);
            continue; // nginx is not installed or does not start here
        }
        ASSERT_GT(peer, 0);
        EXPECT_EQ(kill(peer, 0), 0) << "the peer runs while its test does";

        ASSERT_EQ(kill(test, SIGKILL), 0);
        ASSERT_EQ(waitpid(test, nullptr, 0), test);
        const bool ended = EndsWithin(peer, std::chrono::seconds(5));
        EXPECT_TRUE(ended) << "the peer outlived its test";
        if (!ended)
        {
            kill(peer, SIGKILL);
            waitpid(peer, nullptr, 0);
        }
        const std::string scratch = TestSupport::ReadFile(folder / "scratch");
        if (!scratch.empty())
        {
            std::filesystem::remove_all(scratch);
        }
    }
}
