#pragma once
// The GUI controller's environment for the shell tests: a worker that records what the
// GUI hands it and, once the install is confirmed, moves the window on to the install
// progress as the bootstrapper's worker does; the controller fixture's small layouts;
// the clock the test gives.

#include "gui/controller/GuiController.h"

#include "tests/gui/support/ControllerFixture.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace TestSupport
{
// Records what the GUI hands it, and once the install is confirmed moves the window on
// to the install progress, as the bootstrapper's worker does (the test then reports the
// progress).
class InstallingWorker final : public Bootstrapper::BootstrapControl
{
public:
    InstallingWorker(Bootstrapper::GuiInterface& gui, std::shared_ptr<RecordingBootstrap::State> state)
        : m_gui(gui), m_recorder(std::move(state))
    {
    }
    void Start() override { m_recorder.Start(); }
    bool Stop() override { return m_recorder.Stop(); }
    void WakeForQuit() override { m_recorder.WakeForQuit(); }
    bool IsRunning() const override { return m_recorder.IsRunning(); }
    bool IsSetup() const override { return m_recorder.IsSetup(); }
    std::string GetLocale() const override { return m_recorder.GetLocale(); }
    std::string GetUid() const override { return m_recorder.GetUid(); }
    int GetInstalledAgentVersion(int kind) const override { return m_recorder.GetInstalledAgentVersion(kind); }
    void OnLanguageSelected() override { m_recorder.OnLanguageSelected(); }
    void FinishInstallConfiguration() override
    {
        m_recorder.FinishInstallConfiguration();
        m_gui.Flags().requestedUiState.store(Bootstrapper::UISTATE_RUNNING_INSTALL_PROGRESS);
    }
    void FinishUpdateConfiguration() override { m_recorder.FinishUpdateConfiguration(); }
    void RequestUpdateAgain() override { m_recorder.RequestUpdateAgain(); }
    void SetLaunchNow(bool launchNow) override { m_recorder.SetLaunchNow(launchNow); }
    void SetEulaAccepted(bool accepted) override { m_recorder.SetEulaAccepted(accepted); }
    void SetCreateShortcuts(bool create) override { m_recorder.SetCreateShortcuts(create); }
    void SetInstallLocation(const std::string& folder) override { m_recorder.SetInstallLocation(folder); }
    void SetLaunchOption(const std::string& option) override { m_recorder.SetLaunchOption(option); }

private:
    Bootstrapper::GuiInterface& m_gui;
    RecordingBootstrap m_recorder;
};

// The controller fixture's layouts, for tests that are not controller fixtures.
struct ControllerLayouts : ControllerFixture
{
    using ControllerFixture::Layouts;
};

// The screens come from the controller fixture's small layouts, or with layoutFolder
// from "<layoutFolder>/<resource>.json" (the bundle's sources).
inline Bootstrapper::GuiEnvironment ShellTestEnvironment(std::shared_ptr<RecordingBootstrap::State> worker,
                                                         std::function<Halvorne::u32()> clock,
                                                         const std::string& layoutFolder = {})
{
    using namespace Bootstrapper;
    GuiEnvironment environment;
    environment.makeBootstrap = [worker](GuiInterface& gui) { return std::make_unique<InstallingWorker>(gui, worker); };
    environment.clock = std::move(clock);
    auto layouts = std::make_shared<std::map<std::string, std::string>>(ControllerLayouts::Layouts());
    environment.screens.readLayout = [layouts, layoutFolder](const std::string& resource, std::string& text) {
        if (!layoutFolder.empty())
        {
            std::ifstream in(layoutFolder + "/" + resource + ".json", std::ios::binary);
            std::ostringstream read;
            read << in.rdbuf();
            text = read.str();
            return !text.empty();
        }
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
    return environment;
}

// The install form a worker hands over: the default folder with room to spare.
inline Bootstrapper::InstallFormInfo ShellTestForm()
{
    Bootstrapper::InstallFormInfo form;
    form.installFolder = "/home/player/Games/Wyndmoor";
    form.displayedFolder = "/home/player/Games";
    form.gameFolderName = "Wyndmoor";
    form.requiredBytes = 1500000;
    form.freeBytes = 2000000000;
    return form;
}
} // namespace TestSupport
