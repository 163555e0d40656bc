// Elevated Setup runs (root, with the invoking user in PKEXEC_UID) of the real program,
// and what that user, or another local user, can do around them: the folders an elevated
// run makes belong to the invoking user, so that user can change anything in them
// between and during runs. None of it may turn the run against root: whatever the run
// starts runs as the invoking user, nothing root owns is written through a link planted
// in the Agent's folder, and a stranger at the Agent's port gets no request. The
// attackers' steps run as their own users (tests/support/OtherUser.h). Needs root.

#include "tests/bootstrap/startup/SetupRunFixture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RecordingServer.h"

#include <sys/stat.h>

#include <memory>

namespace
{
using SetupRunTesting::kAgentVersion;
using SetupRunTesting::ReadAll;
using SetupRunTesting::SetupRunTests;

constexpr uid_t kInvoking = 4343;
constexpr uid_t kStranger = 4242;

uid_t OwnerOf(const std::string& path)
{
    struct stat data{};
    return ::lstat(path.c_str(), &data) == 0 ? data.st_uid : static_cast<uid_t>(-1);
}

// Every entry below folder whose owner is not uid, as "path (owner)".
std::vector<std::string> NotOwnedBy(const std::string& folder, uid_t uid)
{
    std::vector<std::string> others;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        const std::string path = it->path().string();
        if (OwnerOf(path) != uid)
        {
            others.push_back(path + " (" + std::to_string(OwnerOf(path)) + ")");
        }
    }
    return others;
}

// What a file of root's holds, and its mode.
struct RootFile
{
    std::string path;
    std::string bytes;
};

class ElevatedSetupRunTests : public SetupRunTests
{
protected:
    void SetUp() override
    {
        if (!TestSupport::IsRoot())
        {
            GTEST_SKIP() << "an elevated run is root";
        }
        SetupRunTests::SetUp();
        // The user's own folders are the user's; the Agent the run starts writes its pid,
        // and the client stub its launches, into the test's folder.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
        for (const char* folder : {"config", "data", "home", "tmp"})
        {
            std::filesystem::create_directories(m_dir / folder);
            ASSERT_EQ(::chown((m_dir / folder).c_str(), kInvoking, kInvoking), 0);
        }
        // A root-only folder with files the run must never touch.
        std::filesystem::create_directories(m_dir / "root-only");
        ASSERT_EQ(::chmod((m_dir / "root-only").c_str(), 0700), 0);
        for (const char* name : {"secret", "other"})
        {
            m_rootFiles.push_back({m_dir / (std::string("root-only/") + name), std::string("root's ") + name});
            TestSupport::WriteFile(m_rootFiles.back().path, m_rootFiles.back().bytes);
            ASSERT_EQ(::chmod(m_rootFiles.back().path.c_str(), 0600), 0);
        }
        // What the user's processes run and read must be theirs to reach: the build's
        // folders may not be (a checkout in a private folder).
        std::filesystem::create_directories(m_dir / "programs");
        m_programs = {m_dir / "programs/halvorne-agent-peer", m_dir / "programs/halvorne-client-stub"};
        std::filesystem::copy_file(HALVORNE_AGENT_PEER, m_programs.peer);
        std::filesystem::copy_file(HALVORNE_CLIENT_STUB, m_programs.client);
        for (const std::string& program : {m_programs.peer, m_programs.client})
        {
            ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        }
        UseCollector();
        m_environment.push_back("PKEXEC_UID=" + std::to_string(kInvoking));
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        const std::string options = leakOptions ? leakOptions : "";
        const std::size_t at = options.find("suppressions=");
        if (at != std::string::npos)
        {
            const std::size_t end = options.find(':', at);
            const std::string file = options.substr(at + 13, end == std::string::npos ? std::string::npos : end - at - 13);
            std::filesystem::copy_file(file, m_dir / "lsan.supp");
            m_environment.push_back("LSAN_OPTIONS=" + options.substr(0, at) + "suppressions=" + (m_dir / "lsan.supp") +
                                    (end == std::string::npos ? std::string() : options.substr(end)));
        }
    }

    void TearDown() override
    {
        if (TestSupport::IsRoot())
        {
            SetupRunTests::TearDown();
        }
    }

    struct Peers
    {
        explicit Peers(const std::string& contentRoot) : content(contentRoot) {}
        TestSupport::PrivateHttpPeer content;
        TestSupport::PrivateHttpPeer patch;
    };

    // The content server and the patch service: of a fresh install (the Agent's package
    // published, no Agent installed) or of a current Agent (installed). Null when either
    // does not start.
    std::unique_ptr<Peers> StartPeers(bool fresh)
    {
        if (fresh)
        {
            std::filesystem::create_directories(m_dir / "content");
        }
        auto peers = std::make_unique<Peers>(fresh ? m_dir / "content" : m_dir.Path());
        if (!peers->content.Running() || !peers->patch.Running())
        {
            return nullptr;
        }
        if (fresh)
        {
            const std::string manifest = PublishPackage(peers->content, false);
            EXPECT_TRUE(
                peers->patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));
        }
        else
        {
            ScriptCurrentAgent(peers->content, peers->patch);
        }
        return peers;
    }

    int RunElevated(const Peers& peers)
    {
        return RunProgram(
            {"--elevated", "--mode=setup", "--locale=enUS", "--patchurl=" + peers.patch.Client().Url("")});
    }

    // What an earlier elevated run leaves: the install base handed to the invoking user.
    void HandOverInstallBase() const
    {
        const std::string base = m_dir / "shared/Wyndmoor";
        std::filesystem::create_directories(m_agentFolder);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
        {
            ASSERT_EQ(::lchown(entry.path().c_str(), kInvoking, kInvoking), 0);
        }
        ASSERT_EQ(::chown(base.c_str(), kInvoking, kInvoking), 0);
    }

    void ExpectRootFilesUntouched() const
    {
        for (const RootFile& file : m_rootFiles)
        {
            EXPECT_EQ(ReadAll(file.path), file.bytes) << file.path;
            EXPECT_EQ(OwnerOf(file.path), 0u) << file.path;
            EXPECT_EQ(TestSupport::ModeOf(file.path), 0600) << file.path;
        }
    }

    std::vector<RootFile> m_rootFiles;
};

TEST_F(ElevatedSetupRunTests, AFirstInstallAndASecondRunWorkAsTheInvokingUser)
{
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);

    ASSERT_EQ(RunElevated(*peers), 0) << RunLog();
    std::string log = RunLog();
    EXPECT_NE(log.find("Agent is missing. Will download Agent."), std::string::npos) << log;
    EXPECT_NE(log.find("Continuing as the invoking user: uid=4343 gid=4343"), std::string::npos) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
    // The download, the extraction and the Agent it started were the user's work.
    EXPECT_EQ(NotOwnedBy(m_agentFolder, kInvoking), std::vector<std::string>{});
    EXPECT_EQ(OwnerOf(m_dir / "agent.pid"), kInvoking) << "the Agent ran as another user";
    EXPECT_EQ(OwnerOf(m_dir / "client.txt"), kInvoking) << "the client ran as another user";
    EXPECT_EQ(OwnerOf(m_dir / "config/net.wyndmoor.plist"), kInvoking);

    // The second elevated run finds the Agent it started running as the same user.
    ASSERT_EQ(RunElevated(*peers), 0) << RunLog();
    log = RunLog();
    EXPECT_EQ(log.find("Agent is running as another user"), std::string::npos) << log;
    EXPECT_EQ(log.find("Another user answers at the Agent's address"), std::string::npos) << log;
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AnAgentProgramTheUserReplacedNeverRunsAsRoot)
{
    // After an earlier run the Agent's bundle is the user's; the user puts a script of
    // its own in the place of the Agent's program. The next elevated run starts it: as
    // the user, never as root.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string program = m_agentFolder + "/Agent.app/Contents/MacOS/Agent";
    const std::string original = ReadAll(program);
    const std::string ranAs = m_dir / "replaced-agent-ran-as";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         // The user's own script, then the Agent as before.
                                         const std::string script =
                                             "#!/bin/sh\nid -u > '" + ranAs + "'\n" + original.substr(original.find('\n') + 1);
                                         const std::string temporary = program + ".mine";
                                         TestSupport::WriteFile(temporary, script);
                                         return ::chmod(temporary.c_str(), 0755) == 0 &&
                                                ::rename(temporary.c_str(), program.c_str()) == 0;
                                     }),
              0);

    EXPECT_EQ(RunElevated(*peers), 0) << RunLog();
    ASSERT_TRUE(std::filesystem::exists(ranAs)) << RunLog();
    EXPECT_EQ(ReadAll(ranAs), std::to_string(kInvoking) + "\n") << "the user's script ran as another user";
}

TEST_F(ElevatedSetupRunTests, LinksTheUserPlantedForTheDownloadLeaveRootsFilesAlone)
{
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string package = m_agentFolder + "/SetupOSX.vnq";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         return ::symlink(m_rootFiles[0].path.c_str(), package.c_str()) == 0 &&
                                                ::symlink(m_rootFiles[1].path.c_str(), (package + ".lock").c_str()) == 0;
                                     }),
              0);

    (void)RunElevated(*peers);
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, ARaceToPlantLinksDuringAFirstInstallIsNotWon)
{
    // No Agent yet: the user races the run, putting links to root's files at the
    // package's names whenever they are free, for as long as the run goes on.
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string package = m_agentFolder + "/SetupOSX.vnq";
    const pid_t racer = TestSupport::StartAsUser(kInvoking, [&] {
        for (;;)
        {
            (void)::symlink(m_rootFiles[0].path.c_str(), package.c_str());
            (void)::symlink(m_rootFiles[1].path.c_str(), (package + ".lock").c_str());
            ::usleep(200);
        }
        return true;
    });
    (void)RunElevated(*peers);
    TestSupport::StopUser(racer);
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AStrangerAtTheAgentsPortGetsNoRequest)
{
    // Another local user listens at the port the Agent's port file names before the Agent
    // runs: the run does not speak to it, starts the Agent, and goes on with it.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    TestSupport::RecordingServer stranger(kStranger);
    ASSERT_GT(stranger.Port(), 0);
    TestSupport::WriteFile(m_agentFolder + "/Agent.dat", std::to_string(stranger.Port()) + "\n");
    ASSERT_EQ(::chown((m_agentFolder + "/Agent.dat").c_str(), kInvoking, kInvoking), 0);

    const int status = RunElevated(*peers);
    const std::string log = RunLog();
    EXPECT_EQ(stranger.ReceivedBeforeSentinel(), std::vector<long>{}) << "the stranger was spoken to";
    EXPECT_NE(log.find("Another user answers at the Agent's address. Treating it as no Agent running; nothing is "
                       "sent to it. address=127.0.0.1:" +
                       std::to_string(stranger.Port()) + " owner=4242"),
              std::string::npos)
        << log;
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
}
} // namespace
