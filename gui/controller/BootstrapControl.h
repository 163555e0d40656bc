#pragma once
// What the GUI controller asks of the bootstrap application's worker: start and stop
// it, read its mode and its locator's facts, and hand it the user's choices. The
// program's controller drives the real worker (MakeBootstrapControl); a test gives an
// implementation of its own.

#include "bootstrap/neighbours/GuiInterface.h"

#include <functional>
#include <memory>
#include <string>

namespace Bootstrapper
{
class BootstrapControl
{
public:
    virtual ~BootstrapControl() = default;

    // Starts the "Bootstrapper" thread.
    virtual void Start() = 0;
    // Requests the exiting state; true once the thread no longer runs.
    [[nodiscard]] virtual bool Stop() = 0;
    // The GUI has just set its quit flag: wakes the worker, so that a wait of its sees
    // the flag at once rather than at its next look.
    virtual void WakeForQuit() = 0;
    [[nodiscard]] virtual bool IsRunning() const = 0;
    // Setup mode (as against launcher mode), fixed at construction.
    [[nodiscard]] virtual bool IsSetup() const = 0;

    // The locator's locale (four letters, "enUS") and product uid (lower case).
    [[nodiscard]] virtual std::string GetLocale() const = 0;
    [[nodiscard]] virtual std::string GetUid() const = 0;
    // kind 1 release, 2 beta: the highest installed Agent version; -1 without an Agent
    // folder, 0 when none is installed.
    [[nodiscard]] virtual int GetInstalledAgentVersion(int kind) const = 0;

    virtual void OnLanguageSelected() = 0;
    virtual void FinishInstallConfiguration() = 0;
    virtual void FinishUpdateConfiguration() = 0;
    virtual void RequestUpdateAgain() = 0;
    virtual void SetLaunchNow(bool launchNow) = 0;
    virtual void SetEulaAccepted(bool accepted) = 0;
    virtual void SetCreateShortcuts(bool create) = 0;
    virtual void SetInstallLocation(const std::string& folder) = 0;
    virtual void SetLaunchOption(const std::string& option) = 0;
};

// Makes the worker for a GUI (the controller passes itself).
using BootstrapFactory = std::function<std::unique_ptr<BootstrapControl>(GuiInterface& gui)>;
} // namespace Bootstrapper
