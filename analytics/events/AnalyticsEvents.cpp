/*
 * Builds the analytics events of a run and keeps the session state they draw on. A reporting
 * function fills one or two loggers from its copy of that state and closes each with Finish, which
 * adds the parts common to all events. StartSession should come first, since events built earlier
 * carry the default header values. Steps, install reports and self-patch reports write their step
 * name back to the state, and error events read it from there to tell how far the run had come.
 */
#include "analytics/events/AnalyticsEvents.h"

#include "analytics/sinks/EventLogger.h"

#include "bootstrap/catalogues/ErrorCodeText.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/SettingsData.h"
#include "core/hash/HashFNV.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/time/Time.h"

#include <atomic>
#include <cctype>
#include <locale>
#include <mutex>
#include <sstream>

namespace qva::analytics
{
namespace
{
// The defaults are what events carry until StartSession runs. StartSession leaves clientId,
// accountId and bootstrapperState alone, so these outlast the start of a new session.
struct SessionState
{
    bool igrMode = false;
    std::int32_t screenWidth = 0;
    std::int32_t screenHeight = 0;
    std::uint64_t sessionId = 0xFFFFFFFFu;
    std::uint64_t accountId = 0;
    std::uint64_t rngseed = 0;
    std::string version;
    std::string locale;
    std::string region;
    std::string clientId;
    std::string lastStep = "Unknown";
    std::string gameUid = "Unknown";
    std::string bootstrapperState;
    // Picks the "setup" or "launcher" prefix in StepNameOf, and goes out with install reports and
    // the stop step.
    bool setup = true;
    // The stop step went out: the window and the program's exit both end the session,
    // and it ends once.
    bool stopped = false;
};

std::mutex g_mutex;
SessionState g_state;
// Atomic and apart from g_mutex, so Timestamp can read it without a lock while another thread
// calls SetEventClock.
std::atomic<MicrosecondClock> g_clock{nullptr};

// Indexed by the ErrorType values 0 to 2, so the order must follow that enum.
const char* const kErrorTypeTexts[] = {"bootstrapper error-impression", "bootstrapper error-click-through",
                                       "bootstrapper error-invisible"};

SessionState Snapshot()
{
    std::lock_guard lock(g_mutex);
    return g_state;
}

Header HeaderOf(const SessionState& state)
{
    Header header;
    header.igr_mode = state.igrMode;
    header.screen_width = state.screenWidth;
    header.screen_height = state.screenHeight;
    header.session_id = state.sessionId;
    header.wynd_account_id = state.accountId;
    header.rngseed = state.rngseed;
    header.version = state.version;
    header.locale = state.locale;
    header.region = state.region;
    header.client_id = state.clientId;
    return header;
}

std::uint64_t Timestamp()
{
    // Loaded once into a local, so the pointer tested is the pointer called even if SetEventClock
    // stores null in between.
    if (MicrosecondClock clock = g_clock.load())
    {
        return clock();
    }
    // The sum is in nanoseconds; dividing by 1000 gives the microseconds that a replacement clock
    // also returns.
    return (Halvorne::Time::Now() + Halvorne::Time::kEpochUnixNanoseconds) / 1000;
}

// Takes the version from the constant, so it is present even before StartSession has filled in the
// header's version.
CustomVariables MakeCustomVariables()
{
    CustomVariables variables;
    variables.variables.push_back({3, "BootstrapperVersion", 2, kBootstrapperVersionText});
    return variables;
}

// The end of every event: header, timestamp and custom variables.
void Finish(EventLogger& logger, const SessionState& state)
{
    logger.WriteHeader(HeaderOf(state))
        .WriteUInt64("timestamp", Timestamp())
        .WriteCustomVariables(MakeCustomVariables());
}

// As a standard stream extraction reads it: blanks skipped, an optional sign (a minus
// wraps, as for any unsigned extraction), the digits up to the first other character;
// 0 for no number, the largest value on overflow.
std::uint64_t ParseSessionId(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::uint64_t value = 0;
    in >> value;
    return value;
}

// The gameMapUsed setting outranks the session's setup flag: "start" becomes "conversion-start"
// when it is set, otherwise "setup-start" or "launcher-start".
std::string StepNameOf(const SessionState& state, const std::string& step)
{
    const char* prefix = Bootstrapper::GetSettingsData().gameMapUsed ? "conversion" : state.setup ? "setup" : "launcher";
    return std::string(prefix) + "-" + step;
}

// With isSetup a "GA" page view such as "/setup-start/" is built before the "BI" session event.
// Both take their header from the state passed in, not from g_state. The caller must not hold
// g_mutex, because the end of this function locks it.
void SendStep(const SessionState& state, bool isSetup, bool igrMode, const std::string& step,
              const std::string& gameUid, const std::string& locale)
{
    const std::string uuid = Bootstrapper::Platform::GetUserUUID();
    if (isSetup)
    {
        EventLogger pageView;
        pageView.AddSink("GA").SetType("pageview").WriteString("pageview", "/" + step + "/");
        Finish(pageView, state);
    }
    {
        EventLogger session;
        session.AddSink("BI")
            .SetType("BootstrapperSession")
            .WriteString("step", step)
            .WriteString("uuid", uuid)
            .WriteString("game_uid", gameUid)
            .WriteString("game_locale", locale)
            .WriteInt32("bootstrapper_version", kBootstrapperBuild)
            .WriteBool("is_bootstrapper_setup", isSetup)
            .WriteBool("is_igr_mode", igrMode);
        Finish(session, state);
    }
    // Errors that take their snapshot from here on name this step; those that took it earlier name
    // the one before.
    std::lock_guard lock(g_mutex);
    g_state.lastStep = step;
}

void SendErrorEvent(const std::string& message, ErrorType type, const std::string& context)
{
    // ReportError and ReportAgentError pass a text looked up by code, so a code whose text is
    // empty is dropped here too.
    if (message.empty())
    {
        return;
    }
    const SessionState state = Snapshot();
    // Types out of range are reported like index 2: a type of 7 gives "bootstrapper
    // error-invisible". The type itself is not changed, so such an error also fails the impression
    // test below.
    const int index = type >= 0 && type <= 2 ? type : 2;
    {
        EventLogger error;
        error.AddSink("BI")
            .SetType("BootstrapperError")
            .WriteString("step", state.lastStep)
            .WriteString("error_type", kErrorTypeTexts[index])
            .WriteString("error_message", message)
            .WriteString("context", context)
            .WriteInt32("bootstrapper_version", kBootstrapperBuild)
            .WriteString("bootstrapper_state", state.bootstrapperState);
        Finish(error, state);
    }
    // Impressions alone go to "GA" as well, built from the same snapshot so that both events carry
    // the same session.
    if (type == ERROR_TYPE_IMPRESSION)
    {
        EventLogger event;
        event.AddSink("GA")
            .SetType("event")
            .WriteString("category", "App_Error")
            .WriteString("action", "error-impression")
            .WriteString("label", message);
        Finish(event, state);
    }
}
} // namespace

std::uint64_t GetRngSeed()
{
    // Computed on the first call, and once only even when threads race for it. It takes no lock,
    // which lets StartSession call it while holding g_mutex.
    static const std::uint64_t seed = Halvorne::Hash::FNV1a64("seedBase");
    return seed;
}

Header MakeHeader()
{
    return HeaderOf(Snapshot());
}

std::string MakeStepName(const std::string& step)
{
    return StepNameOf(Snapshot(), step);
}

void SetClientId(const std::string& clientId)
{
    // Settled before the lock is taken, so that g_mutex is not held during the platform call.
    const std::string id = clientId.empty() ? Bootstrapper::Platform::GetUserUUID() : clientId;
    std::lock_guard lock(g_mutex);
    g_state.clientId = id;
}

void StartSession(bool generated, const std::string& locale, const std::string& region,
                  const std::string& sessionIdText, bool igrMode, bool isSetup, const std::string& gameUid)
{
    const std::uint64_t sessionId = ParseSessionId(sessionIdText);
    SessionState state;
    {
        // The fields are set and copied under one lock, so the events below describe this session
        // even if another thread starts the next one meanwhile. Clearing stopped lets StopSession
        // send again.
        std::lock_guard lock(g_mutex);
        g_state.screenWidth = 0;
        g_state.screenHeight = 0;
        g_state.rngseed = GetRngSeed();
        g_state.version = kBootstrapperVersionText;
        g_state.locale = locale;
        g_state.region = region;
        g_state.sessionId = sessionId;
        g_state.igrMode = igrMode;
        g_state.gameUid = gameUid;
        g_state.setup = isSetup;
        g_state.stopped = false;
        state = g_state;
    }
    if (generated)
    {
        EventLogger logger;
        logger.AddSink("BI").SetType("SessionGenerate").WriteString("uuid", Bootstrapper::Platform::GetUserUUID());
        Finish(logger, state);
    }
    SendStep(state, isSetup, igrMode, StepNameOf(state, "start"), gameUid, locale);
}

void SetBootstrapperState(const std::string& stateName)
{
    std::lock_guard lock(g_mutex);
    g_state.bootstrapperState = stateName;
}

void StopSession()
{
    SessionState state;
    {
        // Test and mark share one locked section, so of two threads that stop the session at once
        // only one goes on to send. The lock is released before SendStep, which takes it again.
        std::lock_guard lock(g_mutex);
        if (g_state.stopped)
        {
            return;
        }
        g_state.stopped = true;
        state = g_state;
    }
    SendStep(state, state.setup, state.igrMode, StepNameOf(state, "stop"), state.gameUid, state.locale);
}

void ReportPageView(const std::string& page)
{
    const SessionState state = Snapshot();
    EventLogger pageView;
    pageView.AddSink("GA").SetType("pageview").WriteString("pageview", page);
    Finish(pageView, state);
}

void ReportInstall(const std::string& step, const std::string& page, std::int32_t retailAgentVersion,
                   std::int32_t betaAgentVersion)
{
    const SessionState state = Snapshot();
    {
        EventLogger report;
        report.AddSink("BI")
            .SetType("BootstrapperInstallReport")
            .WriteString("step", step)
            .WriteInt32("retail_agent_version", retailAgentVersion)
            .WriteInt32("beta_agent_version", betaAgentVersion)
            .WriteBool("is_bootstapper_setup", state.setup);
        Finish(report, state);
    }
    {
        EventLogger pageView;
        // The page is wrapped in slashes, so "done" goes out as "/done/"; ReportPageView sends its
        // text as it stands.
        pageView.AddSink("GA").SetType("pageview").WriteString("pageview", "/" + page + "/");
        Finish(pageView, state);
    }
    std::lock_guard lock(g_mutex);
    // The step is kept as given, without the prefix MakeStepName would add.
    g_state.lastStep = step;
}

void ReportSelfPatch(const std::string& mfilUrl, std::int32_t newVersion)
{
    const SessionState state = Snapshot();
    {
        EventLogger patch;
        patch.AddSink("BI")
            .SetType("BootstrapperSelfPatch")
            .WriteString("mfil_url", mfilUrl)
            .WriteInt32("new_version", newVersion)
            .WriteInt32("old_version", kBootstrapperBuild);
        Finish(patch, state);
    }
    // Errors reported after this carry "selfupdate" as their step until another step or install
    // report replaces it.
    std::lock_guard lock(g_mutex);
    g_state.lastStep = "selfupdate";
}

void ReportErrorString(ErrorType type, const std::string& message, const std::string& context)
{
    // Logged ahead of the empty-message test in SendErrorEvent, so an empty message still leaves a
    // log line.
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "Reporting error string: " << message << " additionalInfo: " << context;
    SendErrorEvent(message, type, context);
}

void ReportError(ErrorType type, std::int32_t errorCode, const std::string& context)
{
    SendErrorEvent(Bootstrapper::GetErrorCodeText(errorCode), type, context);
}

void ReportAgentError(ErrorType type, std::int32_t agentErrorCode, const std::string& context)
{
    SendErrorEvent(Bootstrapper::GetAgentErrorCodeText(agentErrorCode), type, context);
}

void WriteHeaderText(std::ostream& out, const Header& header)
{
    // The flag is turned into 1 or 0 by hand, so the text does not depend on the stream's
    // boolalpha setting. The header's client_id is not part of the text.
    out << "{session_id:" << header.session_id << ", wynd_account_id:" << header.wynd_account_id
        << ", rngseed:" << header.rngseed << ", version:" << header.version << ", locale:" << header.locale
        << ", region:" << header.region << ", igr_mode:" << (header.igr_mode ? 1 : 0)
        << ", screen_width:" << header.screen_width << ", screen_height:" << header.screen_height << "}";
}

// Events call the clock on the thread that reports them, so it must bear calls from several
// threads at once.
void SetEventClock(MicrosecondClock clock)
{
    g_clock.store(clock);
}

// Clears the session fields only; a clock set through SetEventClock stays in place.
void ResetSessionState()
{
    std::lock_guard lock(g_mutex);
    g_state = SessionState{};
}
} // namespace qva::analytics
