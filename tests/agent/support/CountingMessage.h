#pragma once
// A message that only counts how often the policy restarted it.

#include "agent/messages/BaseMessage.h"

#include <atomic>

namespace AgentTest
{
class CountingMessage : public Agent::BaseMessage
{
public:
    void ReportEvents(Agent::AgentEvents&) override {}
    void Restart() override
    {
        ++restarts;
        BaseMessage::Restart();
    }
    std::atomic<int> restarts{0};
};
} // namespace AgentTest
