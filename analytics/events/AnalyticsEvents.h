#pragma once
// The events the bootstrap application and the GUI report. Each builds one or two events
// on a logger: "BI" ones become protocol-buffers messages, "GA" ones measurement-protocol
// hits; they are sent later, in the order they were built, on the "Analytics" thread.
// None reports failure; before an AnalyticsManager exists (or after it is gone) events
// are built and go nowhere.
//
// The session state behind every event's header lives under one (non-recursive) mutex:
// each function takes a snapshot of it under the mutex and builds its events after
// releasing it, so a thread reporting an error never races the one starting the session.

#include "analytics/sinks/Sink.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace qva::analytics
{
enum ErrorType : int
{
    ERROR_TYPE_IMPRESSION = 0,    // "bootstrapper error-impression"
    ERROR_TYPE_CLICK_THROUGH = 1, // "bootstrapper error-click-through"
    ERROR_TYPE_INVISIBLE = 2,     // "bootstrapper error-invisible"
};

constexpr const char* kBootstrapperVersionText = "1.0.0.2810";
constexpr std::int32_t kBootstrapperBuild = 2810;

// Empty selects the user's identifier.
void SetClientId(const std::string& clientId);
// generated: this run made the session identifier (a "SessionGenerate" event goes first);
// sessionIdText is read as a standard stream extraction of an unsigned 64-bit number
// reads it (blanks skipped, an optional sign, the leading digits; 0 when none, the
// largest value on overflow).
void StartSession(bool generated, const std::string& locale, const std::string& region,
                  const std::string& sessionIdText, bool igrMode, bool isSetup, const std::string& gameUid);
void SetBootstrapperState(const std::string& state);
// The session's stop step, once per session: later calls until the next StartSession
// send nothing.
void StopSession();
// A "GA" page view whose "pageview" field is page.
void ReportPageView(const std::string& page);
// A version of -1 is unknown and left out of the message.
void ReportInstall(const std::string& step, const std::string& page, std::int32_t retailAgentVersion,
                   std::int32_t betaAgentVersion);
// Logs "Reporting error string: ..." and sends the error; an empty message sends nothing.
void ReportErrorString(ErrorType type, const std::string& message, const std::string& context);
void ReportError(ErrorType type, std::int32_t errorCode, const std::string& context);
void ReportAgentError(ErrorType type, std::int32_t agentErrorCode, const std::string& context);
void ReportSelfPatch(const std::string& mfilUrl, std::int32_t newVersion);

// "conversion-", "setup-" or "launcher-" and the step, by the settings and the session.
[[nodiscard]] std::string MakeStepName(const std::string& step);
// FNV-1a 64 of "seedBase": every run sends the same seed.
[[nodiscard]] std::uint64_t GetRngSeed();
// The header of the next event.
[[nodiscard]] Header MakeHeader();
// "{session_id:S, wynd_account_id:A, rngseed:R, version:V, locale:L, region:G,
// igr_mode:I, screen_width:W, screen_height:H}".
void WriteHeaderText(std::ostream& out, const Header& header);

// The clock of event timestamps (microseconds since 1970); null restores the system's.
using MicrosecondClock = std::uint64_t (*)();
void SetEventClock(MicrosecondClock clock);
// Back to the state of a fresh process, for tests.
void ResetSessionState();
} // namespace qva::analytics
