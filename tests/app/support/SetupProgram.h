#pragma once
// The program's bundle started as a desktop (or a script without a display) would start
// it, with everything it touches in the test's folder: a copy of the bundle under a name
// of the test's own (the single-instance check counts the processes of a bundle's name),
// the run's folders, analytics to a port nobody listens on, its output in a file. Killed
// when it outlives the test.

#include "tests/bootstrap/startup/SetupRunFolder.h"
#include "tests/support/ArgumentList.h"
#include "tests/support/SpawnSignals.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{
// A loopback port nobody listens on: bound for a moment to learn it, then let go.
inline int ClosedPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0)
    {
        close(probe);
    }
    return port;
}

// Every log file a run in folder left, wherever its product put its "Logs" folder under
// the shared data folder the launch gives it ("<folder>/shared"); empty before the first.
inline std::string RunLogText(const std::string& folder)
{
    std::string text;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder + "/shared", error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
    {
        if (entry->is_regular_file() && entry->path().parent_path().filename() == "Logs")
        {
            text += ReadFile(entry->path().string());
        }
    }
    return text;
}

struct SetupLaunch
{
    std::string name;              // the bundle's copy: "<name> <pid> Setup.app"
    bool crashReporter = false;    // keeps the bundle's error reporter: the crash handler is installed
    std::string patchUrl;          // empty: a port nobody listens on
    bool display = true;           // false: DISPLAY is left out, the run is unattended
    std::vector<std::string> more; // further variables
    std::string productUid;        // the product the bundle's settings name; empty: the bundle's own
    std::vector<std::string> removedResources; // files taken out of the copy's Resources
    std::vector<std::pair<std::string, std::string>> writtenResources; // files of the copy's Resources, replaced
    std::vector<std::string> fifoResources; // files of the copy's Resources replaced by a FIFO nobody writes
    bool accessibilityBridge = false; // GTK's bridge to the desktop's accessibility bus, as a desktop has it
    std::string mode = "setup";       // the option mode: "setup" or "launcher"
    // Members added to the copy's settings (JSON text without the braces), such as short
    // bounds for the waits on the Agent.
    std::string settings;
    std::string analyticsHost;          // "127.0.0.1:<port>"; empty: a port nobody listens on
    std::vector<std::string> arguments; // more options of the command line, after the others
};

class SetupProgram
{
public:
    explicit SetupProgram(const TempDir& dir) : m_dir(dir) {}
    ~SetupProgram()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    SetupProgram(const SetupProgram&) = delete;
    SetupProgram& operator=(const SetupProgram&) = delete;

    // Starts the program (in Setup mode unless launch.mode says otherwise) with nothing
    // blocked and nothing ignored.
    [[nodiscard]] bool Start(const SetupLaunch& launch)
    {
        const std::string bundle = m_dir / (launch.name + " " + std::to_string(getpid()) + " Setup.app");
        std::filesystem::copy(HALVORNE_SETUP_BUNDLE, bundle, std::filesystem::copy_options::recursive);
        const std::string settings = bundle + "/Contents/Resources/Settings.json";
        if (!launch.productUid.empty())
        {
            WriteFile(settings,
                      std::regex_replace(ReadFile(settings), std::regex("\"ProductUid\": \"[^\"]*\""),
                                         "\"ProductUid\": \"" + launch.productUid + "\""));
        }
        if (!launch.settings.empty())
        {
            std::string text = ReadFile(settings);
            const std::size_t brace = text.find('{');
            if (brace == std::string::npos)
            {
                ADD_FAILURE() << "the bundle's settings hold no object";
                return false;
            }
            text.insert(brace + 1, launch.settings + ",");
            WriteFile(settings, text);
        }
        for (const std::string& name : launch.removedResources)
        {
            std::filesystem::remove(bundle + "/Contents/Resources/" + name);
        }
        for (const auto& [name, bytes] : launch.writtenResources)
        {
            WriteFile(bundle + "/Contents/Resources/" + name, bytes);
        }
        for (const std::string& name : launch.fifoResources)
        {
            const std::string path = bundle + "/Contents/Resources/" + name;
            std::filesystem::remove(path);
            if (mkfifo(path.c_str(), 0644) != 0)
            {
                ADD_FAILURE() << "no FIFO at " << path;
                return false;
            }
        }
        // The build lays the stand-in reporter out in the bundle; without it crash
        // reporting stays off.
        if (!launch.crashReporter)
        {
            std::filesystem::remove_all(bundle + "/Contents/MacOS/Halvorne Error.app");
        }
        m_bundle = bundle;
        std::vector<std::string> environment = SetupRunTesting::RunFolderEnvironment(m_dir, launch.display);
        environment.push_back("HALVORNE_ANALYTICS_HOST=" + (launch.analyticsHost.empty()
                                                                 ? "127.0.0.1:" + std::to_string(ClosedPort())
                                                                 : launch.analyticsHost));
        // No session bus, no settings store for GTK.
        if (!launch.accessibilityBridge)
        {
            environment.push_back("NO_AT_BRIDGE=1");
        }
        environment.push_back("GSETTINGS_BACKEND=memory");
        environment.insert(environment.end(), launch.more.begin(), launch.more.end());
        std::string program = bundle + "/Contents/MacOS/Wyndmoor Setup";
        std::vector<std::string> texts = {
            program, "--mode=" + launch.mode, "--locale=enUS",
            "--patchurl=" + (launch.patchUrl.empty() ? "http://127.0.0.1:" + std::to_string(ClosedPort())
                                                     : launch.patchUrl)};
        texts.insert(texts.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv = TestSupport::ArgumentList(texts);
        std::vector<char*> envp = TestSupport::ArgumentList(environment);
        posix_spawnattr_t attributes;
        TestSupport::InitSpawnWithDefaultSignals(&attributes);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = m_dir / "output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned =
            posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
        {
            m_pid = 0;
            ADD_FAILURE() << "the program does not start";
            return false;
        }
        return true;
    }

    [[nodiscard]] bool Signal(int signal) const { return m_pid > 0 && kill(m_pid, signal) == 0; }

    // Whether the program has ended within the limit; its wait status in WaitStatus().
    [[nodiscard]] bool EndsWithin(std::chrono::steady_clock::duration limit)
    {
        const bool ended = WaitFor([this] { return waitpid(m_pid, &m_status, WNOHANG) == m_pid; }, limit);
        if (ended)
        {
            m_pid = 0;
        }
        return ended;
    }

    [[nodiscard]] int WaitStatus() const { return m_status; }
    // The copy of the bundle the program runs from.
    [[nodiscard]] const std::string& Bundle() const { return m_bundle; }
    // The running program's process id, 0 once it has ended.
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // What the program wrote to its standard output and error streams.
    [[nodiscard]] std::string Output() const { return ReadFile(m_dir / "output.txt"); }
    // Every log file of the run, wherever the run's product put its "Logs" folder.
    [[nodiscard]] std::string RunLog() const { return RunLogText(m_dir.Path()); }
    // The last line of it that the program wrote itself: the leak checker's list of the
    // suppressions it used, which follows at the exit, is left out.
    [[nodiscard]] std::string LastWords() const
    {
        std::string output = Output();
        const std::size_t suppressions = output.find("-----\nSuppressions used:");
        if (suppressions != std::string::npos)
        {
            output.erase(output.rfind('\n', suppressions) == std::string::npos ? 0 : output.rfind('\n', suppressions));
        }
        const std::size_t last = output.find_last_not_of('\n');
        if (last == std::string::npos)
        {
            return "";
        }
        const std::size_t start = output.rfind('\n', last);
        return output.substr(start == std::string::npos ? 0 : start + 1, last + 1 - (start == std::string::npos ? 0 : start + 1));
    }

private:
    const TempDir& m_dir;
    pid_t m_pid = 0;
    int m_status = 0;
    std::string m_bundle;
};
} // namespace TestSupport
