/*
 * Adapts a Bootstrap to the BootstrapControl interface, so that code holding the interface needs
 * no knowledge of the worker class. The factory builds the adapter, whose constructor creates the
 * Bootstrap from the given GUI interface; starting it is a separate step. Controls and answers
 * pass straight through, while locale, uid and agent versions are fetched from the Bootstrap's
 * Locator on each call.
 */
#include "gui/controller/WorkerBootstrap.h"

#include "bootstrap/statemachine/Bootstrap.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

namespace Bootstrapper
{
namespace
{
// Holds no state beyond the pointer, so every answer is what the Bootstrap reports at the time of
// the call.
class WorkerBootstrap final : public BootstrapControl
{
public:
    explicit WorkerBootstrap(GuiInterface& gui) : m_bootstrap(Bootstrap::Create(gui)) {}

    void Start() override
    {
        // The interface's Start returns nothing, so a refused start ends in the log and is not
        // passed on to the caller.
        if (!m_bootstrap->Start())
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "The Bootstrapper thread did not start";
        }
    }
    bool Stop() override { return m_bootstrap->Stop(); }
    void WakeForQuit() override { m_bootstrap->Quit(); }
    bool IsRunning() const override { return m_bootstrap->IsRunning(); }
    bool IsSetup() const override { return m_bootstrap->IsSetup(); }
    std::string GetLocale() const override { return m_bootstrap->GetLocator()->GetLocale(); }
    std::string GetUid() const override { return m_bootstrap->GetLocator()->GetUid(); }
    int GetInstalledAgentVersion(int kind) const override
    {
        return m_bootstrap->GetLocator()->GetInstalledAgentVersion(kind);
    }
    void OnLanguageSelected() override { m_bootstrap->OnLanguageSelected(); }
    void FinishInstallConfiguration() override { m_bootstrap->FinishInstallConfiguration(); }
    void FinishUpdateConfiguration() override { m_bootstrap->FinishUpdateConfiguration(); }
    void RequestUpdateAgain() override { m_bootstrap->RequestUpdateAgain(); }
    void SetLaunchNow(bool launchNow) override { m_bootstrap->SetLaunchNow(launchNow); }
    void SetEulaAccepted(bool accepted) override { m_bootstrap->SetEulaAccepted(accepted); }
    void SetCreateShortcuts(bool create) override { m_bootstrap->SetCreateShortcuts(create); }
    void SetInstallLocation(const std::string& folder) override { m_bootstrap->SetInstallLocation(folder); }
    void SetLaunchOption(const std::string& option) override { m_bootstrap->SetLaunchOption(option); }

private:
    std::shared_ptr<Bootstrap> m_bootstrap;
};
} // namespace

std::unique_ptr<BootstrapControl> MakeWorkerBootstrap(GuiInterface& gui)
{
    return std::make_unique<WorkerBootstrap>(gui);
}
} // namespace Bootstrapper
