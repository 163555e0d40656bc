#pragma once
// Where a run's things are and what the run serves: the program's own place, the
// install base with its Agent and Setup folders, the product uid, locale and region,
// the patch service to ask, whether the run installs from a disc and where the disc's
// archives lie, and the setup archive. Built once with the run and shared (through a
// shared pointer) by the state machine, the Agent manager and the GUI.
//
// Answers are worked out on first use and cached; SetLocale clears the caches that
// depend on the locale. No operation throws: what cannot be found gives an empty text,
// 0 or -1. A path that would not fit its buffer is not found (never cut).
//
// Threads: the "Bootstrapper" thread and the GUI thread both ask (the uid, the
// installed Agent version, the locale); every cache is guarded by the Locator's lock,
// and the geo-IP lookup runs outside it.

#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/locator/ArchiveAccess.h"
#include "bootstrap/locator/DiscSetupArchive.h"

#include <mutex>
#include <string>
#include <vector>

namespace Bootstrapper
{
constexpr const char* kLauncherDbName = "Launcher.db";
constexpr const char* kSetupDbName = "Setup.db";
constexpr const char* kSetupArchiveName = "SetupOSX.vnq";
constexpr const char* kPlatformFolderName = "Wyndmoor";
constexpr const char* kDiscArchiveName = "Installer Codrel 1.VNQ";
constexpr const char* kEncryptedDiscArchiveName = "Installer Codrel 1.VNQE";
constexpr const char* kDiscMarkerName = "disc.id";
constexpr const char* kInstallBaseSegment = "/Apps/Wyndmoor";
constexpr const char* kInstallBaseMarker = ".agent.db";
constexpr const char* kSuperstrapperUid = "super.strapper";
constexpr int kBootstrapperBuild = 2810;
constexpr const char* kBootstrapperVersion = "1.0.0.2810";
// The patch service: "http://<region>.<host>:<port>".
constexpr const char* kPatchServiceHost = "patch.wyndmoor.net";
constexpr int kPatchServicePort = 1119;

enum DiscKind : int
{
    DISC_NONE = 0,
    DISC_PLAIN = 1,     // "Installer Codrel 1.VNQ"
    DISC_ENCRYPTED = 2, // "Installer Codrel 1.VNQE"
};

struct PermissionCheckPath
{
    std::string path;
    int depth; // -1: the whole tree
};

// A region the patch host name and analytics can carry: a run of two to
// kMaxRegionLength ASCII letters ("EU", "SEA", "ASIA"). Anything else counts as no
// region at all.
constexpr std::size_t kMaxRegionLength = 16;
[[nodiscard]] bool IsUsableRegion(const std::string& region);

class Locator
{
public:
    // From the run's command line and the running program's bundle.
    Locator();
    // From given options and a given bundle path (tests, relaunch checks).
    Locator(const InstallerCommandLine::Values& options, const std::string& bundlePath);
    // Closes the setup archives it opened: the disc's chain in reverse order of opening.
    ~Locator();
    Locator(const Locator&) = delete;
    Locator& operator=(const Locator&) = delete;

    // Paths and names.
    [[nodiscard]] std::string GetSetupProductPath();
    [[nodiscard]] std::string GetSetupAppPath();
    [[nodiscard]] std::string GetSetupArchivePath();
    [[nodiscard]] std::string GetAgentArchivePath();
    [[nodiscard]] std::string GetLauncherDbPath() const;
    [[nodiscard]] std::vector<PermissionCheckPath> GetPermissionCheckPaths() const;
    // The fourth number of the installed setup app's bundle version, 0 when unreadable.
    [[nodiscard]] int GetSetupAppBuild();
    // -1 without an Agent app; else the highest version of the kinds (VersionedFolderScan),
    // 0 when there is none.
    [[nodiscard]] int GetInstalledAgentVersion(int kind) const;
    [[nodiscard]] static int GetBuildNumber() { return kBootstrapperBuild; }
    [[nodiscard]] static std::string GetVersionString() { return kBootstrapperVersion; }

    [[nodiscard]] const std::string& GetBundlePath() const { return m_bundlePath; }
    [[nodiscard]] const std::string& GetOwnFolder() const { return m_ownFolder; }
    [[nodiscard]] const std::string& GetOwnName() const { return m_ownName; }
    // The process folder when a process path was given, else the own folder.
    [[nodiscard]] const std::string& GetBaseFolder() const;
    [[nodiscard]] const std::string& GetInstallBase() const { return m_installBase; }
    [[nodiscard]] bool IsLocalInstallBase() const { return m_localInstallBase; }
    [[nodiscard]] const std::string& GetAgentFolder() const { return m_agentFolder; }
    [[nodiscard]] const std::string& GetSetupFolder() const { return m_setupFolder; }
    [[nodiscard]] const std::string& GetAgentAppPath() const { return m_agentAppPath; }
    [[nodiscard]] const std::string& GetProcessPath() const { return m_processPath; }
    [[nodiscard]] const std::string& GetProcessName() const { return m_processName; }
    [[nodiscard]] const std::string& GetProcessFolder() const { return m_processFolder; }
    [[nodiscard]] bool IsProcessPathGiven() const { return m_processPathGiven; }

    // Identity, locale and region.
    [[nodiscard]] std::string GetUid();
    [[nodiscard]] std::string GetClientProductCode() const;
    [[nodiscard]] std::string GetLocale();
    void SetLocale(const std::string& locale);
    [[nodiscard]] std::string GetDetectedLocale();
    [[nodiscard]] std::string GetInitialRegion();
    // The region; when none is known yet, the geo-IP lookup's (an unusable answer of it
    // reads as the lookup's fall-back, "US").
    [[nodiscard]] std::string GetRegion();
    // The patch service's base (the patchurl option, else built from the region), "/"
    // and path.
    [[nodiscard]] std::string GetPatchUrl(const std::string& path);

    [[nodiscard]] std::string GetEmbeddedData();
    void SetEmbeddedData(const std::string& data);

    // Disc install.
    void LoadDiscInstallInfo();
    [[nodiscard]] int GetDiscKind();
    [[nodiscard]] bool IsWebInstall();
    [[nodiscard]] bool HasDiscId();
    [[nodiscard]] std::string GetCodrelArchivePath();
    [[nodiscard]] std::string DetectCodrelArchive();
    // folder joined with the encrypted disc archive name when that is a file (kind 2),
    // else with the plain name (kind 1); else false, kind 0 and path empty.
    [[nodiscard]] static bool FindCodrelArchive(std::string& path, const std::string& folder, int& kind);
    [[nodiscard]] std::string GetMediaFolder();
    // The value of "expansion" or "majorinstallver" in the media folder's Setup.db.
    [[nodiscard]] std::string GetMajorInstallVersion();

    // The setup archive: beside (or inside) the program that started this one, inside
    // the disc installer archive beside it, or beside (or inside) this program's bundle;
    // 0 when none opens. The handle stays the Locator's: callers never close it.
    [[nodiscard]] ArchiveHandle OpenSetupArchive();
    // The path the setup archive was opened at; empty when none is open or it was found
    // inside a disc installer archive (a disc archive's path never makes the install a
    // disk install).
    [[nodiscard]] std::string GetOpenedSetupArchivePath();
    // The setup archive opens and holds entries under its folder "Wyndmoor".
    [[nodiscard]] bool HasSetupArchive();

    // A 4-byte file's content; empty for anything else.
    [[nodiscard]] static std::string ReadLocaleFromDb(const std::string& path);

private:
    void Construct(const std::string& bundlePath);
    [[nodiscard]] bool FindInstallBase(std::string& out) const;
    [[nodiscard]] std::string DetectLocale();
    [[nodiscard]] std::string ComputeInitialRegion() const;
    [[nodiscard]] ArchiveHandle OpenSetupArchiveFile(const std::string& path);
    [[nodiscard]] bool OpenArchiveAt(ArchiveHandle& out, const std::string& path, std::string& openedPath);
    [[nodiscard]] std::string UidLocked();

    InstallerCommandLine::Values m_options;
    mutable std::recursive_mutex m_mutex;

    std::string m_bundlePath;
    std::string m_ownFolder;
    std::string m_ownName;
    ArchiveHandle m_setupArchive = 0;
    std::string m_setupArchivePath;
    DiscSetupArchive m_discSetupArchive;
    std::string m_installBase;
    std::string m_agentFolder;
    std::string m_agentArchivePath;
    std::string m_setupFolder;
    std::string m_setupProductPath;
    std::string m_setupAppPath;
    std::string m_setupArchiveFile;
    int m_setupAppBuild = -1;
    std::string m_locale;
    std::string m_detectedLocale;
    std::string m_region;
    std::string m_initialRegion;
    std::string m_uid;
    bool m_uidCached = false;
    std::string m_majorInstallVersion;
    std::string m_codrelArchive;
    bool m_webInstall = true;
    std::string m_codrelPath;
    int m_discKind = DISC_NONE;
    bool m_discInfoLoaded = false;
    std::string m_mediaFolder;
    bool m_discIdFound = false;
    std::string m_processPath;
    std::string m_processName;
    std::string m_processFolder;
    // The patchurl option stays apart from the base built from the region, so a new
    // locale (which rebuilds the latter) never loses the option.
    std::string m_patchUrlOption;
    std::string m_patchUrlBase;
    std::string m_agentAppPath;
    bool m_processPathGiven = false;
    bool m_localInstallBase = true;
    std::string m_embeddedData;
};
} // namespace Bootstrapper
