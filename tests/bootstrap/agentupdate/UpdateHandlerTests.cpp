/*
 * Runs UpdateHandler against a patch-service peer and an install tree in a temporary folder, and
 * checks what it concludes about the Agent and the setup. A test lays out bundles, scripts the
 * peer's reply with Serve and asks a handler from Make. A handler queries once: the first call
 * that needs the reply stores it and later calls reuse it, so a new answer takes a new handler. A
 * setup build handed over beforehand takes the query's place, while a failed or interrupted query
 * leaves the handler unqueried.
 */
#include "bootstrap/agentupdate/UpdateHandler.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/settings/SettingsData.h"

#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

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
class UpdateHandlerTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        // Settings are shared by the process, so leftovers are dropped before this test's own text
        // is loaded.
        ResetSettingsData();
        LoadSettingsFromText(R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "voidrunner",
            "SetupProductCode": "WSET", "ClientProductCode": "App"})");
        SetAnalytics(std::make_shared<LoggingAnalytics>());
        ASSERT_TRUE(m_patch.Running());
        m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
    }
    void TearDown() override { ResetSettingsData(); }

    // Each handler gets its own locator and starts unqueried. Its patch URL is the peer's address,
    // so its queries show up there as requests to "/patch".
    std::unique_ptr<UpdateHandler> Make(GuiInterface* gui = nullptr)
    {
        InstallerCommandLine::Values options;
        options.patchurl = m_patch.Client().Url("");
        m_locator = std::make_shared<Locator>(options, m_dir / "Wyndmoor Setup.app");
        return std::make_unique<UpdateHandler>(gui != nullptr ? gui : &m_gui, m_locator);
    }
    // Replaces the peer's reply from now on; a handler that has already queried does not notice.
    // The manifest URL ending in "/m" serves only as text to compare.
    void Serve(int version) const
    {
        ASSERT_TRUE(m_patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(version, m_patch.Client().Url("/m"))));
    }
    // An Agent bundle (readable when version is not empty) and versioned folders.
    void InstallAgent(const std::string& version, const std::vector<std::string>& folders) const
    {
        // The bundle folder is made even for an empty version, which gives a bundle whose version
        // cannot be read because it has no Info.plist.
        std::filesystem::create_directories(m_agentFolder + "/Agent.app/Contents");
        if (!version.empty())
        {
            TestSupport::WriteFile(m_agentFolder + "/Agent.app/Contents/Info.plist",
                                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>HalvorneFileVersion</key>"
                                   "<string>" + version + "</string></dict></plist>");
        }
        for (const std::string& folder : folders)
        {
            // The folder name carries the version after the dot, as in "Agent.5", and holds a
            // bundle of its own.
            std::filesystem::create_directories(m_agentFolder + "/" + folder + "/Agent.app");
        }
    }

    // A setup app in the setup product folder whose bundle version ends in build.
    void InstallSetupApp(int build) const
    {
        const std::string app = m_dir / "shared/Wyndmoor/Setup/voidrunner/Wyndmoor Setup.app";
        std::filesystem::create_directories(app + "/Contents");
        // Only the last part of the version is the build: 2811 is written as "1.0.0.2811" and read
        // back as 2811.
        TestSupport::WriteFile(app + "/Contents/Info.plist",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>HalvorneFileVersion</key>"
                               "<string>1.0.0." + std::to_string(build) + "</string></dict></plist>");
    }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
    TestSupport::PrivateHttpPeer m_patch;
    LoggingGui m_gui;
    std::shared_ptr<Locator> m_locator;
    std::string m_agentFolder;
};

// The Agent counts as present only with both a readable bundle version and a versioned folder
// numbered above 0. The steps build on one tree, so their order matters.
TEST_F(UpdateHandlerTests, WhenTheAgentCountsAsMissing)
{
    EXPECT_TRUE(Make()->AgentMissing()) << "nothing installed";
    InstallAgent("", {"Agent.5"});
    EXPECT_TRUE(Make()->AgentMissing()) << "an unreadable bundle version, whatever the folders";
    // Clears "Agent.5" away, which would otherwise satisfy the next case.
    std::filesystem::remove_all(m_agentFolder);
    InstallAgent("1.0.0.5", {"Agent.0"});
    EXPECT_TRUE(Make()->AgentMissing()) << "only a folder numbered 0";
    // "Agent.0" is still there; a usable folder beside it is enough.
    InstallAgent("1.0.0.5", {"Agent.5"});
    EXPECT_FALSE(Make()->AgentMissing());
}

TEST_F(UpdateHandlerTests, OutdatedComparesWithThePatchServiceOnce)
{
    InstallAgent("1.0.0.5", {"Agent.5"});
    Serve(5);
    auto handler = Make();
    EXPECT_FALSE(handler->AgentOutdated()) << "equal versions";
    // The peer now offers 6 against the installed 5, but the first handler still holds the 5 it
    // was told.
    Serve(6);
    EXPECT_FALSE(handler->AgentOutdated()) << "the query runs once per handler";
    EXPECT_EQ(m_patch.Client().Requests("/patch").size(), 1u);
    // A new handler asks for itself, gets 6 and finds the installed 5 older.
    EXPECT_TRUE(Make()->AgentOutdated());
    EXPECT_EQ(handler->GetAgentManifest(), m_patch.Client().Url("/m"));
}

TEST_F(UpdateHandlerTests, ASetupBuildSuppressesTheQuery)
{
    Serve(6);
    auto handler = Make();
    // The nonzero build marks the handler as queried without a request. The second call, with no
    // build, would be the one to ask the patch service, and must not.
    handler->QueryVersions("http://setup/manifest", 2811);
    handler->QueryVersions("", 0);
    EXPECT_TRUE(handler->IsQueried());
    // With no reply received, the Agent's version and manifest keep their empty values.
    EXPECT_EQ(handler->GetAgentVersion(), 0);
    EXPECT_TRUE(handler->GetAgentManifest().empty());
    EXPECT_TRUE(m_patch.Client().Requests("/patch").empty());
}

TEST_F(UpdateHandlerTests, AFailedQueryStaysUnqueried)
{
    // The peer answers with status 404, so the service is reachable but the query fails.
    ASSERT_TRUE(m_patch.Client().ScriptJson(PatchService::PeerScriptJson(
        "/patch", PatchService::WriteReply(PatchService::AgentReplyRecords(6, "/m")), {50, 404, 0, 0, 0, false})));
    auto handler = Make();
    try
    {
        handler->QueryVersions("", 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        // 41 is the code for a service that answers with a failure; the quit test below names 40
        // for one that cannot be reached.
        EXPECT_EQ(error.GetCode(), 41);
    }
    EXPECT_FALSE(handler->IsQueried());
    Serve(6);
    // The same handler asks again, because the failure did not mark it as queried.
    handler->QueryVersions("", 0);
    EXPECT_EQ(handler->GetAgentVersion(), 6);
}

TEST_F(UpdateHandlerTests, AQuitDuringTheQueryIsAQuitNotAnError)
{
    InstallAgent("1.0.0.5", {"Agent.5"});
    // The patch service holds its reply; the user quits while the query waits for it.
    ASSERT_TRUE(m_patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = 60000}));
    GuiInterface& gui = Gui(); // the run's own: the query reads its quit
    std::atomic<bool>& quit = gui.Flags().quit;
    auto handler = Make(&gui);
    // Quits only once the request has reached the peer, and a little later, so that the query is
    // already waiting for its reply.
    std::thread quitter([&] {
        (void)m_patch.Client().WaitForRequests("/patch", 1, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quit.store(true);
    });
    // Starts as true so that only a real false return passes the check below.
    bool outdated = true;
    int code = 0;
    try
    {
        outdated = handler->AgentOutdated();
    }
    catch (const BootstrapperException& error)
    {
        code = error.GetCode();
    }
    // Joined before the checks, so the thread is finished with the flag and the peer by the time
    // they run.
    quitter.join();
    EXPECT_EQ(code, 0) << "not 40: the service was reachable, the user quit";
    EXPECT_FALSE(outdated);
    // An interrupted query has no answer to keep, so it must not count as done.
    EXPECT_FALSE(handler->IsQueried());
    // The install that would follow asks for nothing either.
    bool installed = true;
    // The quit flag is still set here, so InstallAgent has to give up quietly, with false and no
    // exception.
    EXPECT_NO_THROW(installed = handler->InstallAgent(false));
    EXPECT_FALSE(installed);
    // The flag sits in the run's shared GUI and would make later tests quit as well.
    quit.store(false);
    // The one request is the interrupted query's; InstallAgent added none.
    EXPECT_EQ(m_patch.Client().Requests("/patch").size(), 1u);
}

TEST_F(UpdateHandlerTests, SetupBuildsAgainstTheRunningBuild)
{
    // The cases are written relative to the running build, so they hold whatever its number is.
    const int running = Locator::GetBuildNumber();
    struct Case
    {
        const char* what;
        int installed;  // the setup app's build; 0: no setup app
        int setupBuild; // handed to QueryVersions; 0: the handler's own query runs
        bool known;
        bool available;
    };
    // A newer setup is known when the installed or the offered build is above the running one. An
    // update is available only when the offered build is above both the others. With 100 running,
    // 102 installed and 101 offered, a newer setup is known but there is nothing to download; with
    // 90 installed and 101 offered, both are true.
    const Case cases[] = {
        {"nothing installed, nothing offered", 0, 0, false, false},
        {"an installed newer setup", running + 1, 0, true, false},
        {"an offered newer setup", 0, running + 1, true, true},
        {"an older installed setup, a newer offered", running - 10, running + 1, true, true},
        {"installed and offered equal to the running build", running, running, false, false},
        {"the installed setup newer than the offered one", running + 2, running + 1, true, false},
        {"installed and offered the same newer build", running + 1, running + 1, true, false},
        {"an offered older setup", 0, running - 1, false, false},
        {"an installed older setup, nothing offered", running - 1, 0, false, false},
    };
    Serve(6);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the previous case's setup app, so that an installed build of 0 really means
        // none.
        std::filesystem::remove_all(m_dir / "shared/Wyndmoor/Setup");
        if (c.installed != 0)
        {
            InstallSetupApp(c.installed);
        }
        auto handler = Make();
        EXPECT_EQ(handler->GetCurrentBuild(), running);
        EXPECT_EQ(handler->GetInstalledSetupBuild(), c.installed);
        if (c.setupBuild != 0)
        {
            handler->QueryVersions("http://setup/manifest", c.setupBuild);
        }
        // Counted before both questions and in this order: IsNewerSetupKnown must add no request,
        // while IsSetupUpdateAvailable may run the query.
        const std::size_t before = m_patch.Client().Requests("/patch").size();
        EXPECT_EQ(handler->IsNewerSetupKnown(), c.known);
        EXPECT_EQ(m_patch.Client().Requests("/patch").size(), before) << "knowing asks no one";
        EXPECT_EQ(handler->IsSetupUpdateAvailable(), c.available);
        // A given setup build stands for the query; without one the handler asks once.
        EXPECT_EQ(m_patch.Client().Requests("/patch").size(), before + (c.setupBuild == 0 ? 1 : 0));
        // The reply from Serve offers no setup, so without a given build the value stays 0 even
        // after the query.
        EXPECT_EQ(handler->GetSetupBuild(), c.setupBuild);
    }
}

// The setup question and the Agent question share a single query, whichever is asked first.
TEST_F(UpdateHandlerTests, SetupUpdateAvailabilityQueriesOnce)
{
    Serve(6);
    auto handler = Make();
    EXPECT_FALSE(handler->IsSetupUpdateAvailable());
    EXPECT_FALSE(handler->IsSetupUpdateAvailable());
    EXPECT_EQ(m_patch.Client().Requests("/patch").size(), 1u) << "a second call makes no new request";
    EXPECT_EQ(handler->GetAgentVersion(), 6) << "the query filled the Agent's answer as well";
    // A later setup build changes nothing: the query has run.
    handler->QueryVersions("http://setup/manifest", Locator::GetBuildNumber() + 1);
    // Had the late build been taken, it would be one above the running build and the answer would
    // turn true.
    EXPECT_FALSE(handler->IsSetupUpdateAvailable());
    EXPECT_EQ(handler->GetSetupBuild(), 0);
}

TEST_F(UpdateHandlerTests, AFailedSetupQueryThrowsAndAsksAgain)
{
    ASSERT_TRUE(m_patch.Client().ScriptJson(PatchService::PeerScriptJson(
        "/patch", PatchService::WriteReply(PatchService::AgentReplyRecords(6, "/m")), {50, 404, 0, 0, 0, false})));
    auto handler = Make();
    try
    {
        (void)handler->IsSetupUpdateAvailable();
        ADD_FAILURE() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetCode(), 41);
    }
    EXPECT_FALSE(handler->IsQueried());
    // Stored and not assumed to be 1, so the check below holds however many requests the failed
    // query made.
    const std::size_t failed = m_patch.Client().Requests("/patch").size();
    Serve(6);
    // False now means that the reply offered no setup, whereas the same call threw while the query
    // failed.
    EXPECT_FALSE(handler->IsSetupUpdateAvailable());
    EXPECT_EQ(m_patch.Client().Requests("/patch").size(), failed + 1) << "the query ran again";
    EXPECT_TRUE(handler->IsQueried());
}

TEST_F(UpdateHandlerTests, ADownloadThatCannotStartStreamingFailsByItsZone)
{
    // A manifest that is not there: streaming storage cannot start.
    const std::string manifest = m_dir / "no-manifest.txt";
    auto handler = Make();
    // A given build marks the handler as queried, so this test needs no reply from the patch
    // service.
    handler->QueryVersions("", 1);
    struct Case
    {
        int zone;
        int code;
    };
    // The same failure gets its code from the zone passed in: zone 3 reports 82, zone 2 reports
    // 70.
    for (const Case& row : {Case{3, 82}, Case{2, 70}})
    {
        SCOPED_TRACE(row.zone);
        try
        {
            (void)handler->DownloadAndExtractArchive(manifest, m_dir / "work", m_dir / "work/p.vnq", m_dir / "out",
                                                     row.zone, false);
            ADD_FAILURE() << "no exception";
        }
        catch (const BootstrapperException& error)
        {
            EXPECT_EQ(error.GetCode(), row.code);
        }
        EXPECT_TRUE(std::filesystem::is_directory(m_dir / "work")) << "the package's folder was made first";
        // The folder may stay behind, but no package file, since the failure came before a byte
        // was stored.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "work/p.vnq"));
    }
}
} // namespace
} // namespace Bootstrapper
