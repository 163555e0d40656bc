#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "bootstrap/agentmanager/ArgumentListLog.h"
#include "bootstrap/catalogues/ErrorCodeText.h"

#include "core/process/InstanceLock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace Bootstrapper
{
namespace
{
using BootstrapTest::TestRun;

// The options this test program runs with, as a relaunch copies them.
const std::vector<std::string> kOwnArguments = {"--locale=deDE", "--region=EU", "--transport=1",
                                                "--metadata=bWV0YQ==", "--custom=keep", "plain"};

// The arguments are parsed once for the whole suite into the shared InstallerCommandLine. SetUp
// then gives each test's m_run its options from there, and a test changes those before calling
// Make.
class RestartTests : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InstallerCommandLine::Instance().Parse(kOwnArguments); }

    void SetUp() override
    {
        m_run.options = InstallerCommandLine::GetValues();
        // Not among kOwnArguments, so the --mode=setup expected in the relaunch list comes from
        // here.
        m_run.options.mode = "setup";
    }

    // A bundle whose program records its arguments, and a pkexec first on PATH that
    // records its own and then runs the program (or refuses with status).
    void MakeBundleAndPkexec(const std::string& pkexecTail)
    {
        const std::string bundle = m_run / "Wyndmoor Setup.app";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        // CFBundleExecutable must match the name of the script written below, since it tells which
        // file under Contents/MacOS is the program.
        TestSupport::WriteFile(bundle + "/Contents/Info.plist",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                               "<string>Wyndmoor Setup</string></dict></plist>");
        const std::string program = bundle + "/Contents/MacOS/Wyndmoor Setup";
        // The arguments go to a .tmp file that is then renamed, so relaunched appears only once it
        // is complete and a test waiting for it cannot read half a list.
        TestSupport::WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_run / "relaunched") + ".tmp\"\n"
                                        "mv \"" + (m_run / "relaunched") + ".tmp\" \"" + (m_run / "relaunched") + "\"\n");
        std::filesystem::permissions(program, std::filesystem::perms(0755));
        std::filesystem::create_directories(m_run / "bin");
        // pkexecTail is the script's last command: exec "$@" runs the requested program in its
        // place, while exit 126 refuses.
        TestSupport::WriteFile(m_run / "bin/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (m_run / "pkexec") +
                                                         "\"\n" + pkexecTail + "\n");
        std::filesystem::permissions(m_run / "bin/pkexec", std::filesystem::perms(0755));
        const char* path = std::getenv("PATH");
        // The previous PATH stays behind the new folder, because the scripts still need tools such
        // as mv, sleep and flock.
        m_environment.Set("PATH", (m_run / "bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    TestRun m_run;
    TestSupport::ScopedEnvironment m_environment;
};

TEST_F(RestartTests, ElevationArgumentListByteForByte)
{
    Bootstrap& bootstrap = m_run.Make();
    bootstrap.RunStartup();
    std::string path;
    bool elevate = false;
    const auto copy = bootstrap.BuildRestartCommandLine(RESTART_ELEVATE, path, elevate);
    std::vector<std::string> list;
    copy->GetArguments(list);
    // The order matters: cmdver to transport stand in alphabetical order, then come --custom and
    // the plain word as they were given. The relaunch itself adds --cmdver, --elevated and
    // --session.
    const std::vector<std::string> expected = {
        "--cmdver=1",       "--elevated",       "--locale=deDE",    "--metadata=bWV0YQ==",
        "--mode=setup",     "--region=EU",      "--session=" + bootstrap.GetSessionHash(),
        "--transport=1",    "--custom=keep",    "plain"};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(path, m_run / "Wyndmoor Setup.app");
    EXPECT_TRUE(elevate);
    EXPECT_TRUE(m_run.gui.Flags().restartElevated.load());

    // The global command line is never changed by a relaunch.
    EXPECT_FALSE(InstallerCommandLine::Instance().IsGiven("cmdver"));
    EXPECT_FALSE(InstallerCommandLine::GetValues().elevated);
}

TEST_F(RestartTests, OtherReasonsChooseTheirProgram)
{
    Bootstrap& bootstrap = m_run.Make();
    std::string path;
    // Starts as true, so the check below proves that the call writes false.
    bool elevate = true;
    auto copy = bootstrap.BuildRestartCommandLine(RESTART_RUN_SETUP, path, elevate);
    EXPECT_FALSE(elevate);
    EXPECT_EQ(path, bootstrap.GetLocator()->GetSetupAppPath());
    std::vector<std::string> list;
    copy->GetArguments(list);
    EXPECT_NE(std::find(list.begin(), list.end(), "--processpath=" + (m_run / "Wyndmoor Setup.app")), list.end());

    copy = bootstrap.BuildRestartCommandLine(RESTART_RUN_ORIGINAL, path, elevate);
    EXPECT_EQ(path, m_run / "Wyndmoor Setup.app");
    // Emptied so that arguments left from the first reason cannot satisfy the next check.
    list.clear();
    copy->GetArguments(list);
    EXPECT_NE(std::find(list.begin(), list.end(), "--latestversion=0"), list.end());
    EXPECT_FALSE(m_run.gui.Flags().restartElevated.load());
}

TEST_F(RestartTests, ElevatingTwiceFailsWith35Or36)
{
    // A run that is already elevated must not ask for elevation again, or it could relaunch itself
    // without end.
    m_run.options.elevated = true;
    Bootstrap& bootstrap = m_run.Make();
    std::string path;
    bool elevate = false;
    try
    {
        (void)bootstrap.BuildRestartCommandLine(RESTART_ELEVATE, path, elevate);
        FAIL() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetCode(), 35);
    }
    // The Bootstrap object stays the same and only the settings change, so the move from code 35
    // to 36 shows that the settings are consulted at the time of the call.
    ResetSettingsData();
    LoadSettingsFromText(R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "voidrunner",
        "SetupProductCode": "WSET", "ClientProductCode": "App", "IsSolvaneTool": true})");
    try
    {
        (void)bootstrap.BuildRestartCommandLine(RESTART_ELEVATE, path, elevate);
        FAIL() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetCode(), 36);
    }
    EXPECT_FALSE(m_run.gui.Flags().restartElevated.load());
}

TEST_F(RestartTests, RespawnRelaunchesThroughPkexecAndEndsTheRun)
{
    MakeBundleAndPkexec("exec \"$@\"");
    Bootstrap& bootstrap = m_run.Make();
    bootstrap.TriggerRestart(RESTART_ELEVATE);
    bootstrap.Restart();
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXITING);
    // The relaunched program is a separate process that may still be running when Restart returns,
    // so its file has to be waited for.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return std::filesystem::exists(m_run / "relaunched"); }));
    const std::string relaunched = TestSupport::ReadFile(m_run / "relaunched");
    EXPECT_NE(relaunched.find("--cmdver=1\n--elevated\n--locale=deDE\n"), std::string::npos) << relaunched;
    EXPECT_NE(relaunched.find("--custom=keep\nplain\n"), std::string::npos) << relaunched;
    // Searching backwards from position 0 makes rfind a prefix test. The first argument given to
    // pkexec must be the program inside the bundle, not the bundle folder.
    EXPECT_EQ(TestSupport::ReadFile(m_run / "pkexec").rfind(m_run / "Wyndmoor Setup.app/Contents/MacOS/", 0), 0u);
}

TEST_F(RestartTests, TheRunKeepsItsInstanceLockUntilTheElevatedRunSharesIt)
{
    MakeBundleAndPkexec("exec \"$@\"");
    Bootstrap& bootstrap = m_run.Make();
    ASSERT_TRUE(bootstrap.EnsureInstallBase());
    bootstrap.CheckEnvironment(); // claims the lock in the install base
    std::string lock;
    for (const auto& entry : std::filesystem::directory_iterator(bootstrap.GetLocator()->GetInstallBase()))
    {
        // Only the beginning of the lock's file name is fixed here, so the folder is searched for
        // it.
        if (entry.path().filename().string().rfind(".setup-instance-", 0) == 0)
        {
            lock = entry.path().string();
        }
    }
    ASSERT_FALSE(lock.empty());
    // The relaunched program takes its share a moment after it starts, and keeps it a while.
    const std::string program = m_run / "Wyndmoor Setup.app/Contents/MacOS/Wyndmoor Setup";
    // Replaces the recording script. The one-second sleep opens a gap in which the lock would be
    // free if this run let go too early; flock -s then holds a shared lock for two seconds.
    TestSupport::WriteFile(program, "#!/bin/sh\nsleep 1\nexec flock -s '" + lock + "' sleep 2\n");
    bootstrap.TriggerRestart(RESTART_ELEVATE);
    bootstrap.Restart();
    EXPECT_EQ(bootstrap.GetRequestedState(), STATE_EXITING);
    // This must come after Restart and before Claim. While the Bootstrap object lives, its own
    // lock could account for the result below; once it is gone, only the relaunched program can be
    // the holder.
    m_run.bootstrap.reset(); // this run's own lock goes
    Halvorne::Process::InstanceLock claim;
    EXPECT_EQ(claim.Claim(lock.c_str(), false), Halvorne::Process::INSTANCE_LOCK_HELD_ELSEWHERE)
        << "the lock was free before the elevated run took its share";
}

TEST_F(RestartTests, ARefusedElevationEndsTheRunWith91)
{
    // pkexec itself exits with 126 when the user dismisses the authentication dialog.
    MakeBundleAndPkexec("exit 126");
    Bootstrap& bootstrap = m_run.Make();
    bootstrap.TriggerRestart(RESTART_ELEVATE);
    try
    {
        bootstrap.Restart();
        FAIL() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetCode(), 91);
    }
    // After a refusal the program must not be started without elevation either.
    EXPECT_FALSE(std::filesystem::exists(m_run / "relaunched"));
}

TEST(ArgumentListLogTests, ListFormAndRedaction)
{
    std::ostringstream empty;
    LogStringVector(empty, {});
    EXPECT_EQ(empty.str(), "{}");
    std::ostringstream list;
    // For the two metadata names everything after the equals sign is withheld, with or without
    // leading dashes. --metadatax only shares the beginning of the name and is printed whole.
    LogStringVector(list, {"--cmdver=1", "--metadata=c2VjcmV0", "Client.ExternalMetadata=c2VjcmV0", "--metadatax"});
    EXPECT_EQ(list.str(), "{[0]=--cmdver=1, [1]=--metadata=<redacted>, [2]=Client.ExternalMetadata=<redacted>, "
                          "[3]=--metadatax}");
}
} // namespace
} // namespace Bootstrapper
