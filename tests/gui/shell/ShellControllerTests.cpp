// The real GUI controller in the headless shell, with a test worker: a script clicks
// through the set-up as a person would (the defaults, then Install), the worker answers
// as the bootstrapper does, and every screen on the way is compared with its golden
// picture.
#include "gui/shell/ShellController.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/widgets/Label.h"

#include "tests/gui/support/ShellControllerEnvironment.h"
#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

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
        m_shell = std::make_unique<ui::HeadlessShell>(options);

        // The controller keeps the shell's time, so a script's waits are its ticks.
        ui::HeadlessShell* shell = m_shell.get();
        auto environment = TestSupport::ShellTestEnvironment(
            m_worker, [shell] { return static_cast<Halvorne::u32>(5000 + shell->Now()); });
        m_gui = std::make_shared<ui::ShellController>(std::move(environment), *m_shell);
        m_shell->SetClient(m_gui->Client());
    }
    void TearDown() override
    {
        m_gui.reset();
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

    std::shared_ptr<TestSupport::RecordingBootstrap::State> m_worker =
        std::make_shared<TestSupport::RecordingBootstrap::State>();
    std::unique_ptr<ui::HeadlessShell> m_shell;
    std::shared_ptr<ui::ShellController> m_gui;
};
} // namespace

TEST_F(ShellControllerTest, AScriptInstallsWithTheDefaultsAndTheProgressShows)
{
    m_gui->Start();
    EXPECT_EQ(WorkerCalls(), (Calls{"Start"}));
    EXPECT_EQ(m_shell->Title(), "{WindowTitle_Setup}");

    m_gui->SetProgressZone(1, 0.5f);
    Run("wait 330");
    ASSERT_EQ(m_gui->CurrentScreenName(), "bootstrap");
    EXPECT_TRUE(m_shell->Visible());
    EXPECT_FLOAT_EQ(m_shell->WindowFrame().w, 400);
    EXPECT_FALSE(m_gui->CurrentScreen()->Get<ui::Label>("bootstrap_text")->text.empty());
    ExpectGolden(*m_shell, "controller.bootstrap");
    KeepScreenshot(*m_shell, "controller.bootstrap");

    // The worker has the install form ready: the splash screen with the defaults.
    auto gui = m_gui;
    m_gui->PostTask([gui] { gui->DisplayInterstitial(TestSupport::ShellTestForm()); });
    Run("wait 330");
    ASSERT_EQ(m_gui->CurrentScreenName(), "splash");
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_INSTALL_INIT);
    ExpectGolden(*m_shell, "controller.splash");
    KeepScreenshot(*m_shell, "controller.splash");

    // Install, with the shortcut box left ticked; the worker moves on to installing.
    WorkerCalls();
    const std::string picture = m_dir / "install.png";
    Run("click install_button\nwait 330\nsave " + picture);
    EXPECT_EQ(WorkerCalls(), (Calls{"SetCreateShortcuts 1", "FinishInstallConfiguration"}));
    ASSERT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_INSTALL_PROGRESS);
    ASSERT_EQ(m_gui->CurrentScreenName(), "install");
    struct stat saved{};
    EXPECT_EQ(stat(picture.c_str(), &saved), 0);
    EXPECT_GT(saved.st_size, 0);
    const ui::Screen& install = *m_gui->CurrentScreen();
    EXPECT_NE(install.Get<ui::Label>("install_progress_text")->text.find("45"), std::string::npos)
        << install.Get<ui::Label>("install_progress_text")->text;
    ExpectGolden(*m_shell, "controller.install");
    KeepScreenshot(*m_shell, "controller.install");
}

TEST_F(ShellControllerTest, AnErrorShowsItsScreenAndAsADialogItsAlert)
{
    m_gui->Start();
    Run("wait 330");
    m_gui->SetError("BLZBNTBTS00000005", "The disk is full.", false);
    Run("wait 330");
    ASSERT_EQ(m_gui->GetUIState(), UISTATE_RUNNING_ERROR);
    const ui::Screen& error = *m_gui->CurrentScreen();
    EXPECT_EQ(error.Get<ui::Label>("error_text")->text, "The disk is full.");
    EXPECT_TRUE(m_shell->Alerts().empty());
    ExpectGolden(*m_shell, "controller.error");

    m_gui->SetError("BLZBNTBTS00000006", "No network.", true);
    Run("wait 330");
    ASSERT_EQ(m_shell->Alerts().size(), 1u);
    EXPECT_EQ(m_shell->Alerts()[0].title, "{WindowTitle_Setup}");
    EXPECT_EQ(m_shell->Alerts()[0].message, "No network.");
}

TEST_F(ShellControllerTest, TheWindowButtonsReachTheShell)
{
    m_gui->Start();
    Run("wait 330\nclick win_minimize_button");
    EXPECT_TRUE(m_shell->Minimized());
    // Quit while the worker runs waits for it; once it has stopped, the run ends.
    m_worker->running = true;
    Run("click win_close_button\nwait 330");
    EXPECT_FALSE(m_shell->Terminated());
    m_worker->running = false;
    Run("wait 1320");
    EXPECT_EQ(m_gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_TRUE(m_shell->Terminated());
}
