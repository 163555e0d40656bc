/*
 * Drives the Agent through its start, update, client check, install, repair and launch, and turns
 * its asynchronous reports into blocking calls. A call such as UpdateClient resets a wait record,
 * sends a request and then waits in short steps until the record shows an end, an error, a quit or
 * a time limit. The On... listener methods fill the records: m_agentWait for the Agent's own
 * update, m_clientWait for the client. StartAgent has to come first, because the other calls find
 * no manager before it. InstallClient also creates the install context that the folder, shortcut
 * and finish calls act on.
 */
#include "bootstrap/agentmanager/AgentManager.h"

#include "bootstrap/agentmanager/ArgumentListLog.h"
#include "bootstrap/catalogues/ErrorCodeText.h"
#include "bootstrap/commandline/AppCommandLine.h"
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/installcontext/AgentManagerLog.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/settings/Settings.h"

#include "agent/connection/AgentServer.h"
#include "agent/manager/AgentManagerImpl.h"
#include "agent/operations/Operation.h"
#include "platform/Bundle.h"
#include "core/log/LogMessage.h"
#include "core/text/String.h"
#include "core/time/AwakeStopwatch.h"
#include "core/time/Time.h"

#include <cstdio>
#include <iomanip>
#include <list>
#include <sstream>

namespace Bootstrapper
{
namespace
{
#define BSLOG(level) WYND_LOG(AgentManagerLog(), (level))

// The impediment memory: the last impediment code (0 for none) and when it began. Used
// on the "Bootstrapper" thread only.
std::atomic<int> g_impedimentCode{0};
// Held in nanoseconds, since HandleImpediment divides the difference by 1000000000 to get seconds.
std::atomic<Halvorne::u64> g_impedimentStart{0};

// Letter case is ignored, so a report for "ABC" reaches a client whose uid is "abc". The listener
// methods sort their reports with this comparison.
bool SameUid(const std::string& a, const std::string& b)
{
    return Halvorne::String::EqualNoCase(a.c_str(), b.c_str());
}

// Returns the text as a JSON string with its quotes, so a"b becomes "a\"b". The bytes are read as
// unsigned char: as signed values, the bytes of a UTF-8 sequence would be negative, pass the test
// for control characters and be escaped wrongly. As it is, they go out unchanged.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Takes its argument by value because TrimArgumentValue edits in place. The caller's string stays
// as it was, and a temporary can be passed.
std::string Trimmed(std::string text)
{
    TrimArgumentValue(text);
    return text;
}

// Accepts both kinds of separator: C:\Games\a.exe gives C:\Games. A bare file name gives an empty
// string, and so does a file directly under the root, such as /a.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Gives an empty string when the path cannot be read; StartAgent then passes that on as the base
// path.
std::string OwnExecutablePath()
{
    std::string path;
    if (Halvorne::Platform::ReadSelfExecutable(&path))
    {
        return path;
    }
    return {};
}

// Awake time that counts only for the looks that say so: the bound of a wait that
// leaves out the time a request is in flight (the exchange's own bound holds then).
class WaitOutsideExchanges
{
public:
    // Adds the time since the last look when counts; the time counted so far.
    unsigned Look(bool counts)
    {
        // The step restarts even when it is not counted, so time left out is dropped and not added
        // to a later look. Looks at 100 ms (counted), 250 ms (not counted) and 300 ms (counted)
        // give 100 + 50 = 150 ms.
        const unsigned step = m_step.ElapsedMs();
        m_step.Restart();
        m_countedMs += counts ? step : 0;
        return m_countedMs;
    }
    // Reads the total without ending the current step, so the time since the last Look is not in
    // it yet.
    [[nodiscard]] unsigned CountedMs() const { return m_countedMs; }

private:
    Halvorne::Time::AwakeStopwatch m_step;
    unsigned m_countedMs = 0;
};
} // namespace

// Both ends belong to the range: 800 and 810 are impediments, 799 and 811 are errors that end a
// wait.
bool IsImpediment(int code)
{
    return code >= 800 && code <= 810;
}

// Zero means no error. An impediment code throws here like any other, so a wait that should
// outlast impediments has to go through HandleImpediment instead.
void ThrowIfFailed(const AgentWaitState& state)
{
    if (state.errorCode != 0)
    {
        BSLOG(wynd::log::LEVEL_ERROR) << "Fatal error occurred while updating: " << state.errorCode;
        throw AgentException(state.errorCode, state.errorDetails);
    }
}

// Lets a wait go on through an impediment but throws for other errors. A code is logged when it
// first appears, not at every signal. A change from 801 to 805 logs again and restarts the clock,
// so the time reported at the end covers the last code alone.
void HandleImpediment(const AgentWaitState& state)
{
    if (!IsImpediment(state.errorCode))
    {
        ThrowIfFailed(state);
        // The exchange reads and clears the code in one step, so the end of an impediment is
        // logged once and later calls without an error stay quiet.
        if (g_impedimentCode.exchange(0) != 0)
        {
            const double seconds =
                static_cast<double>(Halvorne::Time::Now() - g_impedimentStart.load()) / 1000000000.0;
            std::ostringstream text;
            // Without std::fixed the precision counts significant digits: 0.456 is written as 0.46
            // and 12.34 as 12.
            text << std::setprecision(2) << static_cast<float>(seconds);
            BSLOG(wynd::log::LEVEL_WARNING) << "Agent update impedimente resolved in " << text.str() << " seconds";
        }
        return;
    }
    if (state.errorCode != g_impedimentCode.load())
    {
        BSLOG(wynd::log::LEVEL_WARNING) << "Impediment received, but not handled: "
                                        << GetAgentErrorCodeText(state.errorCode);
        g_impedimentCode.store(state.errorCode);
        g_impedimentStart.store(Halvorne::Time::Now());
    }
}

// Forgets an impediment that was never seen to end. Otherwise the next wait would log it as
// resolved, with a time reaching back to the earlier wait, or would stay silent when the same code
// came again.
void ResetImpedimentMemory()
{
    g_impedimentCode.store(0);
    g_impedimentStart.store(0);
}

// Members are initialised in the order in which the class declares them, not the order written
// here. The uid has to be read from the argument before the argument is moved, so m_clientUid must
// stay declared ahead of m_locator.
AgentManager::AgentManager(std::shared_ptr<Locator> locator)
    : m_clientUid(locator ? locator->GetUid() : std::string()), m_locator(std::move(locator))
{
}

AgentManager::~AgentManager()
{
    if (m_agentManager)
    {
        // Stop first: once the handler thread is joined no listener or context call can
        // reach this object any more.
        m_agentManager->Stop();
        m_agentManager->RemoveListener(this);
        if (m_installContext)
        {
            m_agentManager->RemoveInstallContext(m_installContext.get());
        }
    }
    // The shared pointer is cleared before the context it points to is destroyed. The context in
    // turn goes before the manager, because it was built with a raw pointer to that manager.
    m_contextPointer.store(nullptr);
    m_installContext.reset();
    m_agentManager.reset();
}

bool AgentManager::IsClientUid(const std::string& uid) const
{
    return SameUid(uid, m_clientUid);
}

// An atomic copy of the raw pointer held by m_installContext, so other threads can ask for the
// context without touching the unique_ptr. It is null until InstallClient has run.
SimpleInstallContext* AgentManager::Context() const
{
    return m_contextPointer.load();
}

bool AgentManager::HasInstallContext() const
{
    return Context() != nullptr;
}

// Creates the manager on the first call and merely starts it again on later ones. The transport
// mode and session of a later call therefore have no effect, and neither do wait limits changed in
// the settings since. The mutex keeps two callers from creating two managers.
void AgentManager::StartAgent(int transportMode, const std::string& session)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    BSLOG(wynd::log::LEVEL_DEBUG) << "Starting agent";
    if (!m_agentManager)
    {
        m_limits = GetSettingsData().agentWaits;
        const std::string& processPath = InstallerCommandLine::GetValues().processpath;
        // A process path given on the command line wins; this program's own executable is used if
        // there is none.
        const std::string basePath = !processPath.empty() ? processPath : OwnExecutablePath();
        auto server = Agent::MakeRef<Agent::AgentServer>(basePath, m_locator->GetLocale(), "default", transportMode,
                                                         session);
        // The quit ends a start of the Agent under way, on whichever thread it runs.
        server->StatusCheck().quit = &Gui().Flags().quit;
        // The quit flag and the start limit are set before the manager exists, so they already
        // hold for the first Start below.
        server->StatusCheck().startLimitMs = m_limits.startMs;
        auto client = std::make_unique<Agent::AgentManagerImpl>(server);
        client->SetRequestTimeLimit(m_limits.requestMs);
        m_server = server;
        m_agentManager = std::move(client);
        m_agentManager->AddListener(this);
    }
    m_agentManager->Start();
    m_agentWait.Reset();
    // Both texts are fetched before m_agentTextMutex is taken, so that lock covers two assignments
    // and no call to the manager.
    const std::string agentSession = m_agentManager->GetAgentSession();
    const std::string agentUser = m_agentManager->GetAgentUserId();
    std::lock_guard<std::mutex> texts(m_agentTextMutex);
    m_agentSession = agentSession;
    m_agentUserId = agentUser;
}

void AgentManager::ResetAgentWait()
{
    m_agentWait.Reset();
}

// Returns a copy made under the text lock and not under m_mutex, which StartAgent holds for the
// whole start. A reader is thus not held up while the Agent starts.
std::string AgentManager::GetAgentUserId() const
{
    std::lock_guard<std::mutex> texts(m_agentTextMutex);
    return m_agentUserId;
}

std::string AgentManager::GetAgentSession() const
{
    std::lock_guard<std::mutex> texts(m_agentTextMutex);
    return m_agentSession;
}

// The common wait of the update, install and repair calls. It returns true when the operation
// completed and false when quit ended the wait; an error or a stall leaves as an exception. The
// check, if given, runs once per step and may end the wait by throwing.
bool AgentManager::TrackProgress(GuiInterface& gui, int zone, AgentOperationWait& wait,
                                 const std::atomic<double>& progress, const std::function<void()>& check)
{
    BSLOG(wynd::log::LEVEL_DEBUG) << "Tracking agent progress for zone: " << ProgressZoneName(zone);
    const GuiFlags& flags = gui.Flags();
    bool reported = false;
    // Since the Agent last reported the stream's progress going further: an answer alone
    // is not progress (an Agent started again answers at once, and starts over). Awake
    // time: a stop of this program is not the Agent's.
    Halvorne::Time::AwakeStopwatch sinceNews;
    // The count at entry is the baseline, so progress noted before this call does not restart the
    // stall clock.
    int news = wait.Get().progressNews;
    while (!flags.quit.load() && !wait.Get().completed)
    {
        if (wait.Wait(kAgentWaitStepMs))
        {
            const AgentWaitState state = wait.Get();
            // An impediment does not throw, but it does not restart the stall clock either. One
            // that lasts for stallMs without new progress still ends the wait with kWaitTimedOut.
            HandleImpediment(state);
            reported = true;
            if (state.progressNews != news)
            {
                news = state.progressNews;
                sinceNews.Restart();
            }
        }
        // Every step, not only when the value changes: entering the install screen resets
        // the GUI's progress, and an Agent that keeps reporting one value changes nothing.
        if (reported)
        {
            // Nothing is shown before the first signal, so a value left from before the Agent
            // reported does not reach the GUI.
            gui.SetProgressZone(zone, static_cast<float>(progress.load()));
        }
        if (check)
        {
            check();
        }
        // Completion and quit are read again because either may have arrived during this step.
        // Without that, an operation that ended just at the limit would be reported as timed out.
        if (sinceNews.ElapsedMs() >= m_limits.stallMs && !wait.Get().completed &&
            !flags.quit.load())
        {
            BSLOG(wynd::log::LEVEL_ERROR) << "The Agent reported nothing new for " << m_limits.stallMs / 1000
                                          << " s in zone " << ProgressZoneName(zone) << ": error " << kWaitTimedOut;
            throw AgentException(kWaitTimedOut);
        }
    }
    return wait.Get().completed;
}

void AgentManager::UpdateAgent(GuiInterface& gui)
{
    // An Agent that could not be started just now (or answered its status unusably) is
    // not started again for its update: that would only fail the same way once more.
    const AgentWaitState start = m_agentWait.Get();
    // The start error is read from the copy taken above, because the record is reset further down.
    // Other start errors do not stop the update from being tried.
    if (m_server && m_server->LastConnectFailed() &&
        (start.errorCode == Agent::AGENT_ERROR_START_MISSING || start.errorCode == Agent::AGENT_ERROR_START_PRESENT ||
         start.errorCode == Agent::AGENT_ERROR_NO_REPLY))
    {
        ThrowIfFailed(start);
    }
    m_agentProgress.store(0);
    m_agentWait.Reset();
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    // The record and the progress value are reset before the request goes out. Done afterwards, a
    // reset could wipe a quick completion and leave the wait below without an end to see.
    m_agentManager->UpdateAgent();
    TrackProgress(gui, ZONE_UPDATEAGENT, m_agentWait, m_agentProgress);
    // Reached after a quit as well, since the result of TrackProgress is not looked at. An error
    // or a stall throws before this line.
    m_agentManager->SetBetaOptIn(true);
}

// Waits until the Agent has sent the client's data and no registration is still open, then reads
// the installed state from that data. After a quit the answer is whatever the resource holds at
// that moment.
bool AgentManager::IsClientInstalled(GuiInterface& gui)
{
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    Agent::Scoped<Agent::GameResource> resource = m_agentManager->GetOrCreateGameResource(m_clientUid);
    const GuiFlags& flags = gui.Flags();
    // Only what the Agent says from now on about the client's own data counts: errors
    // about other games, or about the game list, do not keep the client's data away.
    const int dataErrorsBefore = resource->GetDataErrors().count;
    // Time since entry, not turns of the loop: a signal ends a turn early. Awake time: a
    // stop of this program is not the Agent's.
    Halvorne::Time::AwakeStopwatch waited;
    while (!flags.quit.load())
    {
        // Looked up again on each turn, because a registration can appear or end during the wait.
        // No registration at all counts as none pending.
        const Agent::Scoped<Agent::Operation> registration = resource->FindOperation(Agent::AGENTOP_REGISTER);
        const bool registrationPending = registration && registration->GetState() != Agent::OPSTATE_DONE;
        if (resource->HasServerData() && !registrationPending)
        {
            break;
        }
        if (m_clientWait.Wait(kAgentWaitStepMs))
        {
            // The record is not reset on entry. An error left there by RegisterClient or
            // RequestInstructions, which do not throw for it themselves, is thrown here at the
            // next signal.
            ThrowIfFailed(m_clientWait.Get());
            const Agent::GameResource::DataErrors errors = resource->GetDataErrors();
            if (errors.count != dataErrorsBefore && !resource->HasServerData())
            {
                // The request for the client's data was answered with an error: the data
                // will not come.
                BSLOG(wynd::log::LEVEL_ERROR) << "The Agent refused the client's data: error " << errors.code;
                throw AgentException(errors.code, ErrorDetails(errors.details.begin(), errors.details.end()));
            }
        }
        if (waited.ElapsedMs() >= m_limits.clientCheckMs)
        {
            BSLOG(wynd::log::LEVEL_ERROR) << "The Agent did not say within " << m_limits.clientCheckMs / 1000
                                          << " s whether the client is installed: error " << kWaitTimedOut;
            throw AgentException(kWaitTimedOut);
        }
    }
    return resource->IsInstalled();
}

// Compares the number after the last dot of the local version with the current version the Agent
// knows. If the Agent has no current version yet, a version check is run and awaited first. False
// also covers a game that is not installed, a check that took too long and a version that cannot
// be read.
bool AgentManager::IsClientUpToDate(GuiInterface& gui)
{
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    Agent::Scoped<Agent::GameResource> resource = m_agentManager->GetOrCreateGameResource(m_clientUid);
    Agent::ServerData data;
    bool hasData = false;
    // The fields are copied inside the callback so that they can be used after it returns. Without
    // server data hasData stays false, and the branch below takes over.
    resource->WithGameData([&](const Agent::GameData& game) {
        if (const Agent::Scoped<Agent::ServerData>& server = game.GetServerData())
        {
            hasData = server->hasData;
            data.installed = server->installed;
            data.updateMethod = server->updateMethod;
            data.localVersion = server->localVersion;
            data.currentVersion = server->currentVersion;
        }
    });
    // A current version of 0 counts as not known yet, even when the Agent has sent data.
    if (!hasData || data.currentVersion == 0)
    {
        // The version check declines to run for a game that is not installed or whose
        // update method is unknown: then there is nothing to wait for.
        if (!data.installed || data.updateMethod == Agent::UPDATE_METHOD_UNKNOWN)
        {
            BSLOG(wynd::log::LEVEL_DEBUG) << "Version check cannot run for " << m_clientUid << ": not up to date";
            return false;
        }
        Agent::Scoped<Agent::Operation> check = resource->GetOrCreateOperation(Agent::AGENTOP_VERSION);
        check->RunPolicyNow();
        const GuiFlags& flags = gui.Flags();
        // The wait's own bound leaves out the time a request is in flight: the exchange's
        // own bound holds then, so the check is not given up while its post may be answered.
        WaitOutsideExchanges waited;
        while (!flags.quit.load() && check->GetState() != Agent::OPSTATE_DONE)
        {
            // The limit is tested against time added at the end of earlier turns. A turn that ends
            // while an exchange is under way adds nothing, so a slow answer does not use up the
            // limit.
            if (waited.CountedMs() >= kVersionWaitLimitMs)
            {
                BSLOG(wynd::log::LEVEL_WARNING) << "Version check did not finish: not up to date";
                return false;
            }
            if (m_clientWait.Wait(kAgentWaitStepMs))
            {
                ThrowIfFailed(m_clientWait.Get());
            }
            (void)waited.Look(!m_agentManager->IsExchangeUnderWay());
        }
        // A check that ended with an error (its post unanswered, say) says nothing of the
        // version: the error, not "not up to date", which would send the update next.
        if (!flags.quit.load())
        {
            ThrowIfFailed(m_clientWait.Get());
        }
        // Read again because the finished check may have changed both versions; the first copy
        // dates from before it ran.
        resource->WithGameData([&](const Agent::GameData& game) {
            if (const Agent::Scoped<Agent::ServerData>& server = game.GetServerData())
            {
                data.localVersion = server->localVersion;
                data.currentVersion = server->currentVersion;
            }
        });
    }
    // With a local version of 1.14.2.4567 the part after the last dot gives build 4567. A version
    // without a dot cannot be compared and counts as not up to date.
    const std::size_t dot = data.localVersion.rfind('.');
    if (dot == std::string::npos)
    {
        return false;
    }
    long long build = 0;
    // Stops at the first character that is not a digit, so 45b gives 45. The bound on build is
    // tested before each multiplication, which keeps the value below 1000000000000 and far from
    // overflow however long the digits run.
    for (std::size_t i = dot + 1; i < data.localVersion.size() && data.localVersion[i] >= '0' &&
                                  data.localVersion[i] <= '9' && build < 100000000000LL;
         ++i)
    {
        build = build * 10 + (data.localVersion[i] - '0');
    }
    // A build of 0 means that no usable number was found. Ruling it out keeps it from matching a
    // current version that is still 0.
    return build != 0 && build == data.currentVersion;
}

// Looks things up without creating them, so asking has no effect on the Agent's list. An operation
// in a state other than done counts as running, even one that waits for a form.
bool AgentManager::IsClientOperationRunning(Agent::AgentOpType type) const
{
    if (!m_agentManager)
    {
        return false;
    }
    const Agent::Scoped<Agent::GameResource> resource = m_agentManager->FindGameResource(m_clientUid);
    if (!resource)
    {
        return false;
    }
    const Agent::Scoped<Agent::Operation> operation = resource->FindOperation(type);
    return operation && operation->GetState() != Agent::OPSTATE_DONE;
}

bool AgentManager::IsLaunchSessionRunning() const
{
    return IsClientOperationRunning(Agent::AGENTOP_EXECUTE);
}

bool AgentManager::IsInstallRunning() const
{
    return IsClientOperationRunning(Agent::AGENTOP_INSTALL);
}

// Run by TrackProgress on each step of UpdateClient. It finds an install that has stopped at its
// form at once, without waiting for the stall limit. With an install context present the form can
// be answered, so nothing is checked.
void AgentManager::ThrowIfFormUnanswerable() const
{
    if (HasInstallContext() || !m_agentManager)
    {
        return;
    }
    const Agent::Scoped<Agent::GameResource> resource = m_agentManager->FindGameResource(m_clientUid);
    const Agent::Scoped<Agent::Operation> install = resource ? resource->FindOperation(Agent::AGENTOP_INSTALL) : nullptr;
    if (install && install->GetState() == Agent::OPSTATE_FORM)
    {
        // Without an install context nothing in this run can answer it: the update would
        // wait for ever.
        BSLOG(wynd::log::LEVEL_ERROR) << "The Agent asks for an install form that nothing in this run answers: error "
                                      << Agent::AGENT_ERROR_NO_REPLY;
        throw AgentException(Agent::AGENT_ERROR_NO_REPLY);
    }
}

bool AgentManager::UpdateClient(GuiInterface& gui)
{
    m_clientWait.Reset();
    m_clientProgress.store(0);
    BSLOG(wynd::log::LEVEL_DEBUG) << "Performing client update";
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    m_agentManager->StartInstall(m_clientUid, true);
    // m_installKind is set by InstallClient: 1 after an install from a setup archive, 2 after one
    // from the web. An update that follows in the same run is shown in the matching zone; other
    // values give the plain update zone.
    const int zone = m_installKind == 1 ? ZONE_UPDATECLIENT_DISC
                     : m_installKind == 2 ? ZONE_UPDATECLIENT_WEB
                                          : ZONE_UPDATECLIENT;
    return TrackProgress(gui, zone, m_clientWait, m_clientProgress, [this] { ThrowIfFormUnanswerable(); });
}

// Repairs the client where UpdateClient updates it. OnRepairComplete sets the same completed mark,
// so the same wait serves both. The zone does not depend on m_installKind here.
bool AgentManager::UpdateClientAgain(GuiInterface& gui)
{
    m_clientWait.Reset();
    m_clientProgress.store(0);
    BSLOG(wynd::log::LEVEL_DEBUG) << "Performing client update";
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    m_agentManager->StartRepair(m_clientUid, true);
    return TrackProgress(gui, ZONE_UPDATECLIENT, m_clientWait, m_clientProgress);
}

// Registers the client and waits until OnOperationStatus sees the registration go idle. It does
// not throw for an error the Agent reports: the code stays in m_clientWait for a later call to
// find. Without a manager it returns at once.
void AgentManager::RegisterClient(GuiInterface& gui, const std::string& folder)
{
    m_clientWait.Reset();
    if (!m_agentManager)
    {
        return;
    }
    // The JSON is put together by hand, so each variable value goes through JsonString. A Windows
    // folder such as C:\Games has to be sent as C:\\Games to be valid.
    const std::string text = "{\"install_dir\":" + JsonString(folder) +
                             ",\"instuctions_patch_url\":" + JsonString(m_locator->GetPatchUrl(m_clientUid)) +
                             ",\"instruction_product\":\"KLVS\",\"primary_locale_hint\":" +
                             JsonString(m_locator->GetLocale()) + "}";
    m_agentManager->RegisterGameWithData(m_clientUid, text);
    const GuiFlags& flags = gui.Flags();
    unsigned quiet = 0;
    while (!flags.quit.load() && !m_clientWait.Get().finished)
    {
        if (m_clientWait.Wait(kAgentWaitStepMs))
        {
            if (m_clientWait.Get().errorCode != 0)
            {
                return;
            }
            // Counts silent steps in a row, since a signal sets it back to zero. If a step were
            // 500 ms and the limit 2000 ms, the fourth silent step in a row would end the wait.
            quiet = 0;
        }
        else if ((quiet += kAgentWaitStepMs) >= m_limits.stallMs)
        {
            EndQuietRegistration();
            return;
        }
    }
}

void AgentManager::EndQuietRegistration()
{
    // Nothing is thrown here: the error waits in the record for the next reading call.
    BSLOG(wynd::log::LEVEL_ERROR) << "The registration reported nothing new for " << m_limits.stallMs / 1000
                                  << " s: error " << kWaitTimedOut;
    // Sets the error code alone and keeps the rest of the record, such as the last status.
    m_clientWait.Update([](AgentWaitState& state) { state.errorCode = kWaitTimedOut; });
}

// Sends a registration without an install folder and waits for it in the same way as
// RegisterClient. Errors are again left in the record and not thrown.
void AgentManager::RequestInstructions(GuiInterface& gui)
{
    m_clientWait.Reset();
    if (!m_agentManager)
    {
        return;
    }
    m_agentManager->RegisterGame(m_clientUid, m_locator->GetPatchUrl("patch"), m_locator->GetLocale(), "", "",
                                 m_clientUid);
    const GuiFlags& flags = gui.Flags();
    unsigned quiet = 0;
    while (!flags.quit.load() && !m_clientWait.Get().finished)
    {
        if (m_clientWait.Wait(kAgentWaitStepMs))
        {
            const AgentWaitState state = m_clientWait.Get();
            // The status comes from OnOperationStatusCode and stays in the record, so the GUI is
            // told again at each later signal until the status changes.
            if (state.status == 1008)
            {
                gui.SetUpdatingWait(true);
            }
            if (state.errorCode != 0)
            {
                return;
            }
            quiet = 0;
        }
        else if ((quiet += kAgentWaitStepMs) >= m_limits.stallMs)
        {
            EndQuietRegistration();
            return;
        }
    }
    gui.SetUpdatingWait(false);
}

// Hands the Agent an install context, waits until the install is configured or seen to run, then
// tracks it to its end. With preset the choices are made here. Without it they come through
// SetInstallLocation, SetCreateShortcuts and FinishInstallConfiguration while this call waits.
bool AgentManager::InstallClient(GuiInterface& gui, const std::string& patchUrl, const std::string& locale,
                                 const std::string& region, bool preset, const std::string& setupArchivePath)
{
    m_clientWait.Reset();
    m_clientProgress.store(0);
    // One context is allowed for the life of this object, since only the destructor releases it. A
    // second install through the same object is refused.
    if (m_installContext)
    {
        throw AgentException(Agent::AGENT_ERROR_WITH_MESSAGE);
    }
    if (!m_agentManager)
    {
        throw AgentException(Agent::AGENT_ERROR_START_MISSING);
    }
    m_installContext = std::make_unique<SimpleInstallContext>(m_agentManager.get(), &gui, m_clientUid, patchUrl,
                                                              m_clientUid, locale, region, setupArchivePath);
    SimpleInstallContext* context = m_installContext.get();
    // Published before the manager learns of the context, so a call that comes in because of the
    // registration already finds it through Context().
    m_contextPointer.store(context);
    (void)m_agentManager->AddInstallContext(context);
    context->AddLanguage(locale);
    if (preset)
    {
        const std::string folder = m_locator->GetInstallBase() + "/" + kPlatformFolderName;
        // A folder of 1024 bytes or more is not passed on; the context then keeps the folder
        // setting it had.
        if (folder.size() < 1024)
        {
            context->SetInstallDir(folder);
        }
        context->SetCreateShortcuts(true);
        context->Finalize();
    }
    // An install the Agent takes at once, without a form, reports no start: only its
    // polled progress, or its end, says that it runs.
    const auto stop = [this] {
        const AgentWaitState state = m_clientWait.Get();
        return state.errorCode != 0 || state.completed || state.progressNews != 0;
    };
    // Bounded by the stall limit. The stop test ends the wait early for an error, a completion or
    // first progress, since in those cases no configuration step need follow.
    if (!context->WaitForConfiguration(stop, m_limits.stallMs))
    {
        BSLOG(wynd::log::LEVEL_ERROR) << "The install did not start: error " << kWaitTimedOut;
        throw AgentException(kWaitTimedOut);
    }
    // Recorded once the wait above has succeeded, so a failed start does not change the zone of a
    // later update.
    m_installKind = 2;
    int zone = ZONE_INSTALLCLIENT_WEB;
    if (!setupArchivePath.empty())
    {
        m_installKind = 1;
        zone = ZONE_INSTALLCLIENT_DISC;
    }
    return TrackProgress(gui, zone, m_clientWait, m_clientProgress);
}

// Builds the client's argument list for an install or a plain start and hands it to
// LaunchThroughAgent. When IsSolvaneTool is true, the arguments about the game, its paths and the
// install source are left out, while language, region and the unparsed arguments are still added.
void AgentManager::Launch(bool forInstall, const std::string& launchOption)
{
    const InstallerCommandLine::Values& options = InstallerCommandLine::GetValues();
    AppCommandLine command;
    const bool solvaneTool = Settings::Instance()->IsSolvaneTool();
    if (forInstall)
    {
        BSLOG(wynd::log::LEVEL_INFO) << "Agent launching client to install " << m_clientUid;
        if (!solvaneTool)
        {
            command.SetArgument(command.install, true);
            command.SetArgument(command.game, m_clientUid);
            command.SetArgument(command.installlocale, m_locator->GetLocale());
            const std::string region = m_locator->GetRegion();
            if (!region.empty())
            {
                command.SetArgument(command.installregion, region);
            }
            if (m_locator->IsWebInstall())
            {
                command.SetArgument(command.torrentinstall, true);
            }
            else
            {
                command.SetArgument(command.diskinstall, true);
                // With a disc id the client gets the media folder, otherwise the path of the
                // archive.
                command.SetArgument(command.codrelpath, Trimmed(m_locator->HasDiscId()
                                                                    ? m_locator->GetMediaFolder()
                                                                    : m_locator->GetCodrelArchivePath()));
                const std::string major = m_locator->GetMajorInstallVersion();
                if (!major.empty())
                {
                    command.SetArgument(command.majorinstallver, major);
                }
                if (m_locator->GetDiscKind() == DISC_ENCRYPTED)
                {
                    command.SetArgument(command.encrypted, true);
                }
            }
        }
    }
    else
    {
        BSLOG(wynd::log::LEVEL_INFO) << "Agent launching client to launch " << m_clientUid;
        if (!solvaneTool)
        {
            std::string gamePath = options.gamepath;
            if (gamePath.empty())
            {
                // The order of choice is the game path from the command line, then the folder of
                // the given process path, then the locator's own folder. A process path of
                // /opt/game/run gives /opt/game.
                gamePath = !options.processpath.empty() ? FolderOf(options.processpath) : m_locator->GetOwnFolder();
            }
            command.SetArgument(command.gamepath, Trimmed(gamePath));
            command.SetArgument(command.game, m_clientUid);
        }
    }
    // A context exists only if this run installed the client, so a plain start does not send a
    // language or region.
    if (HasInstallContext())
    {
        command.SetArgument(command.setlanguage, m_locator->GetLocale());
        const std::string region = m_locator->GetRegion();
        if (!region.empty())
        {
            command.SetArgument(command.setregion, region);
        }
    }
    if (forInstall)
    {
        const auto geo = Analytics().GetGeoIpInfo();
        if (!geo.first.empty())
        {
            command.SetArgument(command.detectedRegion, geo.first);
        }
        if (!geo.second.empty())
        {
            command.SetArgument(command.detectedCountry, geo.second);
        }
    }
    // Arguments the installer itself did not understand are meant for the client. They are parsed
    // after the settings above and before the list is made, so they end up in the same list.
    const std::list<std::string>& unparsed = InstallerCommandLine::Instance().Unparsed();
    command.Parse(std::vector<std::string>(unparsed.begin(), unparsed.end()));
    std::vector<std::string> arguments;
    command.GetArguments(arguments);
    if (forInstall)
    {
        const std::string metadata = m_locator->GetEmbeddedData();
        if (!metadata.empty())
        {
            // Added to the finished list directly, because it does not go through AppCommandLine.
            // It has to come after GetArguments for that reason.
            arguments.push_back("Client.ExternalMetadata=" + Trimmed(metadata));
        }
    }
    LaunchThroughAgent(arguments, launchOption);
}

// Sends the launch and waits for its session to become active. It returns normally for a started
// client and also for a quit, so a return alone does not prove that the client runs. The other
// outcomes throw.
void AgentManager::LaunchThroughAgent(const std::vector<std::string>& arguments, const std::string& launchOption)
{
    {
        std::ostringstream list;
        LogStringVector(list, arguments);
        BSLOG(wynd::log::LEVEL_INFO) << "Launching Solvane: arguments=" << list.str();
    }
    m_clientWait.Reset();
    if (!m_agentManager)
    {
        throw BootstrapperException(93);
    }
    const Agent::Scoped<Agent::LaunchTicket> ticket =
        m_agentManager->LaunchGameWithArguments(m_clientUid, launchOption, arguments);
    // The session must become active; a failed reply (the session going idle again
    // without having started), the quit flag or the launch's own bound end the wait as
    // well. That bound counts only time in which the launch waits for the Agent client,
    // not for the Agent: while any request is in flight (the launch's own, or one it
    // waits behind) the exchange's own bound holds, and ends it with Agent error 2400.
    // So the launch is never given up while the Agent may still answer it.
    const GuiFlags& flags = Gui().Flags();
    WaitOutsideExchanges waited;
    // The decisions after the loop use this one copy, taken afresh on each turn. They therefore
    // agree with each other even if the handler thread changes the record meanwhile.
    AgentWaitState state = m_clientWait.Get();
    while (!state.finished && state.errorCode == 0 && !state.launchEnded && !flags.quit.load())
    {
        (void)m_clientWait.Wait(kAgentWaitStepMs);
        state = m_clientWait.Get();
        // If the launch waits 3 s behind another request and then 2 s with nothing in flight, only
        // about 2 s count towards launchMs.
        const unsigned waitedMs =
            waited.Look(ticket->Phase() != Agent::LAUNCH_SENDING && !m_agentManager->IsExchangeUnderWay());
        // Given up only when it will never be sent (again): one under way is waited for.
        if (waitedMs >= m_limits.launchMs && (ticket->Phase() >= Agent::LAUNCH_ANSWERED || ticket->Withdraw()))
        {
            break;
        }
    }
    // A launch still waiting for its turn when the wait ended is never sent.
    (void)ticket->Withdraw();
    const int code = state.errorCode;
    if (code == Agent::AGENT_ERROR_NO_REPLY)
    {
        // The Agent may have done what was asked: nothing says the client did not start.
        if (ticket->Phase() == Agent::LAUNCH_WITHDRAWN)
        {
            BSLOG(wynd::log::LEVEL_ERROR) << "Wyndmoor was not launched: no answer came to a request before the "
                                             "launch's, error "
                                          << code;
        }
        else
        {
            BSLOG(wynd::log::LEVEL_ERROR) << "No answer came to the launch of Wyndmoor: error " << code;
        }
        throw AgentException(code, state.errorDetails);
    }
    // Has to be tested ahead of the range below: 2410 lies between 2100 and 3003 and would
    // otherwise end as 93 and not as 94.
    if (code == 2410)
    {
        BSLOG(wynd::log::LEVEL_ERROR) << "Failed to launch Wyndmoor due to conflict: " << code;
        throw BootstrapperException(94);
    }
    if (code == 1 || code == 2 || (code >= 2100 && code <= 3003))
    {
        BSLOG(wynd::log::LEVEL_ERROR) << "Failed to launch Wyndmoor via agent: " << code;
        throw BootstrapperException(93);
    }
    if (state.finished && code == 0)
    {
        BSLOG(wynd::log::LEVEL_INFO) << "Wyndmoor launched successfully.";
        return;
    }
    // A quit is no failure, provided that no error was reported and the session had not already
    // ended by itself.
    if (code == 0 && flags.quit.load() && !state.launchEnded)
    {
        BSLOG(wynd::log::LEVEL_INFO) << "Launch wait ended by quit.";
        return;
    }
    // Left for this point are a session that went idle without starting, a launch given up at its
    // own limit, and codes outside the ranges above, such as 2000.
    BSLOG(wynd::log::LEVEL_INFO) << "Failed to launch Wyndmoor due to ongoing operations (or unknown).";
    throw BootstrapperException(93);
}

// Ends the choices the user makes during InstallClient, which may be waiting for this on another
// thread. Like the two setters below, it does nothing when no install is open.
void AgentManager::FinishInstallConfiguration()
{
    if (SimpleInstallContext* context = Context())
    {
        context->Finalize();
    }
}

void AgentManager::SetInstallLocation(const std::string& folder)
{
    if (SimpleInstallContext* context = Context())
    {
        context->SetInstallDir(folder);
    }
}

void AgentManager::SetCreateShortcuts(bool create)
{
    if (SimpleInstallContext* context = Context())
    {
        context->SetCreateShortcuts(create);
    }
}

// Called on the handler thread, like the other listener methods. Reports about games other than
// the client match neither test and are dropped.
void AgentManager::OnOperationStatusCode(const std::string& uid, int code)
{
    if (SameUid(uid, kAgentUpdateUid))
    {
        m_agentWait.Update([code](AgentWaitState& state) { state.status = code; });
    }
    else if (IsClientUid(uid))
    {
        m_clientWait.Update([code](AgentWaitState& state) { state.status = code; });
    }
}

void AgentManager::OnAgentError(const Agent::AgentErrorData& error)
{
    BSLOG(wynd::log::LEVEL_ERROR) << "Error reported by agent: target=" << error.uid << " code=" << error.code
                                  << " message=" << error.message;
    const auto take = [&error](AgentWaitState& state) {
        state.errorCode = error.code;
        state.errorDetails = ErrorDetails(error.details.begin(), error.details.end());
        // The Agent's own words go with the error, for the text the user sees.
        if (!error.message.empty())
        {
            state.errorDetails.emplace("error_message", error.message);
        }
    };
    if (SameUid(error.uid, Agent::kAgentErrorTarget))
    {
        // An error of the Agent as a whole goes into both records, because a wait for the client
        // would otherwise go on although the Agent has failed.
        m_clientWait.Update(take);
        m_agentWait.Update(take);
    }
    else if (SameUid(error.uid, Agent::kSystemErrorTarget))
    {
        // It may be the client's data that was refused: the wait for it looks (the game
        // resource notes which game's it was), nothing else takes it.
        m_clientWait.Signal();
    }
    else if (SameUid(error.uid, kAgentUpdateUid))
    {
        m_agentWait.Update(take);
    }
    else if (IsClientUid(error.uid))
    {
        m_clientWait.Update(take);
    }
}

// Clears an error only while the record still holds that same code. If 801 is cleared after 2410
// has been recorded, 2410 stays and still ends the wait.
void AgentManager::OnErrorCleared(const std::string& uid, int previousCode)
{
    if (IsClientUid(uid) && m_clientWait.Get().errorCode == previousCode)
    {
        m_clientWait.Update([previousCode](AgentWaitState& state) {
            // Tested again inside the update, because another error may have been recorded since
            // the check above.
            if (state.errorCode == previousCode)
            {
                state.errorCode = 0;
            }
        });
    }
}

void AgentManager::OnOperationProgress(const std::string& uid, Agent::AgentOpType,
                                       const Agent::Scoped<Agent::InstallProgressInfo>& progress)
{
    // A report without progress data sets the value back to 0.
    const double value = progress ? progress->progress : 0.0;
    AgentOperationWait* wait = SameUid(uid, kAgentUpdateUid) ? &m_agentWait : IsClientUid(uid) ? &m_clientWait : nullptr;
    if (wait == nullptr)
    {
        return;
    }
    (wait == &m_agentWait ? m_agentProgress : m_clientProgress).store(value);
    // The value is stored before the wait is told, so a tracker that wakes up reads the new
    // progress and not the one before it.
    if (progress)
    {
        wait->NoteProgress(*progress);
    }
    else
    {
        wait->Signal();
    }
}

// Translates operation states into the marks the waits look at. The undetermined uid is accepted
// too, so a state reported before the game is known still reaches the client's wait.
void AgentManager::OnOperationStatus(const std::string& uid, Agent::AgentOpType type, Agent::OperationStatus status)
{
    if (!IsClientUid(uid) && !SameUid(uid, kUndeterminedUid))
    {
        return;
    }
    // An active execute session means the client has started, and an idle registration means it is
    // over. Both set finished, and the reset at the start of each request keeps one from being
    // taken for the other.
    if ((type == Agent::AGENTOP_EXECUTE && status == Agent::OPSTATUS_ACTIVE) ||
        (type == Agent::AGENTOP_REGISTER && status == Agent::OPSTATUS_IDLE))
    {
        m_clientWait.Update([](AgentWaitState& state) { state.finished = true; });
    }
    else if (type == Agent::AGENTOP_EXECUTE && status == Agent::OPSTATUS_IDLE)
    {
        // Idle counts as a failed launch only if the session was never active. A client that
        // started and was closed soon after has finished set, so its launch still counts as
        // successful.
        m_clientWait.Update([](AgentWaitState& state) { state.launchEnded = !state.finished; });
    }
}

void AgentManager::OnGameDataChanged(const std::string& uid, const Agent::Scoped<Agent::GameData>&)
{
    if (IsClientUid(uid))
    {
        // Changes no field; it wakes IsClientInstalled or IsClientUpToDate so that they look at
        // the new data before their step runs out.
        m_clientWait.Signal();
    }
}

void AgentManager::OnUninstallComplete(const std::string&)
{
    m_clientWait.Signal();
}

// The success flag is not read: completed says that the operation ended, not that it went well. A
// failure becomes known through the error code that OnAgentError records.
void AgentManager::OnUpdateComplete(const std::string& uid, bool)
{
    if (SameUid(uid, kAgentUpdateUid))
    {
        m_agentWait.Update([](AgentWaitState& state) { state.completed = true; });
    }
    else if (IsClientUid(uid))
    {
        m_clientWait.Update([](AgentWaitState& state) { state.completed = true; });
    }
}

void AgentManager::OnRepairComplete(const std::string& uid, bool success)
{
    OnUpdateComplete(uid, success);
}

// The false passed on has no effect, since OnUpdateComplete ignores it. What counts is the uid,
// which selects the record that is marked completed.
void AgentManager::OnAgentUpdateComplete(const std::string& uid, const std::string&)
{
    OnUpdateComplete(uid, false);
}
} // namespace Bootstrapper
