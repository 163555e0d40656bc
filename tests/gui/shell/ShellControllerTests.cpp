// The real GUI controller in the headless shell, with a test worker: a script clicks
// through the set-up as a person would (the defaults, then Install), the worker answers
// as the bootstrapper does, and every screen on the way is compared with its golden
// picture.
#include "gui/shell/ShellController.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/widgets/Label.h"

#include "tests/gui/support/ControllerFixture.h"
#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

namespace
{
using Calls = std::vector<std::string>;

// Records what the GUI hands it, and once the install is confirmed moves the window on
// to the install progress, as the bootstrapper's worker does.
class InstallingWorker final : public BootstrapControl
{
public:
    InstallingWorker(GuiInterface& gui, std::shared_ptr<TestSupport::RecordingBootstrap::State> state)
        : m_gui(gui), m_recorder(state), m_state(std::move(state))
    {
    }
    void Start() override { m_recorder.Start(); }
    bool Stop() override { return m_recorder.Stop(); }
    bool IsRunning() const override { return m_recorder.IsRunning(); }
    bool IsSetup() const override { return m_recorder.IsSetup(); }
    std::string GetLocale() const override { return m_recorder.GetLocale(); }
    std::string GetUid() const override { return m_recorder.GetUid(); }
    int GetInstalledAgentVersion(int kind) const override { return m_recorder.GetInstalledAgentVersion(kind); }
    void OnLanguageSelected() override { m_recorder.OnLanguageSelected(); }
    void FinishInstallConfiguration() override
    {
        m_recorder.FinishInstallConfiguration();
        m_gui.Flags().requestedUiState.store(UISTATE_RUNNING_INSTALL_PROGRESS);
        m_gui.SetProgressZone(10, 0.5f);
    }
    void FinishUpdateConfiguration() override { m_recorder.FinishUpdateConfiguration(); }
    void RequestUpdateAgain() override { m_recorder.RequestUpdateAgain(); }
    void SetLaunchNow(bool launchNow) override { m_recorder.SetLaunchNow(launchNow); }
    void SetEulaAccepted(bool accepted) override { m_recorder.SetEulaAccepted(accepted); }
    void SetCreateShortcuts(bool create) override { m_recorder.SetCreateShortcuts(create); }
    void SetInstallLocation(const std::string& folder) override { m_recorder.SetInstallLocation(folder); }
    void SetLaunchOption(const std::string& option) override { m_recorder.SetLaunchOption(option); }

private:
    GuiInterface& m_gui;
    TestSupport::RecordingBootstrap m_recorder;
    std::shared_ptr<TestSupport::RecordingBootstrap::State> m_state;
};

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

        GuiEnvironment environment;
        auto worker = m_worker;
        environment.makeBootstrap = [worker](GuiInterface& gui) {
            return std::make_unique<InstallingWorker>(gui, worker);
        };
        // The controller keeps the shell's time, so a script's waits are its ticks.
        ui::HeadlessShell* shell = m_shell.get();
        environment.clock = [shell] { return static_cast<Halvorne::u32>(5000 + shell->Now()); };
        auto layouts = std::make_shared<std::map<std::string, std::string>>(TestSupport::ControllerFixture::Layouts());
        environment.screens.readLayout = [layouts](const std::string& resource, std::string& text) {
            const auto found = layouts->find(resource);
            if (found == layouts->end())
            {
                return false;
            }
            text = found->second;
            return true;
        };
        environment.screens.languages = [] { return std::vector<std::string>{"enUS", "deDE"}; };
        environment.screens.languageNames = [] {
            return std::map<std::string, std::string>{{"enUS", "English"}, {"deDE", "Deutsch"}};
        };
        environment.screens.languageFontFamily = [](const std::string&) { return std::string(); };
        environment.screens.launchOptions = [] { return std::map<std::string, std::string>{}; };
        environment.screens.localize = [](const std::string& key) { return "{" + key + "}"; };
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

    static InstallFormInfo Form()
    {
        InstallFormInfo form;
        form.installFolder = "/home/player/Games/Wyndmoor";
        form.displayedFolder = "/home/player/Games";
        form.gameFolderName = "Wyndmoor";
        form.requiredBytes = 1500000;
        form.freeBytes = 2000000000;
        return form;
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
    m_gui->PostTask([gui] { gui->DisplayInterstitial(Form()); });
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
