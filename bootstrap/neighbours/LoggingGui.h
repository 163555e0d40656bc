#pragma once
// The GUI stand-in for runs without a window: it keeps what the bootstrap application
// tells it, logs each change through "Main", queues posted tasks for RunPendingTasks,
// and knows the error catalogues' 16 locale codes as its languages (any other code
// gives enUS).

#include "bootstrap/neighbours/GuiInterface.h"

#include <deque>
#include <mutex>

namespace Bootstrapper
{
class LoggingGui final : public GuiInterface
{
public:
    GuiFlags& Flags() override { return m_flags; }
    void PostTask(std::function<void()> task) override;
    void SetProgressZone(int zone, float fraction) override;
    int GetProgressZone() const override { return m_zone.load(); }
    void ShowUpdateOptions() override;
    void SetError(const std::string& codeText, const std::string& message, bool showAsDialog) override;
    void DisplayInterstitial(const InstallFormInfo& info) override;
    void SetUpdatingWait(bool waiting) override;

    std::string GetCurrentLanguage() const override;
    void SetCurrentLanguage(const char* code) override;
    std::string GetLanguageCode(const char* code) const override;
    std::string GetLanguageDefaultRegion(const char* code) const override;

    // Runs the tasks posted so far, in order, on the calling thread; gives how many ran.
    int RunPendingTasks();
    [[nodiscard]] float GetProgress() const { return m_progress.load(); }
    // The last error set: code text and message.
    [[nodiscard]] std::pair<std::string, std::string> GetError() const;

private:
    GuiFlags m_flags;
    std::atomic<int> m_zone{0};
    std::atomic<float> m_progress{0.0f};
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::string m_language = "enUS";
    std::string m_errorCode;
    std::string m_errorMessage;
};
} // namespace Bootstrapper
