// The script program ends with the process that started it: a starter that dies while
// a script loops can no longer kill it at the deadline. This test process takes the
// orphans in (as a subreaper), so it can see how they end.
#include "tests/support/SpawnSignals.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
// Starts, through a shell that stands for the program, the script program on a script
// that never returns; the shell prints the script program's pid. Nothing on failure.
struct Started
{
    pid_t shell = -1;
    pid_t script = -1;
};

Started StartThroughShell(const std::string& scriptFile, bool namesParent)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        return {};
    }
    const std::string command = std::string("\"$0\" http://a.test/ a.test") + (namesParent ? " $$" : "") +
                                " <\"$1\" >/dev/null & echo $!; wait";
    std::vector<std::string> texts = {"/bin/sh", "-c", command, HALVORNE_PROXY_SCRIPT_PROGRAM, scriptFile};
    std::vector<char*> argv;
    for (std::string& text : texts)
    {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawnattr_t attributes;
    TestSupport::InitSpawnWithDefaultSignals(&attributes);
    Started started;
    const bool spawned = posix_spawn(&started.shell, "/bin/sh", &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    if (spawned)
    {
        char text[32] = {};
        std::size_t got = 0;
        while (got < sizeof text - 1)
        {
            const ssize_t n = read(output[0], text + got, 1);
            if (n <= 0 || text[got] == '\n')
            {
                break;
            }
            ++got;
        }
        started.script = static_cast<pid_t>(std::atoi(text));
    }
    close(output[0]);
    return started;
}
} // namespace

TEST(ProxyScriptOrphan, TheScriptProgramEndsWithItsStarter)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "loops.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
    for (const bool namesParent : {true, false})
    {
        const Started started = StartThroughShell(folder / "loops.pac", namesParent);
        ASSERT_GT(started.shell, 0) << namesParent;
        ASSERT_GT(started.script, 0) << namesParent;
        // Well into the loop (the program is the shell's child until then): the starter dies.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool running = kill(started.script, 0) == 0;
        int status = 0;
        ASSERT_EQ(kill(started.shell, SIGKILL), 0);
        ASSERT_EQ(waitpid(started.shell, &status, 0), started.shell);
        EXPECT_TRUE(running) << "the script program ended early";
        // The orphan is this process's now: it ends at once, killed.
        status = 0;
        const bool ended = TestSupport::WaitFor([&] { return waitpid(started.script, &status, WNOHANG) == started.script; },
                                                std::chrono::seconds(5));
        if (!ended)
        {
            kill(started.script, SIGKILL);
            waitpid(started.script, &status, 0);
        }
        EXPECT_TRUE(ended) << namesParent;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << namesParent;
    }
}

TEST(ProxyScriptOrphan, AStarterGoneBeforeTheProgramRanEndsItAtOnce)
{
    // A parent pid that is not its parent: the starter it was meant for is gone.
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "loops.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
    const std::string command = std::string("exec \"$0\" http://a.test/ a.test 1 <\"$1\" >/dev/null");
    std::vector<std::string> texts = {"/bin/sh", "-c", command, HALVORNE_PROXY_SCRIPT_PROGRAM, folder / "loops.pac"};
    std::vector<char*> argv;
    for (std::string& text : texts)
    {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    TestSupport::InitSpawnWithDefaultSignals(&attributes);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    const bool ended =
        TestSupport::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}
