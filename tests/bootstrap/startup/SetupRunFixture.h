#pragma once
// The whole Setup run as a test drives it: the program's bundle, under a bundle name of
// its own (the single-instance check counts every process of that name), run against the
// peers the test starts on loopback: the HTTP test peer as the patch service and as the
// content server, and the Agent peer installed as the current Agent, which launches the
// client stub. Bounded in time: the program is killed when it overruns. Every run's
// analytics go to a collector of the test's own (the HTTP test peer scripted by
// tools/collector), so nothing leaves the machine. The including test defines the paths
// of the programs and scripts it uses (see tests/bootstrap/CMakeLists.txt).

#include "tools/agent-package/PackageBuilder.h"
#include "tools/manifestwriter/ManifestWriter.h"
#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "analytics/BootstrapperAnalytics/Protocol/bootstrappersession.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/installreport.pb.h"

#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/bootstrap/startup/SetupRunFolder.h"
#include "tests/support/ArgumentList.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

namespace SetupRunTesting
{
constexpr int kAgentVersion = 2;
constexpr auto kRunLimit = std::chrono::seconds(90);
// Of this test process alone: ctest runs each test as a process of its own, at the same
// time as the others.
inline const std::string kBundleName = "SetupRunTest " + std::to_string(::getpid()) + " Setup.app";

inline std::string ReadAll(const std::string& path)
{
    return TestSupport::ReadFile(path);
}

class SetupRunTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program's bundle, with the settings of the product the Agent peer knows.
        m_bundle = m_dir / kBundleName;
        std::filesystem::copy(HALVORNE_SETUP_BUNDLE, m_bundle, std::filesystem::copy_options::recursive);
        const std::string settings = m_bundle + "/Contents/Resources/Settings.json";
        const std::string text = std::regex_replace(
            ReadAll(settings), std::regex("\"ProductUid\": \"[^\"]*\""), "\"ProductUid\": \"voidrunner\"");
        TestSupport::WriteFile(settings, text);
        m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
    }

    // The Agent package of the Agent peer, signed with the test key (spoiled at the byte
    // in its middle when spoiled is set, whatever size the build made it), on the content
    // server; the bundle's settings carry the key's public half. Gives the manifest's
    // location. The server is named by base ("http://<name>:<port>/") when given.
    std::string PublishPackage(const TestSupport::PrivateHttpPeer& content, bool spoiled,
                               const std::string& base = {}) const
    {
        AgentPackage::KeyPair key;
        std::string error;
        EXPECT_TRUE(AgentPackage::ReadKeyFile(HALVORNE_TEST_KEY_FILE, key, error)) << error;
        const std::string settings = m_bundle + "/Contents/Resources/Settings.json";
        TestSupport::WriteFile(settings,
                               std::regex_replace(ReadAll(settings), std::regex("^\\{"),
                                                  "{\"ArchiveSignatureModulus\": \"" +
                                                      AgentPackage::HexOf(key.modulus) +
                                                      "\", \"ArchiveSignatureExponent\": \"" +
                                                      AgentPackage::HexOf(key.publicExponent) + "\","));
        std::filesystem::create_directories(m_dir / "package");
        const std::string package = m_dir / "package/SetupOSX.vnq";
        EXPECT_TRUE(AgentPackage::WriteArchive(
            package, AgentPackage::AgentBundleFiles(HALVORNE_AGENT_PEER, kAgentVersion), error))
            << error;
        EXPECT_TRUE(AgentPackage::SignArchiveFile(package, key, error)) << error;
        if (spoiled)
        {
            std::string bytes = ReadAll(package);
            EXPECT_GT(bytes.size(), 1024u);
            bytes[bytes.size() / 2] ^= 1;
            TestSupport::WriteFile(package, bytes);
        }
        ManifestWriter::Options options;
        options.servers = {{"content", base.empty() ? content.Client().Url("/") : base}};
        options.serverPath = "agent/";
        std::string manifest;
        EXPECT_TRUE(
            ManifestWriter::WriteFolder(m_dir / "package", m_dir / "content", options, manifest, error))
            << error;
        return base.empty() ? content.Client().Url("/" + manifest) : base + manifest;
    }

    void InstallAgent(const std::string& bundle) const
    {
        SetupRunTesting::InstallAgentPeer(bundle, m_agentFolder + "/Agent.app", m_dir, kAgentVersion, {}, m_programs);
    }

    // Runs the program with arguments inside the run folder's variables; its exit status,
    // or -1 when it had to be killed. Its output (standard output and error) replaces
    // output.txt in the run folder, which ProgramOutput() reads.
    int RunProgram(const std::vector<std::string>& arguments)
    {
        std::filesystem::remove(m_dir / "output.txt");
        return WaitProgram(StartProgram(arguments, m_dir / "output.txt"));
    }

    // Starts the program as RunProgram does, its standard output and error appended to
    // outputFile; its pid, or 0 when it could not be started.
    pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& outputFile)
    {
        // No display either: the program then runs unattended instead of opening its window.
        std::vector<std::string> environment = SetupRunTesting::RunFolderEnvironment(m_dir, false);
        environment.push_back("HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"));
        // What a downloaded Agent's launcher reads.
        environment.push_back("HALVORNE_AGENT_CLIENT=" + m_programs.client);
        environment.push_back("HALVORNE_AGENT_PID_FILE=" + (m_dir / "agent.pid"));
        if (m_environment.empty())
        {
            UseCollector();
        }
        // Whom a run works for as root is the test's choice alone.
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const std::string& entry) {
                                             return entry.rfind("PKEXEC_UID=", 0) == 0 ||
                                                    entry.rfind("SUDO_UID=", 0) == 0;
                                         }),
                          environment.end());
        // A variable of the test's own takes the place of the same one of this process.
        for (const std::string& variable : m_environment)
        {
            const std::string name = variable.substr(0, variable.find('=') + 1);
            environment.erase(std::remove_if(environment.begin(), environment.end(),
                                             [&](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
                              environment.end());
        }
        environment.insert(environment.end(), m_environment.begin(), m_environment.end());
        std::string program = m_bundle + "/Contents/MacOS/Wyndmoor Setup";
        std::vector<std::string> texts = m_launcher;
        texts.push_back(program);
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        if (!m_launcher.empty())
        {
            program = m_launcher.front();
        }
        std::vector<char*> argv = TestSupport::ArgumentList(texts);
        std::vector<char*> envp = TestSupport::ArgumentList(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (!m_workingFolder.empty())
        {
            posix_spawn_file_actions_addchdir_np(&actions, m_workingFolder.c_str());
        }
        pid_t pid = 0;
        const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return started == 0 ? pid : 0;
    }

    // The exit status of a program StartProgram started, -1 when it had to be killed
    // (it overran limit from now), -2 when it did not start.
    static int WaitProgram(pid_t pid, std::chrono::steady_clock::duration limit = kRunLimit)
    {
        if (pid <= 0)
        {
            return -2;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void TearDown() override { SetupRunTesting::StopAgentPeer(m_dir); }

    // What the last run wrote to its standard error.
    std::string ProgramOutput() const { return ReadAll(m_dir / "output.txt"); }

    std::string RunLog() const
    {
        std::string text;
        const std::string folder = m_dir / "shared/Wyndmoor/Setup/voidrunner/Logs";
        if (std::filesystem::is_directory(folder))
        {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
            {
                text += ReadAll(entry.path().string());
            }
        }
        return text;
    }

    std::vector<std::string> States(const std::string& log) const
    {
        std::vector<std::string> states;
        const std::regex pattern("Bootstrapper State: ([A-Z_]+)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator();
             ++it)
        {
            states.push_back((*it)[1]);
        }
        return states;
    }

    // The patch service names the Agent at kAgentVersion, which is installed already.
    void ScriptCurrentAgent(const TestSupport::PrivateHttpPeer& content,
                            const TestSupport::PrivateHttpPeer& patch)
    {
        const std::string manifest = content.Client().Url("/agent/Agent.mfil");
        ASSERT_TRUE(patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));
        InstallAgent(m_agentFolder + "/Agent.app");
        InstallAgent(m_agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app");
    }

    // No Agent installed; the content server (serving m_dir/content) carries, under a
    // streaming manifest, a package that is no archive, so the download fails at its open.
    void ScriptUnopenablePackage(const TestSupport::PrivateHttpPeer& content,
                                 const TestSupport::PrivateHttpPeer& patch)
    {
        std::filesystem::create_directories(m_dir / "package");
        TestSupport::WriteFile(m_dir / "package/SetupOSX.vnq", std::string(70000, 'p'));
        ManifestWriter::Options options;
        options.servers = {{"content", content.Client().Url("/")}};
        options.serverPath = "agent/";
        std::string manifest;
        std::string error;
        ASSERT_TRUE(
            ManifestWriter::WriteFolder(m_dir / "package", m_dir / "content", options, manifest, error))
            << error;
        ASSERT_TRUE(patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(kAgentVersion, content.Client().Url("/" + manifest))));
    }

    // Scripts the peer as every analytics host of the program's run.
    void UseCollector(unsigned stallMs = 0)
    {
        const TestSupport::PrivateHttpPeer& collector = m_collector;
        ASSERT_TRUE(collector.Running());
        const std::string command = std::string("'") + HALVORNE_COLLECTOR_SCRIPT + "' script " +
                                    std::to_string(collector.Port()) + " " + std::to_string(stallMs);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        m_environment.push_back("HALVORNE_ANALYTICS_HOST=127.0.0.1:" + std::to_string(collector.Port()));
    }

    TestSupport::TempDir m_dir;
    std::string m_bundle;
    std::string m_agentFolder;
    TestSupport::PrivateHttpPeer m_collector;
    std::vector<std::string> m_environment; // more variables for the program
    std::string m_workingFolder;            // where the program starts; this process's folder when empty
    std::vector<std::string> m_launcher;    // a program (and its arguments) that starts the program, as strace does
    SetupRunTesting::AgentPeerPrograms m_programs;
};
} // namespace SetupRunTesting
