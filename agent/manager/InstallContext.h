#pragma once
// The per-game object that supplies an install's instructions and answers the Agent's
// install form. The manager calls it on its handler thread (OnInstallRequested on the
// thread that registers it).

#include "agent/records/InstallForm.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/records/Scoped.h"

#include <string>

namespace Agent
{
class InstallContext
{
public:
    virtual ~InstallContext() = default;

    virtual const std::string& GetUid() = 0;
    virtual const std::string& GetPatchUrl() = 0;
    virtual const std::string& GetProduct() = 0;
    virtual const std::string& GetLocale() = 0;
    virtual const std::string& GetRegion() = 0;
    virtual InstallType GetInstallType() = 0;
    virtual void OnInstallRequested() = 0;
    virtual void OnInstallFormRequest(const Scoped<InstallForm>& form) = 0;
    virtual void OnInstallRequestPending() = 0;
    virtual void OnInstallStarted() = 0;
};
} // namespace Agent
