/*
 * Sends queued launches one by one and then follows the game sessions they lead to. The front of
 * the queue is the launch in exchange: NextStep opens its ticket, BuildFirstRequest sends it, and
 * the handlers for replies, errors and lost turns record on the ticket how it ended. A 200 removes
 * it from the queue and starts polling, which goes on while a reply lists live sessions. The
 * outcome must be recorded while the launch is still at the front.
 */
#include "agent/operations/ExecuteOperation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestBodies.h"

namespace Agent
{
void ExecuteOperation::SetArguments(const std::vector<std::string>& arguments, const std::string& binaryType,
                                    bool run64Bit, Scoped<LaunchTicket> ticket)
{
    Scoped<GameSession> launch = MakeRef<GameSession>();
    launch->launchArguments = arguments;
    launch->binaryType = binaryType;
    launch->run64Bit = run64Bit;
    // A queued launch thus has a ticket in any case, and the code below uses it without a null
    // test.
    launch->ticket = ticket ? std::move(ticket) : MakeRef<LaunchTicket>();
    m_launches.push_back(std::move(launch));
}

void ExecuteOperation::EndFrontExchange(LaunchPhase outcome)
{
    // Polls end through the same handlers, often with nothing queued.
    if (!m_launches.empty())
    {
        m_launches.front()->ticket->EndExchange(outcome);
    }
}

void ExecuteOperation::Start()
{
    // OnFirstResponse relies on this early return: with nothing more queued, its polling state and
    // interval stand.
    if (m_launches.empty())
    {
        return;
    }
    SetState(OPSTATE_START);
    RunPolicyNow();
}

int ExecuteOperation::NextStep()
{
    // Only a first request takes a ticket; polls leave the queue alone.
    if (GetState() == OPSTATE_START)
    {
        // A launch withdrawn, answered or gone without an answer is not sent (again).
        while (!m_launches.empty() && !m_launches.front()->ticket->BeginExchange())
        {
            // The ticket refused, so the next launch is asked. With three queued and the first two
            // withdrawn, both are dropped and the third is sent.
            m_launches.pop_front();
        }
        // A first request needs a queued launch: without one nothing is started (a fresh
        // operation made only to be looked at launches nothing).
        if (m_launches.empty())
        {
            SetState(OPSTATE_DONE);
            return MSG_FINISHED;
        }
    }
    return Operation::NextStep();
}

bool ExecuteOperation::HandleError(AgentEvents&, const ParsedData&, int)
{
    // An error reply is an answer too. The launch stays at the front until NextStep finds its
    // ticket refusing and drops it.
    EndFrontExchange(LAUNCH_ANSWERED);
    return false;
}

bool ExecuteOperation::RescheduleAndFinish()
{
    EndFrontExchange(LAUNCH_UNANSWERED);
    return Operation::RescheduleAndFinish();
}

bool ExecuteOperation::Retry()
{
    // A granted retry sends the same launch again, so its ticket must not be ended here.
    if (Operation::Retry())
    {
        return true;
    }
    EndFrontExchange(LAUNCH_ANSWERED); // refused for good
    return false;
}

void ExecuteOperation::OnTurnLost()
{
    EndFrontExchange(LAUNCH_REFUSED);
}

void ExecuteOperation::BuildFirstRequest(AgentRequest& request)
{
    if (m_launches.empty())
    {
        Operation::BuildFirstRequest(request);
        return;
    }
    m_requestBody = BuildLaunchBody(GetUid(), *m_launches.front());
    request.method = "POST";
    request.path = GetUri();
    request.body = m_requestBody;
}

bool ExecuteOperation::ReadSessions(const ParsedData& reply)
{
    m_sessions = ParseGameSessions(reply);
    return !m_sessions.empty();
}

void ExecuteOperation::OnFirstResponse(int status, const ParsedData& reply)
{
    // Must come before the pop below, or the outcome would land on the ticket of the next launch,
    // which has not been sent.
    EndFrontExchange(LAUNCH_ANSWERED);
    if (status == 200)
    {
        if (!m_launches.empty())
        {
            m_launches.pop_front();
        }
        // Start may override this. With two launches queued, one remains after the pop, so the
        // state returns to the first request and is due now; with one, polling begins after 5000
        // ms.
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
        // A further queued launch goes out at the policy's next run.
        Start();
    }
    ReadResponseUri(reply);
    m_changes |= CHANGE_REPORT;
}

void ExecuteOperation::OnFormResponse(int status, const ParsedData& reply)
{
    // A 200 that lists no live session changes neither state nor schedule.
    if (status == 200 && ReadSessions(reply))
    {
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
        m_changes |= CHANGE_GAME_DATA;
    }
}

void ExecuteOperation::OnPollResponse(int, const ParsedData& reply)
{
    // The last session has ended; while one is alive, a poll marks no change.
    if (!ReadSessions(reply))
    {
        SetState(OPSTATE_DONE);
        m_changes |= CHANGE_REPORT;
    }
}

int ExecuteOperation::Reset()
{
    EndFrontExchange(LAUNCH_ANSWERED); // a 404 to the launch itself is its answer
    m_sessions.clear();
    SetState(OPSTATE_DONE);
    ReschedulePolicy(GetRepeatInterval());
    // Asks for a report, so that listeners still get the idle status after a 404.
    return MSG_REPORT;
}

void ExecuteOperation::ReportEvents(AgentEvents& events)
{
    events.OnOperationStatus(GetUid(), AGENTOP_EXECUTE, GetState() != OPSTATE_DONE ? OPSTATUS_ACTIVE : OPSTATUS_IDLE);
}
} // namespace Agent
