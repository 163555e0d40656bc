// The real GUI controller in the headless shell, with a test worker: a script clicks
// through the set-up as a person would (the defaults, then Install), the worker answers
// as the bootstrapper does, and every screen on the way is compared with its golden
// picture.
#include "gui/shell/ShellController.h"
#include "bootstrap/settings/SettingsData.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/shell/headless/UnattendedScript.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"

#include "tests/gui/support/ShellControllerEnvironment.h"
#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace Bootstrapper;

namespace
{
using Calls = std::vector<std::string>;

class ShellControllerTest : public TestSupport::ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        TestSupport::TestAnalytics();
        ui::HeadlessOptions options;
        options.fontConfig = HALVORNE_FONT_CONFIG;
        options.workTop = 30;
        options.screenshotFolder = m_screenshots;
        m_shell = std::make_unique<ui::HeadlessShell>(options);

        // The controller keeps the shell's time, so a script's waits are its ticks.
        ui::HeadlessShell* shell = m_shell.get();
        std::string layouts;
        if (m_bundleScreens)
        {
            // The shipped layouts and pictures.
            const std::string resources = m_dir / "Test.app/Contents/Resources";
            for (const auto& image : std::filesystem::directory_iterator(std::string(HALVORNE_GUI_BUNDLE_SOURCES) + "/images"))
            {
                std::filesystem::copy_file(image.path(), resources / image.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
            }
            ui::SetImageCache(std::make_shared<ui::ImageCache>(m_shell->BackEnd(), m_dir / "Test.app"));
            layouts = std::string(HALVORNE_GUI_BUNDLE_SOURCES) + "/layouts";
        }
        auto environment = TestSupport::ShellTestEnvironment(
            m_worker, [shell] { return static_cast<Halvorne::u32>(5000 + shell->Now()); }, layouts);
        m_gui = std::make_shared<ui::ShellController>(std::move(environment), *m_shell);
        m_shell->SetClient(m_gui->Client());
    }
    void TearDown() override
    {
        m_gui.reset();
        ui::SetImageCache(nullptr); // before the back end it draws with
        m_shell.reset();
        ShellFixture::TearDown();
    }

    void Run(const std::string& script)
    {
        std::vector<ui::ScriptStep> steps;
        std::string error;
        ASSERT_TRUE(ui::ParseHeadlessScript(script, steps, error)) << error;
        ASSERT_TRUE(ui::RunHeadlessScript(*m_shell, steps, error)) << error;
    }

    Calls WorkerCalls()
    {
        std::lock_guard lock(m_worker->mutex);
        return std::exchange(m_worker->calls, {});
    }

    // The script's steps; false with the error.
    bool TryRun(const std::string& script, std::string& error)
    {
        std::vector<ui::ScriptStep> steps;
        EXPECT_TRUE(ui::ParseHeadlessScript(script, steps, error)) << error;
        return ui::RunHeadlessScript(*m_shell, steps, error);
    }

    // The bundle's screens instead of the controller fixture's small ones.
    bool m_bundleScreens = false;
    // The shell's screenshot folder, when set.
    std::string m_screenshots;
    std::shared_ptr<TestSupport::RecordingBootstrap::State> m_worker =
        std::make_shared<TestSupport::RecordingBootstrap::State>();
    std::unique_ptr<ui::HeadlessShell> m_shell;
    std::shared_ptr<ui::ShellController> m_gui;
};

class ShellControllerBundleTest : public ShellControllerTest
{
protected:
    ShellControllerBundleTest() { m_bundleScreens = true; }
};
} // namespace

TEST_F(ShellControllerBundleTest, AScriptInstallsWithTheDefaultsAndTheProgressShows)
{
    m_gui->Start();
    EXPECT_EQ(WorkerCalls(), (Calls{"Start"}));
    EXPECT_EQ(m_shell->Title(), "{WindowTitle_Setup}");

    m_gui->SetProgressZone(1, 0.5f);
    Run("wait 330");
    ASSERT_EQ(m_gui->CurrentScreenName(), "bootstrap");
    EXPECT_TRUE(m_shell->Visible());
    EXPECT_FLOAT_EQ(m_shell->WindowFrame().w, m_shell->View().FrameSize().w);
    EXPECT_FALSE(m_gui->CurrentScreen()->Get<ui::Label>("bootstrap_text")->text.empty());
    ExpectGolden(*m_shell, "controller.bootstrap");
    KeepScreenshot(*m_shell, "controller.bootstrap");

    // The worker has the install form ready: the splash screen with the defaults.
    auto gui = m_gui;
    m_gui->PostTask([gui] { gui->DisplayInterstitial(TestSupport::ShellTestForm()); });
    Run("wait 660");
    ASSERT_EQ(m_gui->CurrentScreenName(), "splash");
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_INSTALL_INIT);
    ExpectGolden(*m_shell, "controller.splash");
    KeepScreenshot(*m_shell, "controller.splash");

    // The licence accepted, the shortcut box left ticked, Install; the worker moves on
    // to installing.
    WorkerCalls();
    const std::string picture = m_dir / "install.png";
    Run("click eula_shortcut_checkbox\nclick install_button\nwait 330\nsave " + picture);
    EXPECT_EQ(WorkerCalls(), (Calls{"SetEulaAccepted 1", "SetCreateShortcuts 1", "FinishInstallConfiguration"}));
    ASSERT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_INSTALL_PROGRESS);
    ASSERT_EQ(m_gui->CurrentScreenName(), "install");
    m_gui->SetProgressZone(10, 0.5f);
    Run("wait 330");
    struct stat saved{};
    EXPECT_EQ(stat(picture.c_str(), &saved), 0);
    EXPECT_GT(saved.st_size, 0);
    const ui::Screen& install = *m_gui->CurrentScreen();
    // Half of the install zone is 45 per cent of the whole.
    EXPECT_NEAR(install.Get<ui::Progress>("install_progress")->percent, 0.45, 0.001);
    EXPECT_EQ(install.Get<ui::Label>("install_zone_text")->text, "{Installing_Client}");
    ExpectGolden(*m_shell, "controller.install");
    KeepScreenshot(*m_shell, "controller.install");
}

TEST_F(ShellControllerBundleTest, AnErrorShowsItsScreen)
{
    m_gui->Start();
    Run("wait 330");
    m_gui->SetError("BLZBNTBTS00000005", "The disk is full.", false);
    Run("wait 330");
    ASSERT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_ERROR);
    const ui::Screen& error = *m_gui->CurrentScreen();
    EXPECT_EQ(error.Get<ui::Label>("error_text")->text, "The disk is full.");
    EXPECT_NE(error.Get<ui::Label>("error_link")->text.find("BLZBNTBTS00000005"), std::string::npos);
    EXPECT_TRUE(m_shell->Alerts().empty());
    ExpectGolden(*m_shell, "controller.error");
}

TEST_F(ShellControllerTest, AnErrorAsADialogShowsTheAlertWithTheWindowTitle)
{
    m_gui->Start();
    Run("wait 330");
    m_gui->SetError("BLZBNTBTS00000006", "No network.", true);
    Run("wait 330");
    ASSERT_EQ(m_shell->Alerts().size(), 1u);
    EXPECT_EQ(m_shell->Alerts()[0].title, "{WindowTitle_Setup}");
    EXPECT_EQ(m_shell->Alerts()[0].message, "No network.");
}

TEST_F(ShellControllerTest, TheTitlesGoThroughTheBundlesResourceMap)
{
    // Each test runs in a process of its own: these settings are this test's alone.
    LoadSettingsFromText(R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "c",
        "ClientProductCode": "x", "resource_map": {"WindowTitle_Setup": "Voidrunner Setup",
        "WindowTitle_Launcher": "{Launcher_Title}", "Launcher_Title": "Voidrunner"}})");
    ASSERT_TRUE(GetSettingsData().initialised);
    m_gui->UpdateWindowTitle();
    EXPECT_EQ(m_shell->Title(), "Voidrunner Setup");
    m_gui->Start();
    Run("wait 330");
    m_gui->SetError("BLZBNTBTS00000006", "No network.", true);
    Run("wait 330");
    ASSERT_EQ(m_shell->Alerts().size(), 1u);
    EXPECT_EQ(m_shell->Alerts()[0].title, "Voidrunner Setup");

    // A value that is a reference itself is resolved in turn.
    m_worker->setup = false;
    m_gui->UpdateWindowTitle();
    EXPECT_EQ(m_shell->Title(), "Voidrunner");
    ResetSettingsData();
}

TEST_F(ShellControllerTest, StartGuiStartsTheWorkerAndTitlesTheWindowForTheRunAsItIsThen)
{
    // The run turned out a launcher's after the window was made.
    EXPECT_EQ(m_shell->Title(), "{WindowTitle_Setup}");
    m_worker->setup = false;
    m_gui->StartGui();
    EXPECT_EQ(WorkerCalls(), (Calls{"Start"}));
    EXPECT_EQ(m_shell->Title(), "{WindowTitle_Launcher}");
    Run("wait 330");
    EXPECT_EQ(m_gui->CurrentScreenName(), "bootstrap");
}

TEST_F(ShellControllerTest, AWorkerThatFailsAsItStartsShowsItsErrorAfterStartGui)
{
    auto gui = m_gui;
    m_worker->onCall = [gui](const std::string& call) {
        if (call == "Start")
        {
            gui->SetError("HVNWDMBTS00000028", "The update service could not be reached.", false);
        }
    };
    m_gui->StartGui();
    EXPECT_EQ(m_shell->Title(), "{WindowTitle_Setup}");
    Run("wait 330");
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_ERROR);
    EXPECT_EQ(m_gui->GetErrorCodeText(), "HVNWDMBTS00000028");
    m_worker->onCall = nullptr;
}

TEST_F(ShellControllerTest, TheBootstrapIsFinishedWhenItsWorkerDoesNotRun)
{
    // Not started yet, running, stopped.
    EXPECT_TRUE(m_gui->IsBootstrapFinished());
    m_worker->running = true;
    m_gui->StartGui();
    EXPECT_FALSE(m_gui->IsBootstrapFinished());
    // A quit waits for it: the run ends only once it is finished.
    Run("quit\nwait 1320");
    EXPECT_FALSE(m_shell->Terminated());
    EXPECT_FALSE(m_gui->IsBootstrapFinished());
    m_worker->running = false;
    EXPECT_TRUE(m_gui->IsBootstrapFinished());
    Run("wait 660");
    EXPECT_TRUE(m_shell->Terminated());
}

TEST_F(ShellControllerTest, TheBootstrapTextsDotsFollowTheControllersClock)
{
    m_gui->Start();
    // The controller's clock reads 5000 more than the shell's: 5330 ms shows two dots,
    // and each tick of 330 ms moves them on by the half seconds it crosses.
    const struct
    {
        const char* wait;
        const char* dots;
    } steps[] = {{"wait 330", ".."}, {"wait 330", "..."}, {"wait 330", "..."}, {"wait 330", ""}, {"wait 330", "."}};
    for (const auto& step : steps)
    {
        Run(step.wait);
        ASSERT_EQ(m_gui->CurrentScreenName(), "bootstrap");
        EXPECT_EQ(m_gui->CurrentScreen()->Get<ui::Label>("bootstrap_text")->text, m_gui->GetStatusText() + step.dots)
            << m_shell->Now();
    }
}

TEST_F(ShellControllerTest, TheFrameDragsTheWindowAndQuitWaitsForTheWorker)
{
    m_gui->Start();
    Run("wait 330");
    // Window points run up from the bottom: the frame's drag box is the top 30 points.
    const ui::Rect before = m_shell->WindowFrame();
    m_shell->Press(100, 285);
    m_shell->Drag(160, 285);
    EXPECT_FLOAT_EQ(m_shell->WindowFrame().x, before.x + 60);
    m_shell->Release(160, 285);

    m_worker->running = true;
    Run("quit\nwait 660");
    EXPECT_FALSE(m_shell->Terminated());
    Run("wait 1320");
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_TRUE(m_shell->Terminated());
}

TEST_F(ShellControllerBundleTest, WaitsFollowTheScreensTheWorkerShowsAndTheirStepsAnswerThem)
{
    // The unattended user: whichever screen asks, its default answer; then to the end.
    const std::string unattended = "when splash click eula_shortcut_checkbox\n"
                                   "when splash click install_button\n"
                                   "when error quit\n";
    m_gui->Start();
    Run("wait for bootstrap 330");
    EXPECT_EQ(m_shell->Now(), 330u);
    // The worker's form comes while the script waits: the splash screen is answered at
    // once, and the install progress follows.
    auto gui = m_gui;
    m_gui->PostTask([gui] { gui->DisplayInterstitial(TestSupport::ShellTestForm()); });
    WorkerCalls();
    Run(unattended + "wait for install 5000");
    EXPECT_EQ(WorkerCalls(), (Calls{"SetEulaAccepted 1", "SetCreateShortcuts 1", "FinishInstallConfiguration"}));
    ASSERT_EQ(m_gui->CurrentScreenName(), "install");
    EXPECT_EQ(m_shell->Now(), 1320u) << "the form's task, the splash state, then the install state";

    // A screen that does not come, and a run that does not end, stop the script in time.
    std::string error;
    EXPECT_FALSE(TryRun("wait 10\nwait for splash 990", error));
    EXPECT_EQ(error, "line 2: the screen \"splash\" was not shown within 990 ms (shown: \"install\")");
    EXPECT_EQ(m_shell->Now(), 1320u + 10 + 990);
    m_worker->running = true;
    EXPECT_FALSE(TryRun("wait end 660", error));
    EXPECT_EQ(error, "line 1: the run did not end within 660 ms (shown: \"install\")");

    // The worker finishes: the run ends on the next ticks, with the script.
    m_gui->SetProgressZone(10, 1.0f);
    m_gui->SetFinished();
    m_worker->running = false;
    Run(unattended + "wait end 5000\nclick install_button");
    EXPECT_TRUE(m_shell->Terminated());
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_SHUTDOWN);
}

TEST_F(ShellControllerBundleTest, AStepThatShowsAnotherScreenLeavesTheRestToThatScreen)
{
    m_gui->Start();
    Run("wait for bootstrap 330");
    m_gui->RequestUIState(UISTATE_RUNNING_LANGUAGE);
    WorkerCalls();
    // The first confirmation shows the bootstrap screen at once: the second step, for
    // the language screen, is not tried on it.
    Run("when language click language_continue\nwhen language click language_continue\nwait 660");
    EXPECT_EQ(WorkerCalls(), (Calls{"OnLanguageSelected"}));
    EXPECT_EQ(m_gui->CurrentScreenName(), "bootstrap");
}

TEST_F(ShellControllerBundleTest, TheErrorScreensStepEndsTheRunOnceTheWorkerStops)
{
    m_gui->Start();
    m_worker->running = true;
    Run("wait for bootstrap 330");
    m_gui->SetError("BLZBNTBTS00000005", "The disk is full.", false);
    Run("when error quit\nwait end 5000");
    EXPECT_TRUE(m_gui->IsQuitRequested());
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_TRUE(m_shell->Terminated());
    EXPECT_EQ(m_gui->GetErrorCodeText(), "BLZBNTBTS00000005");
}

TEST_F(ShellControllerBundleTest, WithoutAStepForTheErrorScreenTheWaitForTheEndRunsOut)
{
    m_gui->Start();
    m_worker->running = true;
    Run("wait for bootstrap 330");
    m_gui->SetError("BLZBNTBTS00000005", "The disk is full.", false);
    std::string error;
    EXPECT_FALSE(TryRun("when splash quit\nwait end 990", error));
    EXPECT_EQ(error, "line 2: the run did not end within 990 ms (shown: \"error\")");
    EXPECT_FALSE(m_gui->IsQuitRequested());
    EXPECT_FALSE(m_shell->Terminated());
}

namespace
{
class ShellControllerScreenshotTest : public ShellControllerBundleTest
{
protected:
    ShellControllerScreenshotTest() { m_screenshots = m_dir / "shots"; }

    // The pictures the shell kept, by name.
    std::vector<std::string> Pictures() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_screenshots))
        {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
} // namespace

TEST_F(ShellControllerScreenshotTest, EachScreenShownAndTheLastAtTheEndAreKept)
{
    m_gui->Start();
    auto gui = m_gui;
    m_gui->PostTask([gui] { gui->DisplayInterstitial(TestSupport::ShellTestForm()); });
    Run("when splash click eula_shortcut_checkbox\nwhen splash click install_button\nwait for install 5000\nwait 990");
    m_gui->SetFinished();
    Run("wait end 5000");
    ASSERT_TRUE(m_shell->Terminated());
    EXPECT_EQ(m_shell->ScreenshotError(), "");
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"01-bootstrap.png", "02-splash.png", "03-install.png",
                                               "04-install-end.png"}));
    std::shared_ptr<const ui::CairoImage> picture;
    std::string error;
    ASSERT_TRUE(ui::LoadPngImageFile(m_screenshots + "/02-splash.png", picture, error)) << error;
    EXPECT_EQ(picture->Width(), static_cast<int>(m_gui->GetScreen("splash")->Layers().front()->bounds.w));
}

namespace
{
// A worker that walks the run as the bootstrapper's does: the language asked first, then
// the install form, then (once confirmed) the install, which completes; or, with fail,
// an error as soon as it starts.
void WalkTheRun(TestSupport::RecordingBootstrap::State& worker, GuiInterface& gui, bool fail)
{
    worker.onCall = [&gui, fail](const std::string& call) {
        if (call == "Start" && fail)
        {
            gui.SetError("HVNWDMBTS00000028", "The update service could not be reached.", false);
        }
        else if (call == "Start")
        {
            gui.PostTask([&gui] { gui.Flags().requestedUiState.store(UISTATE_RUNNING_LANGUAGE); });
        }
        else if (call == "OnLanguageSelected")
        {
            gui.PostTask([&gui] { gui.DisplayInterstitial(TestSupport::ShellTestForm()); });
        }
        else if (call == "FinishInstallConfiguration")
        {
            gui.Flags().requestedUiState.store(UISTATE_RUNNING_INSTALL_PROGRESS);
            gui.PostTask([&gui] {
                gui.SetProgressZone(10, 1.0f);
                gui.PostTask([&gui] { gui.Flags().finished.store(true); });
            });
        }
    };
}

} // namespace

TEST_F(ShellControllerScreenshotTest, TheUnattendedScriptAnswersEachScreenAndFollowsTheRunToItsEnd)
{
    WalkTheRun(*m_worker, *m_gui, false);
    m_gui->Start();
    Run(ui::kUnattendedScript);
    EXPECT_TRUE(m_shell->Terminated());
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_EQ(m_gui->GetErrorCodeText(), "");
    EXPECT_EQ(WorkerCalls(), (Calls{"Start", "OnLanguageSelected", "SetEulaAccepted 1", "SetCreateShortcuts 1",
                                    "FinishInstallConfiguration"}));
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"01-bootstrap.png", "02-language.png",
                                                                 "03-bootstrap.png", "04-splash.png",
                                                                 "05-install.png", "06-install-end.png"}));
    EXPECT_LT(m_shell->Now(), 10000u) << "the run ended at once, not at the script's limit";
    m_worker->onCall = nullptr;
}

TEST_F(ShellControllerScreenshotTest, TheUnattendedScriptClosesTheErrorScreen)
{
    WalkTheRun(*m_worker, *m_gui, true);
    m_worker->running = true; // stops when asked: Stop answers true
    m_gui->Start();
    Run(ui::kUnattendedScript);
    EXPECT_TRUE(m_shell->Terminated());
    EXPECT_TRUE(m_gui->IsQuitRequested());
    EXPECT_EQ(m_gui->GetErrorCodeText(), "HVNWDMBTS00000028");
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"01-error.png", "02-error-end.png"}));
    m_worker->onCall = nullptr;
}
