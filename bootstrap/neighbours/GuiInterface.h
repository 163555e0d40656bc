#pragma once
// What the bootstrap application asks of the installer GUI. The GUI lies above this
// library, so it implements this interface and the program hands it over at start-up
// (SetGui); until then, and in programs without a window, a stand-in that logs answers
// (LoggingGui.h).
//
// Threads: the flags are atomics the worker threads read and write without a lock;
// PostTask may be called from any thread; ShowUpdateOptions and DisplayInterstitial run
// on the GUI thread (the bootstrap application posts them as tasks); the rest are called
// on the "Bootstrapper" thread.

#include "bootstrap/neighbours/InstallFormInfo.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Bootstrapper
{
struct GuiFlags
{
    std::atomic<bool> quit{false};            // the user asked to quit
    std::atomic<bool> finished{false};        // the "Bootstrapper" thread has ended
    std::atomic<bool> restartElevated{false}; // an elevated relaunch is on its way
    std::atomic<int> requestedUiState{-1};    // applied on the GUI's next tick; -1 none
};

class GuiInterface
{
public:
    virtual ~GuiInterface() = default;

    [[nodiscard]] virtual GuiFlags& Flags() = 0;
    // Runs the task on the GUI thread at its next tick, in posting order.
    virtual void PostTask(std::function<void()> task) = 0;
    // Moves the overall progress to the fraction (0 to 1) of the zone's stretch.
    virtual void SetProgressZone(int zone, float fraction) = 0;
    [[nodiscard]] virtual int GetProgressZone() const = 0;
    virtual void ShowUpdateOptions() = 0;
    virtual void SetError(const std::string& codeText, const std::string& message, bool showAsDialog) = 0;
    virtual void DisplayInterstitial(const InstallFormInfo& info) = 0;
    virtual void SetUpdatingWait(bool waiting) = 0;

    // The string table's language queries.
    [[nodiscard]] virtual std::string GetCurrentLanguage() const = 0;
    virtual void SetCurrentLanguage(const char* code) = 0;
    // The table's code for code, enUS for a code it does not hold.
    [[nodiscard]] virtual std::string GetLanguageCode(const char* code) const = 0;
    [[nodiscard]] virtual std::string GetLanguageDefaultRegion(const char* code) const = 0;
};

// The GUI in use: the one handed over with SetGui, else the logging stand-in. Set once
// at start-up, before the "Bootstrapper" thread starts.
[[nodiscard]] GuiInterface& Gui();
void SetGui(std::shared_ptr<GuiInterface> gui);

// The language queries as free functions, as the rest of the application calls them.
[[nodiscard]] std::string GetCurrentLanguage();
void SetCurrentLanguage(const char* code);
[[nodiscard]] std::string GetLanguageCode(const char* code);
[[nodiscard]] std::string GetLanguageDefaultRegion(const char* code);
} // namespace Bootstrapper
