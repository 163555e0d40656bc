#pragma once
// The GUI of a run without a window: the logging stand-in, answering as an unattended
// user would. It keeps the detected language (or the default), accepts the update and
// install configurations as the Agent proposes them, and launches the client at once.
// Whatever the bootstrapper asks of the user is noted here and answered by the main
// thread's loop (RunHeadless), never on the worker thread.

#include "bootstrap/neighbours/LoggingGui.h"

#include <atomic>
#include <mutex>

namespace App
{
class HeadlessGui final : public Bootstrapper::GuiInterface
{
public:
    Bootstrapper::GuiFlags& Flags() override { return m_gui.Flags(); }
    void PostTask(std::function<void()> task) override { m_gui.PostTask(std::move(task)); }
    // Also logs the progress in steps of 5 per cent, so a run without a window shows it.
    void SetProgressZone(int zone, float fraction) override;
    int GetProgressZone() const override { return m_gui.GetProgressZone(); }
    void ShowUpdateOptions() override;
    void SetError(const std::string& codeText, const std::string& message, bool showAsDialog) override;
    void DisplayInterstitial(const Bootstrapper::InstallFormInfo& info) override;
    void SetUpdatingWait(bool waiting) override { m_gui.SetUpdatingWait(waiting); }
    std::string GetCurrentLanguage() const override { return m_gui.GetCurrentLanguage(); }
    void SetCurrentLanguage(const char* code) override { m_gui.SetCurrentLanguage(code); }
    std::string GetLanguageCode(const char* code) const override { return m_gui.GetLanguageCode(code); }
    std::string GetLanguageDefaultRegion(const char* code) const override
    {
        return m_gui.GetLanguageDefaultRegion(code);
    }

    int RunPendingTasks() { return m_gui.RunPendingTasks(); }
    [[nodiscard]] bool TakeUpdateOptionsShown() { return m_updateOptions.exchange(false); }
    [[nodiscard]] bool TakeInterstitialShown() { return m_interstitial.exchange(false); }
    [[nodiscard]] bool HasError() const { return m_error.load(); }
    [[nodiscard]] std::pair<std::string, std::string> GetError() const { return m_gui.GetError(); }

private:
    Bootstrapper::LoggingGui m_gui;
    std::atomic<bool> m_updateOptions{false};
    std::atomic<bool> m_interstitial{false};
    std::atomic<bool> m_error{false};
    std::mutex m_progressMutex; // the worker and the GUI's own tasks both set progress
    int m_loggedZone = -1;
    int m_loggedPercent = -1;
};
} // namespace App
