#pragma once
// How the state machine judges a failure that reached its exception handler: low disk
// space first (error 12 whatever failed), then the run's exception limit (the tenth ends
// the run), then the Agent errors that are converted (1 and 2 to 92, 2200 to 2299 to 74,
// 2602 to 13, impediments end the run), then the rule of the state the failure happened
// in: retry through another state, or end the run with the error (a launch that failed
// and sent the run to update the client first stays the error when that update fails
// too, since the update was only tried for the launch's sake). Agent error 2400 (the
// Agent took a request and gave no usable answer) is never retried through a state that
// would send the request, or the ones after it, again: the check of the client, the
// registration and the launch end the run with it. A pure function of
// the failure and the flags it reads, so every rule can be checked as a row of a table.

#include "bootstrap/errors/BootstrapperException.h"

#include <cstdint>
#include <optional>

namespace Bootstrapper
{
// Below this many free bytes on the install base's volume every failure is error 12.
constexpr std::uint64_t kLowDiskBytes = 100000000;
// The tenth exception of a run ends it.
constexpr int kMaxExceptions = 10;
constexpr int kMaxRegistrationRetries = 4;
// The Agent error of a request the Agent took and gave no usable answer to.
constexpr int kAgentNoAnswerCode = 2400;

struct ExceptionFlags
{
    bool agentReady = false;
    bool forceReextract = false;
    bool agentUpdateFailed = false;
    bool agentUpdatePending = false;
    bool clientUpdateDone = false;
    bool clientUpdateFailed = false;
    int registrationRetries = 0;
    int exceptionCount = 0;
    // The launch's failure that sent the run to update the client first: when that update
    // fails as well, the run ends with this first cause, not with the update's failure.
    std::optional<BootstrapperException> launchFailure;
};

enum VerdictAction : int
{
    VERDICT_RETRY = 0, // the exception is consumed; the main loop goes on with nextState
    VERDICT_THROW = 1, // the run ends with error
};

struct ExceptionVerdict
{
    VerdictAction action = VERDICT_THROW;
    int nextState = -1;
    BootstrapperException error{0};
    ExceptionFlags flags;
    bool converted = false;      // the failure was converted into convertedError
    BootstrapperException convertedError{0};
    bool reportExceeded = false; // "Exceeded maximum exception count" goes to analytics
    bool passedAgentUpdate = false; // "Failed to update agent. Continuing on."
    bool resetAgentWait = false; // the Agent self-update may run again
    bool endedWithFirstCause = false; // the error is the launch's, the failure judged came after it
};

[[nodiscard]] ExceptionVerdict JudgeException(const BootstrapperException& failure, int state,
                                              const ExceptionFlags& flags, std::uint64_t freeBytes);
} // namespace Bootstrapper
