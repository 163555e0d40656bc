/*
 * Checks how agent error codes are sorted during a wait: 800 to 810 are impediments, which
 * HandleImpediment logs and lets pass, while the other nonzero code tried here ends the wait as an
 * exception. The impediment is remembered between calls, so both tests that call HandleImpediment
 * clear that memory first.
 */
#include "bootstrap/agentmanager/AgentManager.h"

#include "bootstrap/errors/BootstrapperException.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace Bootstrapper
{
namespace
{
int Count(const TestSupport::LogRecord& record, const std::string& text)
{
    int count = 0;
    for (const std::string& line : record.lines)
    {
        // The comparison adds 1 or 0, so a line holding the text twice still counts once.
        count += line.find(text) != std::string::npos;
    }
    return count;
}

TEST(ImpedimentTests, AnImpedimentIsLoggedOnceAndItsEndOnce)
{
    ResetImpedimentMemory();
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    AgentWaitState state;
    state.errorCode = 801;
    HandleImpediment(state);
    HandleImpediment(state);
    state.errorCode = 0;
    HandleImpediment(state);
    HandleImpediment(state);
    TestSupport::StopCapturedLogging();
    // 801 is 0x321, the digits that end the logged code.
    EXPECT_EQ(Count(record, "Impediment received, but not handled: HVNWDMAGT00000321"), 1);
    EXPECT_EQ(Count(record, "Agent update impedimente resolved in "), 1);
}

TEST(ImpedimentTests, OtherErrorsEndTheWaitAsAgentExceptions)
{
    ResetImpedimentMemory();
    AgentWaitState state;
    state.errorCode = 2101;
    state.errorDetails = {{"filename", "/x"}};
    try
    {
        HandleImpediment(state);
        FAIL() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetCode(), kAgentErrorCode);
        EXPECT_EQ(error.GetAgentCode(), 2101);
        EXPECT_EQ(error.GetDetails().at("filename"), "/x");
    }
    state.errorCode = 0;
    EXPECT_NO_THROW(ThrowIfFailed(state));
    for (const int code : {799, 800, 810, 811})
    {
        // Both edges from either side: 800 and 810 belong to the range, 799 and 811 do not.
        EXPECT_EQ(IsImpediment(code), code >= 800 && code <= 810) << code;
    }
}
} // namespace
} // namespace Bootstrapper
