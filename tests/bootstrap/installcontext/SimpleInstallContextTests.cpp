/*
 * Drives the install context from a single thread, or two where a user has to act during a wait,
 * and checks its answers through copies of the request and the tasks it posts to a LoggingGui. A
 * form goes in through OnInstallFormRequest and is either answered on the spot or shown as a GUI
 * task, which counts only once RunPendingTasks runs it. WaitForConfiguration is tried with each
 * event that ends it and with its time bound. The last tests cover the free functions that turn a
 * form into the folder and space figures shown to the user.
 */
#include "bootstrap/installcontext/InstallFormSummary.h"
#include "bootstrap/installcontext/SimpleInstallContext.h"

#include "bootstrap/neighbours/LoggingGui.h"

#include "agent/connection/AgentServer.h"
#include "agent/manager/AgentManagerImpl.h"
#include "core/file/FileApi.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Bootstrapper
{
namespace
{
// Each flag decides whether the form carries that answer; the default languages and default folder
// are filled in regardless, so a context can still answer a form made with all flags false.
Agent::Scoped<Agent::InstallForm> Form(bool languages, bool folder, bool eula)
{
    auto form = Agent::MakeRef<Agent::InstallForm>();
    form->language.defaultLanguages = {"deDE", "enUS"};
    if (languages)
    {
        form->language.languages = {"frFR"};
    }
    form->gameFolder.defaultFolder = "/Applications";
    form->gameFolder.folderName = "Wyndmoor";
    if (folder)
    {
        form->gameFolder.gameFolder = "C:\\Games\\Wyndmoor";
    }
    form->gameFolder.requiredSpace = 12345;
    form->gameFolder.error = 801;
    form->eula.eula = eula;
    return form;
}

// The GUI outlives every context made in a test and is shared by them, so flags and pending tasks
// left by one block are seen by the next. GoogleTest builds a new fixture, and so a new GUI, for
// each test.
class SimpleInstallContextTests : public ::testing::Test
{
protected:
    LoggingGui m_gui;
};

TEST_F(SimpleInstallContextTests, TheInstructionsAndTheStartingAnswers)
{
    SimpleInstallContext web(nullptr, &m_gui, "voidrunner", "http://p/patch", "voidrunner", "enUS", "eu", "");
    EXPECT_EQ(web.GetUid(), "voidrunner");
    EXPECT_EQ(web.GetPatchUrl(), "http://p/patch");
    EXPECT_EQ(web.GetRegion(), "eu");
    EXPECT_EQ(web.GetInstallType(), Agent::INSTALL_TYPE_TORRENT);
    EXPECT_EQ(web.GetRequestCopy()->shortcut, "all");

    // The last argument decides the install type: empty gives a torrent install, a path gives a
    // disk install and comes back as codrelText.
    SimpleInstallContext disc(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "/media/SetupOSX.vnq");
    EXPECT_EQ(disc.GetInstallType(), Agent::INSTALL_TYPE_DISK);
    EXPECT_EQ(disc.GetRequestCopy()->codrelText, "/media/SetupOSX.vnq");
}

TEST_F(SimpleInstallContextTests, AFormLackingAnAnswerIsAnsweredWithDefaultsAndNotShown)
{
    SimpleInstallContext context(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
    context.OnInstallFormRequest(Form(false, false, false));
    EXPECT_EQ(m_gui.RunPendingTasks(), 0) << "nothing is shown";
    const auto request = context.GetRequestCopy();
    EXPECT_EQ(request->languages, (std::vector<std::string>{"deDE", "enUS"}));
    EXPECT_EQ(request->primaryLanguage, "deDE");
    // No separator is put between the default folder and the folder name, so "/Applications" and
    // "Wyndmoor" join as shown.
    EXPECT_EQ(request->gameFolder, "/ApplicationsWyndmoor") << "the two texts as they come";
    EXPECT_TRUE(request->eulaAccepted);

    // A complete form is shown.
    context.OnInstallFormRequest(Form(true, true, true));
    EXPECT_EQ(m_gui.RunPendingTasks(), 1);
}

TEST_F(SimpleInstallContextTests, ChoicesRoundTripThroughTheRequest)
{
    SimpleInstallContext context(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
    context.SetInstallDir("/Games/Wyndmoor");
    context.SetCreateShortcuts(false);
    context.AddLanguage("enUS");
    // Languages are compared without regard to letter case, so "ENUS" is dropped as a duplicate of
    // "enUS". The first one added becomes the primary language.
    context.AddLanguage("ENUS");
    context.AddLanguage("deDE");
    context.Finalize();
    auto request = context.GetRequestCopy();
    EXPECT_EQ(request->gameFolder, "/Games/Wyndmoor");
    EXPECT_EQ(request->shortcut, "none");
    EXPECT_EQ(request->languages, (std::vector<std::string>{"enUS", "deDE"}));
    EXPECT_EQ(request->primaryLanguage, "enUS");
    EXPECT_TRUE(request->finalized);

    // The same folder in other letter case, and the same shortcut choice, change nothing.
    context.SetInstallDir("/GAMES/wyndmoor");
    context.SetCreateShortcuts(false);
    request = context.GetRequestCopy();
    EXPECT_EQ(request->gameFolder, "/Games/Wyndmoor");

    // A copy is a record of its own.
    request->gameFolder = "/elsewhere";
    EXPECT_EQ(context.GetRequestCopy()->gameFolder, "/Games/Wyndmoor");
}

TEST_F(SimpleInstallContextTests, TheWaitEndsOnStartQuitOrStop)
{
    {
        SimpleInstallContext context(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
        // The start is reported before the wait because this one thread could not report it once
        // it was waiting.
        context.OnInstallStarted();
        context.WaitForConfiguration({});
        EXPECT_TRUE(context.IsStarted());
        // The start posts a single task, and requestedUiState becomes 6 when that task runs, so
        // the queue has to be run before the flag is read.
        EXPECT_EQ(m_gui.RunPendingTasks(), 1);
        EXPECT_EQ(m_gui.Flags().requestedUiState.load(), 6);
    }
    {
        SimpleInstallContext context(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
        context.WaitForConfiguration([] { return true; });
        EXPECT_FALSE(context.IsStarted());
    }
    {
        SimpleInstallContext context(nullptr, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
        // The flag belongs to the shared GUI, not to the context, so it is cleared again after the
        // wait.
        m_gui.Flags().quit.store(true);
        context.WaitForConfiguration({});
        EXPECT_FALSE(context.IsStarted());
        m_gui.Flags().quit.store(false);
    }
}

// The Agent has a bound of its own to start the install: from the context's making, and
// again from the user's finished answers; the time a shown form waits for the user does
// not count.
TEST_F(SimpleInstallContextTests, TheAgentsTimeToStartTheInstallIsBoundedTheUsersIsNot)
{
    // No Agent can be started from this path, so nothing reports a start and only the time bound
    // can end the waits below.
    Agent::AgentManagerImpl manager(
        Agent::MakeRef<Agent::AgentServer>("/nonexistent/Setup", "enUS", "default", Agent::TRANSPORT_HTTP, ""));
    {
        SimpleInstallContext context(&manager, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(context.WaitForConfiguration({}, 1000));
        // The bound is 1000 ms; 100 ms of slack keeps timer differences from failing the test.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
    {
        SimpleInstallContext context(&manager, &m_gui, "voidrunner", "", "voidrunner", "enUS", "", "");
        // The complete form is handed over before the wait begins, so the context is already
        // waiting for the user when the clock would start.
        context.OnInstallFormRequest(Form(true, true, true));
        std::thread user([&context] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            context.Finalize();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(context.WaitForConfiguration({}, 1000));
        // 2000 ms of user time plus a fresh bound of 1000 ms make 3000, less 100 ms of slack. If
        // the user's time counted, the wait would end after about 1000 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
        // The thread holds a reference to the context, so it must end before this block destroys
        // it.
        user.join();
        EXPECT_EQ(m_gui.RunPendingTasks(), 1) << "the form was shown";
    }
}

TEST(InstallFormSummaryTests, TheSummaryOfAForm)
{
    const InstallFormInfo info = MakeInstallFormInfo(*Form(true, true, true));
    // Backslashes become forward slashes, and the displayed folder is the same path without its
    // last part, the game's own folder name.
    EXPECT_EQ(info.installFolder, "C:/Games/Wyndmoor");
    EXPECT_EQ(info.displayedFolder, "C:/Games");
    EXPECT_EQ(info.gameFolderName, "Wyndmoor");
    EXPECT_EQ(info.requiredBytes, 12345u);
    EXPECT_EQ(info.folderErrorCode, 801);
}

TEST(InstallFormSummaryTests, DisplayedFolders)
{
    struct Case
    {
        const char* install;
        const char* game;
        const char* shown;
    };
    // The name is removed only as the whole last part of the path: "Wyndmoor/x" merely starts with
    // it and stays whole. An empty name removes nothing, and "/Wyndmoor" leaves "/" rather than an
    // empty text.
    for (const Case& row : {Case{"/Applications/Wyndmoor", "Wyndmoor", "/Applications"},
                            Case{"/Applications/Wyndmoor", "Other", "/Applications/Wyndmoor"},
                            Case{"Wyndmoor/x", "Wyndmoor", "Wyndmoor/x"}, Case{"/a", "", "/a"},
                            Case{"/Wyndmoor", "Wyndmoor", "/"}})
    {
        SCOPED_TRACE(row.install);
        EXPECT_EQ(MakeDisplayedFolder(row.install, row.game), row.shown);
    }
}

TEST(InstallFormSummaryTests, SpaceIsMeasuredAtTheNearestExistingFolder)
{
    TestSupport::TempDir dir;
    const std::uint64_t here = Halvorne::File::GetFreeSpace((dir.Path() + "/").c_str());
    // None of the three folders exists, so the measurement has to climb to the temporary folder
    // itself.
    const std::uint64_t measured = GetAvailableSpace(dir / "not/yet/made");
    EXPECT_GT(measured, 0u);
    // Both measure the same volume; other writers may change it a little meanwhile.
    EXPECT_LT(measured > here ? measured - here : here - measured, here / 10 + 1);
    // Here the nearest existing folder is the root. Comparing the two signs lets the check hold
    // even where the root reports no free space.
    EXPECT_EQ(GetAvailableSpace("/none/of/these/exist") > 0, Halvorne::File::GetFreeSpace("/") > 0);
}
} // namespace
} // namespace Bootstrapper
