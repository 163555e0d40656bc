/*
 * Turns one failure, the state it happened in, the run's flags and the free disk space into a
 * verdict to retry or to throw. JudgeException copies the flags into verdict.flags and the rules
 * change only that copy, so the counters and one-time retries work only when the returned flags
 * are passed to the next call. The general checks come first, and each early return keeps a
 * failure from the rules of its state, which the switch picks at the end.
 */
#include "bootstrap/statemachine/ExceptionRules.h"

#include "bootstrap/statemachine/States.h"

namespace Bootstrapper
{
namespace
{
void Retry(ExceptionVerdict& verdict, int state)
{
    verdict.action = VERDICT_RETRY;
    verdict.nextState = state;
}

void Throw(ExceptionVerdict& verdict, const BootstrapperException& error)
{
    verdict.action = VERDICT_THROW;
    verdict.error = error;
}

bool IsUnanswered(const BootstrapperException& error)
{
    return error.GetCode() == kAgentErrorCode && error.GetAgentCode() == kAgentNoAnswerCode;
}

// The states whose failures are retried through states that send their requests again.
bool GoesRoundOnFailure(int state)
{
    return state == STATE_CHECK_CLIENT || state == STATE_LAUNCH_CLIENT || state == STATE_CHECK_UNREGISTERED_CLIENT;
}

// Code 92 and the rules that end in it: re-extract the Agent unless it is already fresh.
void AgentCannotStart(ExceptionVerdict& verdict, const BootstrapperException& error)
{
    // agentReady is only read in these rules; while it stays false, each such failure goes back to
    // extraction until the exception limit ends the run.
    if (verdict.flags.agentReady)
    {
        Throw(verdict, error);
        return;
    }
    verdict.flags.forceReextract = true;
    Retry(verdict, STATE_EXTRACT_AGENT);
}

void AgentUpdateRule(ExceptionVerdict& verdict, const BootstrapperException& error)
{
    // The first failed Agent update is tolerated and the run goes on to the client check; with the
    // flag set, a second one is handled as an Agent that cannot start.
    if (verdict.flags.agentUpdateFailed)
    {
        AgentCannotStart(verdict, error);
        return;
    }
    verdict.passedAgentUpdate = true;
    verdict.flags.agentUpdateFailed = true;
    Retry(verdict, STATE_CHECK_CLIENT);
}

void RetryUpdateRule(ExceptionVerdict& verdict, const BootstrapperException& error)
{
    if (verdict.flags.agentUpdatePending)
    {
        if (verdict.flags.agentUpdateFailed)
        {
            // agentUpdateFailed is already true here, so this call always ends in
            // AgentCannotStart: a re-extraction, or the error if agentReady is set.
            AgentUpdateRule(verdict, error);
        }
        else
        {
            Throw(verdict, error);
        }
        return;
    }
    verdict.flags.agentUpdatePending = true;
    verdict.resetAgentWait = true;
    Retry(verdict, STATE_UPDATE_AGENT);
}
} // namespace

ExceptionVerdict JudgeException(const BootstrapperException& failure, int state, const ExceptionFlags& flags,
                                std::uint64_t freeBytes)
{
    ExceptionVerdict verdict;
    verdict.flags = flags;
    // Returning before the count is raised hands the flags back unchanged.
    if (freeBytes < kLowDiskBytes)
    {
        Throw(verdict, BootstrapperException(12));
        return verdict;
    }
    const int count = verdict.flags.exceptionCount;
    verdict.flags.exceptionCount = count + 1;
    // count holds the earlier failures: with 9 of them, 9 >= 10 - 1 holds and this tenth failure
    // is thrown as it came, unconverted.
    if (count >= kMaxExceptions - 1)
    {
        verdict.reportExceeded = true;
        Throw(verdict, failure);
        return verdict;
    }

    BootstrapperException judged = failure;
    if (failure.GetCode() == kAgentErrorCode)
    {
        const int agentCode = failure.GetAgentCode();
        if (agentCode == 1 || agentCode == 2)
        {
            judged = BootstrapperException(92);
            verdict.converted = true;
            verdict.convertedError = judged;
        }
        else if (agentCode >= 800 && agentCode <= 810)
        {
            Throw(verdict, failure);
            return verdict;
        }
        else if (agentCode >= 2200 && agentCode <= 2299)
        {
            // Unlike 92, a 74 goes on to the rule of its state: agent code 2250 in a first
            // STATE_UPDATE_AGENT failure still retries through STATE_CHECK_CLIENT.
            judged = BootstrapperException(74);
            verdict.converted = true;
            verdict.convertedError = judged;
        }
        else if (agentCode == 2602)
        {
            Throw(verdict, BootstrapperException(13, failure.GetDetails()));
            return verdict;
        }
    }

    if (judged.GetCode() == 92)
    {
        AgentCannotStart(verdict, judged);
        return verdict;
    }
    if (IsUnanswered(judged) && GoesRoundOnFailure(state))
    {
        // The Agent took a request and gave no usable answer: it may be doing what was
        // asked. Going round would ask it again (the version check, the registration, the
        // update and the launch once more), so the run ends with what is known.
        Throw(verdict, judged);
        return verdict;
    }
    switch (state)
    {
    case STATE_UPDATE_AGENT:
        AgentUpdateRule(verdict, judged);
        break;
    case STATE_CHECK_CLIENT:
        AgentCannotStart(verdict, judged);
        break;
    case STATE_UPDATE_CLIENT:
        verdict.flags.clientUpdateFailed = true;
        // Without a stored launch failure, value_or falls back to the update's own error.
        verdict.endedWithFirstCause = verdict.flags.launchFailure.has_value();
        Throw(verdict, verdict.flags.launchFailure.value_or(judged));
        break;
    case STATE_LAUNCH_CLIENT:
        if (!verdict.flags.clientUpdateDone)
        {
            verdict.flags.launchFailure = judged;
            Retry(verdict, STATE_UPDATE_CLIENT);
        }
        else if (verdict.flags.clientUpdateFailed)
        {
            Throw(verdict, judged);
        }
        else
        {
            RetryUpdateRule(verdict, judged);
        }
        break;
    case STATE_CHECK_UNREGISTERED_CLIENT:
        // Counts 0 to 3 retry, so the fifth failure in this state is thrown.
        if (verdict.flags.registrationRetries < kMaxRegistrationRetries)
        {
            ++verdict.flags.registrationRetries;
            Retry(verdict, STATE_CHECK_CLIENT);
        }
        else
        {
            Throw(verdict, judged);
        }
        break;
    default: // the extraction, the Agent's start and check, and every other state
        Throw(verdict, judged);
        break;
    }
    return verdict;
}
} // namespace Bootstrapper
