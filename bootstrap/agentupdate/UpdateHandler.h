#pragma once
// Keeps the local Agent present and current: says whether the Agent is missing or older
// than the one the patch service offers, and downloads and extracts the Agent package
// (streaming storage from the package's manifest, the package through PackageAccess).
// It also answers whether a newer Setup is known and can fetch the setup archive the
// same way; nothing in the run asks for that yet.
// One per run, used on the "Bootstrapper" thread only; logs through "UpdateHandler".

#include "bootstrap/locator/Locator.h"
#include "bootstrap/neighbours/GuiInterface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper
{
// Download and extraction attempts with verification.
constexpr int kAgentInstallAttempts = 3;
// How long the content servers may send nothing while the package's manifest or its
// ranges are awaited: then the download fails (each download's own limits and retries
// run inside this). A server that keeps sending, however slowly, is not cut by it.
constexpr unsigned kPackageSilenceMs = 120000;

class UpdateHandler
{
public:
    UpdateHandler(GuiInterface* gui, std::shared_ptr<Locator> locator);
    ~UpdateHandler();
    UpdateHandler(const UpdateHandler&) = delete;
    UpdateHandler& operator=(const UpdateHandler&) = delete;

    // Once per object: asks the patch service (unless setupBuild is not 0) for the Agent's
    // version and manifest. Throws 40 or 41 and then stays unqueried; a quit during the
    // query leaves it unqueried without an error.
    void QueryVersions(const std::string& setupManifest, std::int32_t setupBuild);
    // No readable Agent bundle, or no versioned Agent folder above 0.
    [[nodiscard]] bool AgentMissing();
    // The installed release Agent is older than the patch service's (false after a quit
    // during the query). May throw 40, 41.
    [[nodiscard]] bool AgentOutdated();
    // True when the Agent was downloaded and extracted (and verified, with verify); false
    // when the user quit, which ends any download under way within about a second.
    [[nodiscard]] bool InstallAgent(bool verify);
    [[nodiscard]] bool DownloadAndExtractArchive(const std::string& manifest, const std::string& workingFolder,
                                                 const std::string& packagePath, const std::string& destination,
                                                 int zone, bool verify);

    // The running bootstrapper's build, and the installed setup app's (0 when unreadable).
    [[nodiscard]] std::int32_t GetCurrentBuild() const;
    [[nodiscard]] std::int32_t GetInstalledSetupBuild();
    // The larger of the installed setup build and the given setup build is above the
    // running build. Asks no one.
    [[nodiscard]] bool IsNewerSetupKnown();
    // After QueryVersions ("", 0): the larger of the installed setup build and the
    // running build is below the given setup build. May throw 40, 41.
    [[nodiscard]] bool IsSetupUpdateAvailable();
    // The setup archive from the given setup manifest, extracted into the setup product
    // folder (other-zone error codes, no verification).
    [[nodiscard]] bool DownloadSetupArchive();

    [[nodiscard]] const std::string& GetAgentManifest() const { return m_agentManifest; }
    [[nodiscard]] std::int32_t GetAgentVersion() const { return m_agentVersion; }
    [[nodiscard]] bool IsQueried() const { return m_queried; }
    [[nodiscard]] std::int32_t GetSetupBuild() const { return m_setupBuild; }

private:
    // One attempt; ok tells whether the extracted tree verified (true without verify).
    [[nodiscard]] bool RunAttempt(const std::string& manifest, const std::string& workingFolder,
                                  const std::string& packagePath, const std::string& destination, int zone,
                                  bool verify, int attempt, bool& ok);

    GuiInterface* m_gui;
    std::shared_ptr<Locator> m_locator;
    bool m_queried = false;
    std::int32_t m_setupBuild = 0;
    std::int32_t m_agentVersion = 0;
    std::string m_setupManifest;
    std::string m_agentManifest;
};
} // namespace Bootstrapper
