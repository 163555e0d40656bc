#pragma once
// What the package tests set up as the program does: settings of the product the peers
// know, carrying the test key's public half (so the library authenticates packages signed
// with it), the logging analytics and the library's package access.

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/agentupdate/PackageAccess.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/settings/SignatureKeySetting.h"

#include "tools/agent-package/PackageBuilder.h"

#include <memory>

namespace PackageTesting
{
// False when the key does not take.
[[nodiscard]] inline bool SetUpPackageAccess(const AgentPackage::KeyPair& key)
{
    Bootstrapper::ResetSettingsData();
    Bootstrapper::LoadSettingsFromText(R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "voidrunner",
        "SetupProductCode": "WSET", "ClientProductCode": "App", "ArchiveSignatureModulus": ")" +
                                       AgentPackage::HexOf(key.modulus) + R"(", "ArchiveSignatureExponent": ")" +
                                       AgentPackage::HexOf(key.publicExponent) + "\"}");
    if (!Bootstrapper::ApplyArchiveSignatureKeySetting())
    {
        return false;
    }
    Bootstrapper::SetAnalytics(std::make_shared<Bootstrapper::LoggingAnalytics>());
    Bootstrapper::SetPackageAccess(std::make_shared<Bootstrapper::LibraryPackageAccess>());
    return true;
}
} // namespace PackageTesting
