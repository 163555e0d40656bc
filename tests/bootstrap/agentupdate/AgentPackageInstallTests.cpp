// The whole Agent update through the library's package access: a package built with the
// Agent package's builder and signed with the test key, laid out for streaming storage
// on the content-server peer, named by the patch-service peer; the update downloads it,
// checks its signature against the settings' key, extracts and verifies it. A damaged or
// foreign-signed package is not extracted. A quit while the content server stalls ends
// the download within about a second, as a quit and not as an error.

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/agentupdate/UpdateHandler.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/settings/SignatureKeySetting.h"

#include "archive/signature/SignatureKey.h"
#include "streaming/api/Streaming.h"
#include "tools/agent-package/PackageBuilder.h"
#include "tools/manifestwriter/ManifestWriter.h"
#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "tests/bootstrap/agentupdate/PackageTestSetup.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace Bootstrapper
{
namespace
{
constexpr int kVersion = 3;

// Returns the path it creates, so that m_content's initializer can make the folder before the peer
// starts on it.
std::string MadeFolder(const std::string& path)
{
    std::filesystem::create_directories(path);
    return path;
}

class AgentPackageInstallTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared data folder moves into the temporary directory, so the Agent lands below
        // m_agentFolder and a real installation stays untouched.
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        std::string error;
        ASSERT_TRUE(AgentPackage::ReadKeyFile(HALVORNE_TEST_KEY_FILE, m_key, error)) << error;
        // The key reaches the library as the program's does: through the settings.
        ASSERT_TRUE(PackageTesting::SetUpPackageAccess(m_key));
        ASSERT_TRUE(m_patch.Running() && m_content.Running());
        m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
        // Stands in for the Agent's program: AgentBundleFiles packs it, and the install test reads
        // the same text back as halvorne-agent-peer.
        TestSupport::WriteFile(m_dir / "peer-program", "#!/bin/sh\necho the agent peer\n");
    }

    // The default signature key and the settings belong to the process, not the fixture, so both
    // are cleared before the next test sets its own.
    void TearDown() override
    {
        (void)SFileSetDefaultSignatureKey(nullptr, 0, nullptr, 0);
        ResetSettingsData();
    }

    // The package (changed by spoil when given) on the content server, named by the
    // patch service.
    void Publish(const AgentPackage::KeyPair& key, void (*spoil)(const std::string& path) = nullptr)
    {
        // A test may publish several times; the old package goes first so that the manifest
        // describes this archive alone.
        std::filesystem::remove_all(m_dir / "package");
        std::filesystem::create_directories(m_dir / "package");
        const std::string package = m_dir / "package/SetupOSX.vnq";
        std::string error;
        const AgentPackage::Files files = AgentPackage::AgentBundleFiles(m_dir / "peer-program", kVersion);
        ASSERT_FALSE(files.empty());
        ASSERT_TRUE(AgentPackage::WriteArchive(package, files, error)) << error;
        ASSERT_TRUE(AgentPackage::SignArchiveFile(package, key, error)) << error;
        if (spoil != nullptr)
        {
            // The damage comes after signing, so the signature no longer fits, and before
            // WriteFolder, so the manifest is built from the damaged bytes. The download can then
            // succeed, which leaves the signature check as the step that fails.
            spoil(package);
        }
        ManifestWriter::Options options;
        options.servers = {{"content", m_content.Client().Url("/")}};
        // The server path prefixes the archive's name, which is why the tests look for requests to
        // "/agent/SetupOSX.vnq".
        options.serverPath = "agent/";
        std::string manifest;
        ASSERT_TRUE(ManifestWriter::WriteFolder(m_dir / "package", m_dir / "content", options, manifest, error))
            << error;
        // Kept with its leading slash, the form in which the peer scripts and records a request
        // path.
        m_manifestPath = "/" + manifest;
        ASSERT_TRUE(m_patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(kVersion, m_content.Client().Url("/" + manifest))));
    }

    // Each call also replaces m_locator, so a test that reads m_locator afterwards asks the
    // locator of the newest handler. The handler gets a plain pointer to the GUI, which must
    // outlive it.
    std::unique_ptr<UpdateHandler> Make(GuiInterface* gui = nullptr)
    {
        InstallerCommandLine::Values options;
        options.patchurl = m_patch.Client().Url("");
        m_locator = std::make_shared<Locator>(options, m_dir / "Wyndmoor Setup.app");
        return std::make_unique<UpdateHandler>(gui != nullptr ? gui : &m_gui, m_locator);
    }

    // The error InstallAgent throws, 0 when it returns true.
    int InstallCode()
    {
        auto handler = Make();
        try
        {
            // A false return becomes -1, so an install that stops without an exception passes
            // neither for success nor for an error code.
            return handler->InstallAgent(true) ? 0 : -1;
        }
        catch (const BootstrapperException& error)
        {
            return error.GetCode();
        }
    }

    // Declared before m_content, whose initializer already uses it; members are built in this
    // order and destroyed in reverse.
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::PrivateHttpPeer m_content{MadeFolder(m_dir / "content")};
    LoggingGui m_gui;
    std::shared_ptr<Locator> m_locator;
    std::string m_agentFolder;
    AgentPackage::KeyPair m_key;
    std::string m_manifestPath; // on the content server
};

TEST_F(AgentPackageInstallTests, AMissingAgentIsDownloadedAuthenticatedAndExtracted)
{
    Publish(m_key);
    auto handler = Make();
    ASSERT_TRUE(handler->AgentMissing());
    ASSERT_TRUE(handler->InstallAgent(true));

    // One install leaves two copies, the plain bundle and one in a folder numbered after the
    // version: kVersion 3 gives "Agent.3".
    for (const std::string bundle : {"/Agent.app", "/Agent.3/Agent.app"})
    {
        const std::string macos = m_agentFolder + bundle + "/Contents/MacOS/";
        EXPECT_EQ(TestSupport::ReadFile(macos + "halvorne-agent-peer"), "#!/bin/sh\necho the agent peer\n");
        EXPECT_EQ(TestSupport::ModeOf(macos + "Agent"), 0755);
        EXPECT_EQ(TestSupport::ModeOf(m_agentFolder + bundle + "/Contents/Info.plist"), 0644);
    }
    // A new handler has to find the Agent on disk, with nothing kept from the install. Make also
    // renews the locator asked in the next line.
    EXPECT_FALSE(Make()->AgentMissing());
    EXPECT_EQ(m_locator->GetInstalledAgentVersion(-1), kVersion);
    EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/SetupOSX.vnq")) << "the package is removed";
    // The package's bytes came from the content server.
    EXPECT_FALSE(m_content.Client().Requests("/agent/SetupOSX.vnq").empty());
}

TEST_F(AgentPackageInstallTests, APackageWhoseSignatureDoesNotHoldIsNotExtracted)
{
    struct Case
    {
        const char* what;
        bool foreignKey;
        void (*spoil)(const std::string& path);
    };
    const Case cases[] = {
        {"one flipped byte in a file's data", false,
         [](const std::string& path)
         {
             std::string bytes = TestSupport::ReadFile(path);
             // Flips the lowest bit of the middle byte; the size stays the same, so only the
             // content betrays the change.
             bytes[bytes.size() / 2] ^= 1;
             TestSupport::WriteFile(path, bytes);
         }},
        {"no signature", false,
         [](const std::string& path)
         {
             std::string bytes = TestSupport::ReadFile(path);
             // Cuts the signature's 260 bytes off the end and leaves the archive before them as it
             // was.
             bytes.resize(bytes.size() - 4 - 256);
             TestSupport::WriteFile(path, bytes);
         }},
        {"signed with another key", true, nullptr},
    };
    AgentPackage::KeyPair other = m_key;
    // One changed bit in the private exponent gives signatures that do not match the public half
    // in the settings. The modulus stays the same, so the key differs only in its secret part.
    other.privateExponent[0] ^= 2;
    for (const Case& c : cases)
    {
        Publish(c.foreignKey ? other : m_key, c.spoil);
        // The three cases share one code: a missing signature is refused just as a wrong one is.
        EXPECT_EQ(InstallCode(), 80) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/Agent.app")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/SetupOSX.vnq")) << c.what;
    }
}
TEST_F(AgentPackageInstallTests, AQuitWhileTheContentServerStallsEndsTheDownloadAsAQuit)
{
    Publish(m_key);
    // The run's own GUI: the quit reaches the download and the patch query alike.
    GuiInterface& gui = Gui();
    std::atomic<bool>& quit = gui.Flags().quit;
    // The two places where the download can hang: first on the manifest, then on the archive
    // itself.
    for (const std::string& stalled : {m_manifestPath, std::string("/agent/SetupOSX.vnq")})
    {
        SCOPED_TRACE(stalled);
        // The first round's stall must be gone, or the second round would hang on the manifest and
        // not reach the archive.
        ASSERT_TRUE(m_content.Client().Reset("/"));
        // A minute is far beyond the five seconds allowed below, so a download that ignored the
        // quit would fail the test.
        ASSERT_TRUE(m_content.Client().Script(stalled, TestSupport::PeerReply{.resource = true, .delayMs = 60000}));
        auto handler = Make(&gui);
        std::atomic<bool> quitAt{false};
        std::chrono::steady_clock::time_point quitTime;
        // Waits until the stalled request has arrived, so the quit falls into the download and not
        // before it. If no request comes, the wait ends after 30 seconds and the quit is set
        // anyway, so the thread can be joined.
        std::thread quitter([&] {
            (void)m_content.Client().WaitForRequests(stalled, 1, std::chrono::seconds(30));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Taken before the flag is set, so the measured time covers the whole reaction. It is
            // a plain variable: the test reads it only after the join, which orders the two
            // threads.
            quitTime = std::chrono::steady_clock::now();
            quit.store(true);
            quitAt.store(true);
        });
        // Starts as true so that the check below passes only if InstallAgent really returned
        // false.
        bool installed = true;
        int code = 0;
        try
        {
            installed = handler->InstallAgent(true);
        }
        catch (const BootstrapperException& error)
        {
            code = error.GetCode();
        }
        const auto ended = std::chrono::steady_clock::now();
        quitter.join();
        // The flag belongs to the run's shared GUI; left set, it would stop the next round and
        // later tests at once.
        quit.store(false);
        EXPECT_EQ(code, 0) << "a quit is no error";
        EXPECT_FALSE(installed);
        ASSERT_TRUE(quitAt.load());
        // About a second; generous, for the suite runs in parallel under the sanitizers.
        EXPECT_LT(ended - quitTime, std::chrono::seconds(5)) << "the download's retries were waited out";
        // A second request would mean that the download tried again after the quit.
        EXPECT_EQ(m_content.Client().Requests(stalled).size(), 1u);
        // Streaming must be shut down on this early way out too, since the next round starts it
        // again.
        EXPECT_FALSE(Halvorne::Streaming::IsStreamingInitialized());
        EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/SetupOSX.vnq"));
        EXPECT_FALSE(std::filesystem::exists(m_agentFolder + "/Agent.app"));
    }
}
} // namespace
} // namespace Bootstrapper
