#pragma once
// The install or update of a game ("/install" for a game not installed, "/update" for
// one that is): the request with its instructions and hints, the install form and its
// answer, the polled progress up to completion, and the events of each step.

#include "agent/operations/KindOperation.h"
#include "agent/records/InstallForm.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/records/LocalRequestInfo.h"

#include <string>

namespace Agent
{
// Progress states in which the install reports that its transfer started.
[[nodiscard]] bool IsTransferState(int progressState);

class InstallOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;
    // The polling marker: a reply said the job started; polling begins at the next step.
    static constexpr int kPollingMarker = OPSTATE_POLL;

    InstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh);

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_INSTALL; }
    [[nodiscard]] const char* GetName() const override { return "Update"; }
    [[nodiscard]] std::string GetPath() const override { return IsInstalled() ? "/update" : "/install"; }

    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnFormResponse(int status, const ParsedData& reply) override;
    void OnFormAnswerResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void OnCancelResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override;
    void BuildFormAnswerRequest(AgentRequest& request) override;
    int NextStep() override;
    void ReportEvents(AgentEvents& events) override;
    void Finish() override;
    // Also when the polling the accepted request begins has no job to poll.
    [[nodiscard]] bool AwaitsJobUri() const override;

    // Only an instructions URL (type 0) is taken: the patch URL and the product; then
    // the policy is made due. Any other type changes nothing.
    void SetInstructions(InstructionsDataType type, const std::string& patchUrl, const std::string& product);
    // Sent as a tag of the install request.
    void SetLocaleHint(const std::string& locale);
    // Kept, never sent.
    void SetRegionHint(const std::string& region);
    void SetInstallType(InstallType type) { m_installType = type; }
    // Starts or resumes the install: a pending form answer or cancel goes on, a finished
    // install starts over.
    void Start();

    [[nodiscard]] const std::string& GetPatchUrl() const { return m_patchUrl; }
    [[nodiscard]] const std::string& GetProduct() const { return m_product; }
    [[nodiscard]] const std::string& GetLocaleHint() const { return m_localeHint; }
    [[nodiscard]] const std::string& GetRegionHint() const { return m_regionHint; }
    [[nodiscard]] InstallType GetInstallType() const { return m_installType; }
    [[nodiscard]] const Scoped<InstallForm>& GetForm() const { return m_form; }
    [[nodiscard]] const Scoped<InstallProgressInfo>& GetProgress() const { return m_progress; }
    [[nodiscard]] bool IsNewInstall() const { return m_newInstall; }

private:
    [[nodiscard]] bool IsComplete() const;
    // Finish, with the figures a cancel reached kept for the listeners.
    void FinishKeepingFigures();
    void ReportPolling(AgentEvents& events);
    void ReportRunning(AgentEvents& events);

    Scoped<InstallForm> m_form;
    Scoped<InstallProgressInfo> m_progress;
    std::string m_patchUrl;
    std::string m_product;
    bool m_downloadReported = false;
    int m_pollingMarker = 0;
    bool m_newInstall;
    InstallType m_installType = INSTALL_TYPE_TORRENT;
    bool m_encrypted = false; // forwarded as a tag; nothing here sets it
    bool m_transferReported = false;
    bool m_cancelled = false; // the reply being reported answered a cancel
    std::string m_localeHint;
    std::string m_regionHint;
};
} // namespace Agent
