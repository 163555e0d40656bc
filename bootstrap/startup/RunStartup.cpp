// The start-up of a run, on the "Bootstrapper" thread before the main loop: the install
// base, the run's log file, the banner, the superstrapper check, the embedded analytics
// data and the session hash, the analytics session, and the errors the command line
// forces.

#include "bootstrap/statemachine/Bootstrap.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/permissions/ElevatedBase.h"
#include "bootstrap/permissions/ElevatedFolders.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"

#include "core/base/ErrorChain.h"
#include "core/file/AppPaths.h"
#include "core/file/FileApi.h"
#include "core/log/LogCleanup.h"
#include "core/log/LogFileSink.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/text/Base64.h"
#include "diagnostics/report/CrashReporter.h"
#include "platform/Bundle.h"
#include "platform/Elevation.h"
#include "platform/JsonReader.h"
#include "platform/RightsDrop.h"
#include "platform/SpecialFolders.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Bootstrapper
{
namespace
{
#define MAINLOG(level) WYND_LOG(wynd::log::MainSource(), (level))

constexpr std::size_t kBundlePathLimit = 1023;
constexpr std::size_t kBundlePathReadBytes = 3073;
// Under the user's data folder: where the log goes when the install base cannot take it.
constexpr const char* kUserLogFolder = "Halvorne/Wyndmoor/Logs";

// Session metadata never reaches a log in clear.
std::string Redacted(const std::string& secret)
{
    return secret.empty() ? std::string() : std::string("<redacted>");
}

std::string Base64Text(const std::string& text)
{
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    {
        return {};
    }
    int capacity = static_cast<int>((text.size() + 2) / 3 * 4);
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!Halvorne::Base64::Encode(reinterpret_cast<Halvorne::u8*>(out.data()), &capacity,
                                  reinterpret_cast<const Halvorne::u8*>(text.data()),
                                  static_cast<Halvorne::u32>(text.size())))
    {
        return {};
    }
    out.resize(static_cast<std::size_t>(capacity));
    return out;
}

// The leading signed decimal number of the whole text; false when it is no number or
// does not fit.
bool ParseInt64(const std::string& text, std::int64_t& out)
{
    if (text.empty())
    {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
    {
        return false;
    }
    out = value;
    return true;
}

// The program's own bundle path, read afresh into a buffer that holds much more than a
// path may be: the Locator keeps only a path that fits its own buffers (an empty one
// otherwise), so its answer cannot tell a path that is too long.
bool BundlePathTooLong()
{
    char buffer[kBundlePathReadBytes] = {};
    if (Halvorne::Process::GetBundlePath(buffer, sizeof buffer))
    {
        return std::strlen(buffer) > kBundlePathLimit;
    }
    std::string path; // longer still than the buffer, or no bundle at all
    return Halvorne::Platform::GetRunningBundlePath(&path) && path.size() > kBundlePathLimit;
}

int DebugCrashThreadMain(void* argument)
{
    const auto seconds = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
    Halvorne::Thread::Sleep(seconds * 1000u);
    __builtin_trap();
}
} // namespace

EmbeddedData Bootstrap::ReadEmbeddedData(const std::string& text, std::int64_t nowMicroseconds)
{
    EmbeddedData data;
    if (text.empty())
    {
        return data;
    }
    json::Object object;
    try
    {
        object = json::ReadObject(text);
    }
    catch (const std::exception&)
    {
        return data; // not JSON: no expiry, no text, no members
    }
    data.parsed = true;
    for (const json::Member& member : object)
    {
        if (const json::String* value = member.element.GetIfString())
        {
            data.strings.emplace(member.name, *value);
        }
    }
    const auto expiry = data.strings.find("expires_at");
    std::int64_t expiresAt = 0;
    if (expiry != data.strings.end() && ParseInt64(expiry->second, expiresAt))
    {
        data.expired = nowMicroseconds >= expiresAt;
    }
    if (!data.expired)
    {
        data.text = text;
    }
    return data;
}

std::string Bootstrap::GetEmbeddedValue(const EmbeddedData& data, const std::string& key)
{
    if (data.expired)
    {
        return {};
    }
    const auto found = data.strings.find(key);
    return found == data.strings.end() ? std::string() : found->second;
}

void Bootstrap::InitSessionHash(const std::string& embeddedSession, bool& generated)
{
    generated = false;
    if (m_setup)
    {
        m_sessionHash = embeddedSession;
    }
    if (!m_sessionHash.empty())
    {
        MAINLOG(wynd::log::LEVEL_INFO) << "Session hash extracted from process. hash=" << m_sessionHash;
        return;
    }
    char buffer[32] = {};
    Platform::MakeSessionHash(buffer, sizeof buffer);
    m_sessionHash = buffer;
    generated = true;
    MAINLOG(wynd::log::LEVEL_INFO) << "Session hash generated. hash=" << m_sessionHash;
}

void Bootstrap::StartDebugCrashThread(int delaySeconds)
{
    Halvorne::Thread::ThreadRecord* record = nullptr;
    if (Halvorne::Thread::Create(&DebugCrashThreadMain,
                                 reinterpret_cast<void*>(static_cast<std::uintptr_t>(delaySeconds)), &record,
                                 "Debug Crash Thread", 0, 0))
    {
        Halvorne::Thread::Release(record); // the thread ends the process; its record is not kept
    }
}

bool Bootstrap::CreateFolder(const std::string& path, bool failOnLowDisk)
{
    // Folders get the ordinary mode: nothing here needs to be writable by every user.
    if (Halvorne::File::CreateDirectory(path.c_str(), true, false) || Halvorne::File::IsDirectory(path.c_str()))
    {
        return true;
    }
    if (!failOnLowDisk)
    {
        return true;
    }
    if (Halvorne::Debug::GetLastError() == 11)
    {
        throw BootstrapperException(12);
    }
    return false;
}

bool Bootstrap::EnsureInstallBase()
{
    const std::string& base = m_locator->GetInstallBase();
    const int kind = Halvorne::File::GetPathKind(base.c_str());
    if (kind == 1)
    {
        throw BootstrapperException(14, {{"filename", base}});
    }
    if (kind == 0 && !CreateFolder(base, true))
    {
        if (MayAskForElevation())
        {
            Analytics().ReportErrorString(2, "Failed to create Wyndmoor directory", "");
            TriggerRestart(RESTART_ELEVATE);
        }
        else
        {
            throw BootstrapperException(15, {{"directory", base}});
        }
    }
    return Halvorne::File::IsDirectory(base.c_str());
}

std::string Bootstrap::GetLogFolder()
{
    if (m_logFolder.empty())
    {
        // Only an absolute folder: a relative one would land wherever the run was started.
        const std::string product = m_locator->GetSetupProductPath();
        if (!product.empty() && product[0] == '/' && product.size() + 5 < 1025)
        {
            m_logFolder = product + "/Logs";
        }
    }
    return m_logFolder;
}

bool Bootstrap::IsWritableFolder(const std::string& folder)
{
    return Halvorne::File::IsDirectory(folder.c_str()) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string Bootstrap::GetUserLogFolder()
{
    std::string data;
    if (!Halvorne::Platform::GetDataHome(&data))
    {
        return {};
    }
    const std::string folder = data + "/" + kUserLogFolder;
    return folder.size() < 1025 ? folder : std::string();
}

void Bootstrap::CleanupLogFolder(const std::string& folder)
{
    wynd::log::CleanupLogFolder(folder, {"wyndmoor-setup", "wyndmoor-launcher"});
}

void Bootstrap::SetupLogging()
{
    std::string folder = GetLogFolder();
    if (!folder.empty())
    {
        if (CheckPermissions(folder, 0))
        {
            TriggerRestart(RESTART_ELEVATE);
        }
        const int kind = Halvorne::File::GetPathKind(folder.c_str());
        if (kind == 0)
        {
            (void)CreateFolder(folder, false);
        }
        else if (kind == 1 && Halvorne::File::Delete(folder.c_str()))
        {
            (void)CreateFolder(folder, false);
        }
    }
    if (!folder.empty() && IsWritableFolder(folder))
    {
        // Once more now that the folders exist: one swapped for a link meanwhile is not used.
        RequireElevatedFolder(m_locator->GetInstallBase(), folder);
    }
    else if (Halvorne::Platform::IsElevatedRun())
    {
        // Root writes nothing outside its base: the log waits (its lines kept) until the
        // run is the invoking user, who opens it where that user may write.
        m_pendingLogSetup = true;
        return;
    }
    else
    {
        // An install base that cannot take the log (read-only, or not a folder at all)
        // still leaves a log of why the run failed, in the user's own folder.
        const std::string fallback = GetUserLogFolder();
        if (fallback.empty() || !(Halvorne::File::CreateDirectory(fallback.c_str(), true, false) ||
                                  Halvorne::File::IsDirectory(fallback.c_str())))
        {
            return;
        }
        folder = fallback;
    }
    wynd::log::AddFileSink(folder, m_setup ? "wyndmoor-setup.log" : "wyndmoor-launcher.log");
    if (Halvorne::Platform::IsElevatedRun())
    {
        // Removing files in the invoking user's folder is that user's work, not root's.
        m_pendingLogCleanup = folder;
    }
    else
    {
        CleanupLogFolder(folder);
    }
    if (folder != GetLogFolder())
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "The log folder "
                                          << (GetLogFolder().empty() ? "(none)" : GetLogFolder())
                                          << " cannot be written. Logging to: " << folder;
    }
}

void Bootstrap::RequireKnownInvokingUser() const
{
    std::string problem;
    if (!Halvorne::Platform::GetInvokingUserProblem(&problem))
    {
        // The relaunch through pkexec always says who asked for it.
        if (!m_options.elevated || !Platform::IsAdmin() || Halvorne::Platform::IsElevatedRun())
        {
            return;
        }
        problem = "it runs as the elevated relaunch, yet neither PKEXEC_UID nor SUDO_UID names the user who asked "
                  "for it";
    }
    MAINLOG(wynd::log::LEVEL_ERROR) << "An elevated run cannot tell which user it works for: " << problem
                                    << ". Stopping before anything is done as administrator.";
    throw BootstrapperException(kUnknownInvokingUserCode);
}

void Bootstrap::PinElevatedBaseOrGiveUp()
{
    if (!Halvorne::Platform::IsElevatedRun())
    {
        return;
    }
    std::string reason;
    const RunPlaces places{m_locator->GetInstallBase(), m_locator->GetAgentFolder(), m_locator->GetSetupFolder()};
    if (PinElevatedBase(places, reason) == ELEVATEDBASE_PINNED)
    {
        return;
    }
    // Not the place root may work in: what the run does there is the invoking user's
    // to do, with that user's rights alone.
    MAINLOG(wynd::log::LEVEL_WARNING) << "An elevated run works as administrator only in its own install base "
                                      << GetElevatedBasePath() << ", and " << reason
                                      << ". Giving up administrator rights before anything is made there.";
    GiveUpElevatedRights();
}

void Bootstrap::RunStartup()
{
    // Before anything else: a run that cannot tell whom it works for does nothing as root.
    RequireKnownInvokingUser();
    MAINLOG(wynd::log::LEVEL_DEBUG) << "Bootstrapper thread started";
    if (m_options.crashdelay > 0)
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "A crash delay ws set via command line argument.";
        StartDebugCrashThread(m_options.crashdelay);
    }
    if (BundlePathTooLong() || m_locator->GetBundlePath().size() > kBundlePathLimit)
    {
        throw BootstrapperException(90);
    }
    // Before anything is made: as root only in the base the run pinned itself, and there
    // it follows no link and writes into no other user's folder.
    PinElevatedBaseOrGiveUp();
    const std::string& base = m_locator->GetInstallBase();
    RequireElevatedFolder(base, base);
    RequireElevatedFolder(base, m_locator->GetAgentFolder());
    RequireElevatedFolder(base, GetLogFolder());
    try
    {
        (void)EnsureInstallBase();
    }
    catch (const BootstrapperException&)
    {
        // The failure is told in a log too: in the user's own folder when the base has none.
        SetupLogging();
        throw;
    }
    SetupLogging();

    MAINLOG(wynd::log::LEVEL_INFO) << "Wyndmoor " << (m_setup ? "Setup" : "Launcher") << " "
                                   << Locator::GetVersionString() << " started. ";
    MAINLOG(wynd::log::LEVEL_INFO) << "Running from: " << m_locator->GetBundlePath();
    MAINLOG(wynd::log::LEVEL_INFO) << "Configuration: locale=" << m_locator->GetLocale()
                                   << " uid=" << m_locator->GetUid()
                                   << " productCode=" << Settings::Instance()->GetSetupProductCode();

    const std::string reporter = Halvorne::Crash::CrashReporter::Instance()->GetReporterPath();
    if (!reporter.empty())
    {
        MAINLOG(wynd::log::LEVEL_INFO) << "Crash reporter found at: " << reporter;
    }
    else
    {
        MAINLOG(wynd::log::LEVEL_ERROR) << "Couldn't find error reporter.";
    }

    if (GetSettingsData().gameMapUsed && (m_options.game.empty() || m_options.gamepath.empty()))
    {
        MAINLOG(wynd::log::LEVEL_ERROR) << "Superstrapper launched without the proper arguments!";
        NativeException error(16);
        error.SetShowAsDialog(true);
        throw error;
    }
    if (Platform::IsAdmin())
    {
        MAINLOG(wynd::log::LEVEL_INFO) << "Running as admin";
    }

    // Analytics are not root's work: an elevated run starts them, and the session with
    // them, once it is the invoking user (GiveUpElevatedRights).
    if (Halvorne::Platform::IsElevatedRun())
    {
        m_pendingSessionStart = true;
    }
    else
    {
        StartRunSession();
    }

    if (m_options.error > 0)
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "An error code is set via command line argument. Raising that error now";
        throw BootstrapperException(m_options.error);
    }
    if (m_options.agenterror > 0)
    {
        MAINLOG(wynd::log::LEVEL_WARNING)
            << "An agent error code is set via command line argument. Raising that error now";
        throw AgentException(m_options.agenterror);
    }
}

void Bootstrap::StartRunSession()
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const EmbeddedData record = ReadEmbeddedData(Platform::GetEmbeddedData(), now);
    if (!m_options.metadata.empty())
    {
        m_embeddedData = m_options.metadata;
        MAINLOG(wynd::log::LEVEL_INFO) << "Embedded data found on command line: " << Redacted(m_embeddedData);
    }
    else
    {
        m_embeddedData = record.text.empty() ? std::string() : Base64Text(record.text);
        MAINLOG(wynd::log::LEVEL_INFO) << "Embedded data found in binary: " << Redacted(m_embeddedData);
    }
    m_locator->SetEmbeddedData(m_embeddedData);

    bool generated = false;
    if (!m_options.session.empty())
    {
        m_sessionHash = m_options.session;
        MAINLOG(wynd::log::LEVEL_INFO) << "Session hash found: " << m_sessionHash;
    }
    else
    {
        InitSessionHash(GetEmbeddedValue(record, "session"), generated);
    }
    Analytics().SetClientId(GetEmbeddedValue(record, "client_id"));
    Analytics().StartSession(generated, m_locator->GetLocale(), m_locator->GetRegion(), m_sessionHash,
                             m_locator->IsLocalInstallBase(), false, Settings::Instance()->GetSetupProductCode());
}
} // namespace Bootstrapper
