#pragma once
// The install or update of a game ("/install" for a game not installed, "/update" for
// one that is): its instructions, hints and install type, and the start or resume.

#include "agent/operations/KindOperation.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/wire/RequestBodies.h"

#include <string>

namespace Agent
{
class InstallOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    InstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, false)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_INSTALL; }
    [[nodiscard]] const char* GetName() const override { return "Update"; }
    [[nodiscard]] std::string GetPath() const override { return IsInstalled() ? "/update" : "/install"; }

    // Only an instructions URL (type 0) is taken: the patch URL and the product; then
    // the policy is made due. Any other type changes nothing.
    void SetInstructions(InstructionsDataType type, const std::string& patchUrl, const std::string& product)
    {
        if (type != INSTRUCTIONS_PATCH_URL)
        {
            return;
        }
        m_patchUrl = patchUrl;
        m_product = product;
        RunPolicyNow();
    }
    void SetLocaleHint(const std::string& locale) { m_localeHint = locale; }
    void SetRegionHint(const std::string& region) { m_regionHint = region; }
    void SetInstallType(InstallType type) { m_installType = type; }
    // Starts or resumes the install: a pending form answer or cancel goes on, a finished
    // install starts over.
    void Start()
    {
        m_paused = false;
        switch (GetState())
        {
        case OPSTATE_FORM: RunPolicyNow(); break;
        case OPSTATE_CANCEL:
            SetState(OPSTATE_POLL);
            RunPolicyNow();
            break;
        case OPSTATE_DONE:
            SetState(OPSTATE_START);
            RunPolicyNow();
            break;
        default: break;
        }
    }

    void BuildFirstRequest(AgentRequest& request) override
    {
        InstallBodyInput input;
        input.uid = GetUid();
        input.installed = IsInstalled();
        input.patchUrl = m_patchUrl;
        input.product = m_product;
        input.installType = m_installType;
        input.localeHint = m_localeHint;
        m_requestBody = BuildInstallBody(input);
        request.method = "POST";
        request.path = GetUri();
        request.body = m_requestBody;
    }

    [[nodiscard]] const std::string& GetPatchUrl() const { return m_patchUrl; }
    [[nodiscard]] const std::string& GetProduct() const { return m_product; }
    [[nodiscard]] const std::string& GetLocaleHint() const { return m_localeHint; }
    [[nodiscard]] const std::string& GetRegionHint() const { return m_regionHint; }
    [[nodiscard]] InstallType GetInstallType() const { return m_installType; }

protected:
    [[nodiscard]] bool IsInstalled() const
    {
        const Scoped<GameData>& data = GetGameData();
        return data && data->GetServerData() && data->GetServerData()->installed;
    }

private:
    std::string m_patchUrl;
    std::string m_product;
    std::string m_localeHint;
    std::string m_regionHint;
    InstallType m_installType = INSTALL_TYPE_TORRENT;
};
} // namespace Agent
