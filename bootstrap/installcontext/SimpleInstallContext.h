#pragma once
// The bootstrapper's install context for the desktop client: it supplies the install
// instructions (uid, patch URL, product, locale, region, install type), keeps the
// answers chosen on this machine, answers each install form the Agent sends either with
// defaults or by showing the install screen, and, while the user configures, hands the
// answers to the Agent client whenever they change, until the Agent reports that the
// install has started. Once that wait is over, a change (a form the Agent asks again, for
// an update of the client) is handed over at once by whoever made it: nothing waits any
// more to hand it over, and the Agent would wait for its answer for ever.
//
// Threads: the Agent client's handler thread (forms, install started), the GUI thread
// (folder, shortcuts, finalize) and the "Bootstrapper" thread (the configuration wait,
// the preset choices of a local install) all use one context. The answers are kept
// under the context's lock and every hand-over passes a copy of them, so the Agent
// client never reads a record another thread is still changing.

#include "bootstrap/neighbours/GuiInterface.h"

#include "agent/manager/AgentManager.h"
#include "agent/manager/InstallContext.h"
#include "agent/records/LocalRequestInfo.h"
#include "core/base/Types.h"
#include "core/sync/Lock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace Bootstrapper
{
// Without a signal for this long, the answers are handed over again (not finalized).
constexpr Halvorne::u64 kConfigurationResendNs = 5000000000ull;
constexpr unsigned kConfigurationWaitStepMs = 100;

// A copy of every answer of source, in a record of its own.
[[nodiscard]] Agent::Scoped<Agent::LocalRequestInfo> CopyLocalRequest(const Agent::LocalRequestInfo& source);

class SimpleInstallContext final : public Agent::InstallContext
{
public:
    SimpleInstallContext(Agent::AgentManager* agentManager, GuiInterface* gui, const std::string& uid,
                         const std::string& patchUrl, const std::string& product, const std::string& locale,
                         const std::string& region, const std::string& setupArchivePath);
    ~SimpleInstallContext() override;
    SimpleInstallContext(const SimpleInstallContext&) = delete;
    SimpleInstallContext& operator=(const SimpleInstallContext&) = delete;

    // Agent::InstallContext
    const std::string& GetUid() override { return m_uid; }
    const std::string& GetPatchUrl() override { return m_patchUrl; }
    const std::string& GetProduct() override { return m_product; }
    const std::string& GetLocale() override { return m_locale; }
    const std::string& GetRegion() override { return m_region; }
    Agent::InstallType GetInstallType() override;
    void OnInstallRequested() override {}
    void OnInstallFormRequest(const Agent::Scoped<Agent::InstallForm>& form) override;
    void OnInstallRequestPending() override {}
    void OnInstallStarted() override;

    // The user's choices.
    void SetInstallDir(const std::string& folder);
    void SetCreateShortcuts(bool create);
    void AddLanguage(const std::string& language);
    void Finalize();

    // Blocks until the install started, the GUI's quit flag is set, or (on a wait that
    // timed out within 5 s of the time mark) stop says so; true then. False when the
    // Agent had startLimitMs (0: no bound) of its own to start the install and did not:
    // its time runs from the context's making, stops while a form it asked waits for the
    // user, and runs again from the first hand-over of the user's finished answers.
    bool WaitForConfiguration(const std::function<bool()>& stop, unsigned startLimitMs = 0);

    // A copy of the answers as they stand.
    [[nodiscard]] Agent::Scoped<Agent::LocalRequestInfo> GetRequestCopy() const;
    [[nodiscard]] bool IsStarted() const { return m_started.load(); }

private:
    void MarkChanged();
    void HandOver();

    GuiInterface* m_gui;
    std::string m_uid;
    std::string m_patchUrl;
    std::string m_product;
    std::string m_locale;
    std::string m_region;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_waitOver{false}; // WaitForConfiguration has returned
    // Since when it has been the Agent's turn to start the install (0: the user's turn).
    std::atomic<Halvorne::u64> m_agentTurnNs{0};
    mutable std::mutex m_requestMutex; // guards m_request
    Agent::Scoped<Agent::LocalRequestInfo> m_request;
    std::atomic<Agent::AgentManager*> m_agentManager;
    Halvorne::Lock::Event m_event;
};
} // namespace Bootstrapper
