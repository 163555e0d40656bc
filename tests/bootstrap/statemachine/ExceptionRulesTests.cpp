/*
 * Checks how a failure is judged: JudgeException takes the error, the state it happened in, the
 * flags of the run and the free disk space, and answers with a retry at some state or an error to
 * throw. A table covers single judgements. Other tests hand the flags of one verdict to the next
 * call, as earlier failures reach a later judgement only through them. The rest checks the names
 * of states and restart reasons, and the free space measured for a folder that cannot be made.
 */
#include "bootstrap/statemachine/ExceptionRules.h"
#include "bootstrap/installcontext/InstallFormSummary.h"
#include "bootstrap/statemachine/States.h"

#include "core/file/FileApi.h"

#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Bootstrapper
{
namespace
{
// Far above the 100000000 bytes at which the low-disk rule stops applying, so that rule stays out
// of the rows that test something else.
constexpr std::uint64_t kPlenty = 50000000000ull;

// One judgement: the failure and its surroundings first, then the expected verdict. Rows that
// throw have -1 as nextState and rows that retry have 0 in both thrown codes. The loop compares
// only the fields that belong to the action.
struct Row
{
    const char* name;
    int state;
    int code;
    int agentCode;
    ExceptionFlags flags;
    std::uint64_t freeBytes;
    VerdictAction action;
    int nextState; // for a retry
    int thrownCode; // for a throw
    int thrownAgentCode;
};

// Only kAgentErrorCode makes an Agent error. With any other code the row's agentCode is ignored,
// which is why those rows have 0 there.
BootstrapperException Make(int code, int agentCode)
{
    if (code == kAgentErrorCode)
    {
        return AgentException(agentCode, {{"filename", "/x/y"}});
    }
    return BootstrapperException(code);
}

// Starts from default flags, so each set below names only what differs from a fresh run. The
// lambdas passed in capture nothing, as they must to convert to a plain function pointer.
ExceptionFlags With(void (*set)(ExceptionFlags&))
{
    ExceptionFlags flags;
    set(flags);
    return flags;
}

TEST(ExceptionRulesTests, TableOfStateAndFailureToVerdict)
{
    const ExceptionFlags none;
    // With a fresh agent in place, extracting it again is no longer a way out: Agent error 2 at
    // the start of the agent ends the run as 92, while Agent error 1 without this flag goes back
    // to STATE_EXTRACT_AGENT.
    const ExceptionFlags ready = With([](ExceptionFlags& f) { f.agentReady = true; });
    // The first failed agent update is passed over and the run goes on to STATE_CHECK_CLIENT. With
    // this flag set the failure is the second one, and the run goes back to STATE_EXTRACT_AGENT.
    const ExceptionFlags updateFailed = With([](ExceptionFlags& f) { f.agentUpdateFailed = true; });
    // A second failed agent update on a freshly extracted agent has no step left to try, so the
    // error is thrown as it came.
    const ExceptionFlags updateFailedReady = With([](ExceptionFlags& f) {
        f.agentUpdateFailed = true;
        f.agentReady = true;
    });
    // A launch that fails after the client update goes back to STATE_UPDATE_AGENT. Without this
    // flag it goes to STATE_UPDATE_CLIENT first.
    const ExceptionFlags clientDone = With([](ExceptionFlags& f) { f.clientUpdateDone = true; });
    // The client update was tried and failed as well, so the launch error 93 ends the run.
    const ExceptionFlags clientDoneFailed = With([](ExceptionFlags& f) {
        f.clientUpdateDone = true;
        f.clientUpdateFailed = true;
    });
    // Here the agent update is already pending, so it cannot be armed a second time and 93 ends
    // the run.
    const ExceptionFlags clientDonePending = With([](ExceptionFlags& f) {
        f.clientUpdateDone = true;
        f.agentUpdatePending = true;
    });
    // A pending agent update that has also failed leaves one more step, extracting the agent
    // again.
    const ExceptionFlags clientDonePendingFailed = With([](ExceptionFlags& f) {
        f.clientUpdateDone = true;
        f.agentUpdatePending = true;
        f.agentUpdateFailed = true;
    });
    // The count holds the failures before this one. With 9 the judged failure is the tenth and
    // ends the run; with 8 it is the ninth and is still retried.
    const ExceptionFlags ninth = With([](ExceptionFlags& f) { f.exceptionCount = 9; });
    const ExceptionFlags eighth = With([](ExceptionFlags& f) { f.exceptionCount = 8; });
    // Counted the same way: 3 earlier retries make this the fourth failure, which is retried, and
    // 4 make it the fifth, which ends the run.
    const ExceptionFlags retried3 = With([](ExceptionFlags& f) { f.registrationRetries = 3; });
    const ExceptionFlags retried4 = With([](ExceptionFlags& f) { f.registrationRetries = 4; });

    // The first rows pin the order of the rules. Failure 40 in STATE_CHECK_UNREGISTERED_CLIENT
    // would be a retry, but with 99999999 bytes free it becomes error 12, and with exactly
    // 100000000 it is a retry again. The number of exceptions also goes before the state's own
    // rule. Agent code 2400 ends the run in states where 2101 or 93 is retried, except in
    // STATE_UPDATE_AGENT, where it is passed over like the others.
    const Row rows[] = {
        {"low disk wins", STATE_CHECK_UNREGISTERED_CLIENT, 40, 0, none, 99999999, VERDICT_THROW, -1, 12, 0},
        {"exactly the limit is enough", STATE_CHECK_UNREGISTERED_CLIENT, 40, 0, none, 100000000, VERDICT_RETRY,
         STATE_CHECK_CLIENT, 0, 0},
        {"tenth exception ends the run", STATE_CHECK_UNREGISTERED_CLIENT, 40, 0, ninth, kPlenty, VERDICT_THROW, -1,
         40, 0},
        {"ninth is still judged", STATE_CHECK_UNREGISTERED_CLIENT, 40, 0, eighth, kPlenty, VERDICT_RETRY,
         STATE_CHECK_CLIENT, 0, 0},
        {"agent 1 re-extracts", STATE_START_AGENT, 1000, 1, none, kPlenty, VERDICT_RETRY, STATE_EXTRACT_AGENT, 0, 0},
        {"agent 2 after a fresh agent", STATE_START_AGENT, 1000, 2, ready, kPlenty, VERDICT_THROW, -1, 92, 0},
        {"impediment ends as itself", STATE_UPDATE_CLIENT, 1000, 805, none, kPlenty, VERDICT_THROW, -1, 1000, 805},
        {"2200s become 74, extraction rethrows", STATE_EXTRACT_AGENT, 1000, 2250, none, kPlenty, VERDICT_THROW, -1,
         74, 0},
        {"2602 becomes 13", STATE_LAUNCH_CLIENT, 1000, 2602, none, kPlenty, VERDICT_THROW, -1, 13, 0},
        {"other agent code passes unchanged", STATE_CHECK_AGENT, 1000, 2101, none, kPlenty, VERDICT_THROW, -1, 1000,
         2101},
        {"extract rethrows", STATE_EXTRACT_AGENT, 78, 0, none, kPlenty, VERDICT_THROW, -1, 78, 0},
        {"check agent rethrows", STATE_CHECK_AGENT, 10, 0, none, kPlenty, VERDICT_THROW, -1, 10, 0},
        {"agent update passed over once", STATE_UPDATE_AGENT, 1000, 2101, none, kPlenty, VERDICT_RETRY,
         STATE_CHECK_CLIENT, 0, 0},
        {"agent update twice re-extracts", STATE_UPDATE_AGENT, 1000, 2101, updateFailed, kPlenty, VERDICT_RETRY,
         STATE_EXTRACT_AGENT, 0, 0},
        {"agent update twice with fresh agent", STATE_UPDATE_AGENT, 1000, 2101, updateFailedReady, kPlenty,
         VERDICT_THROW, -1, 1000, 2101},
        {"check client re-extracts", STATE_CHECK_CLIENT, 1000, 2101, none, kPlenty, VERDICT_RETRY,
         STATE_EXTRACT_AGENT, 0, 0},
        {"update client rethrows", STATE_UPDATE_CLIENT, 1000, 2101, none, kPlenty, VERDICT_THROW, -1, 1000, 2101},
        {"launch before an update updates", STATE_LAUNCH_CLIENT, 93, 0, none, kPlenty, VERDICT_RETRY,
         STATE_UPDATE_CLIENT, 0, 0},
        {"launch after a failed update", STATE_LAUNCH_CLIENT, 93, 0, clientDoneFailed, kPlenty, VERDICT_THROW, -1,
         93, 0},
        {"launch after an update re-arms the agent update", STATE_LAUNCH_CLIENT, 93, 0, clientDone, kPlenty,
         VERDICT_RETRY, STATE_UPDATE_AGENT, 0, 0},
        {"launch with the agent update pending", STATE_LAUNCH_CLIENT, 93, 0, clientDonePending, kPlenty,
         VERDICT_THROW, -1, 93, 0},
        {"launch with a pending, failed agent update", STATE_LAUNCH_CLIENT, 93, 0, clientDonePendingFailed, kPlenty,
         VERDICT_RETRY, STATE_EXTRACT_AGENT, 0, 0},
        {"registration retried", STATE_CHECK_UNREGISTERED_CLIENT, 1000, 2101, retried3, kPlenty, VERDICT_RETRY,
         STATE_CHECK_CLIENT, 0, 0},
        {"fifth registration failure", STATE_CHECK_UNREGISTERED_CLIENT, 1000, 2101, retried4, kPlenty,
         VERDICT_THROW, -1, 1000, 2101},
        {"restart is not retried", STATE_TRIGGER_RESTART, 91, 0, none, kPlenty, VERDICT_THROW, -1, 91, 0},
        {"install client rethrows", STATE_INSTALL_CLIENT, 1000, 2101, none, kPlenty, VERDICT_THROW, -1, 1000, 2101},
        // A request the Agent took and never answered is not sent again by going round.
        {"unanswered check of the client ends the run", STATE_CHECK_CLIENT, 1000, 2400, none, kPlenty,
         VERDICT_THROW, -1, 1000, 2400},
        {"unanswered launch before an update ends the run", STATE_LAUNCH_CLIENT, 1000, 2400, none, kPlenty,
         VERDICT_THROW, -1, 1000, 2400},
        {"unanswered launch after an update ends the run", STATE_LAUNCH_CLIENT, 1000, 2400, clientDone, kPlenty,
         VERDICT_THROW, -1, 1000, 2400},
        {"unanswered registration ends the run", STATE_CHECK_UNREGISTERED_CLIENT, 1000, 2400, retried3, kPlenty,
         VERDICT_THROW, -1, 1000, 2400},
        {"unanswered agent update is passed over once", STATE_UPDATE_AGENT, 1000, 2400, none, kPlenty,
         VERDICT_RETRY, STATE_CHECK_CLIENT, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ExceptionVerdict verdict = JudgeException(Make(row.code, row.agentCode), row.state, row.flags,
                                                        row.freeBytes);
        // Stops the whole test on a mismatch, as the fields compared below mean nothing under the
        // wrong action.
        ASSERT_EQ(verdict.action, row.action);
        if (row.action == VERDICT_RETRY)
        {
            EXPECT_EQ(verdict.nextState, row.nextState);
        }
        else
        {
            EXPECT_EQ(verdict.error.GetCode(), row.thrownCode);
            EXPECT_EQ(verdict.error.GetAgentCode(), row.thrownAgentCode);
        }
    }
}

TEST(ExceptionRulesTests, FlagsTheRulesSetForLaterFailures)
{
    ExceptionFlags flags;
    // Agent error 1 is converted to 92, and the converted error is reported in the verdict
    // although the run goes on. forceReextract is left in the flags for the retry.
    ExceptionVerdict verdict = JudgeException(AgentException(1), STATE_START_AGENT, flags, kPlenty);
    EXPECT_TRUE(verdict.flags.forceReextract);
    EXPECT_TRUE(verdict.converted);
    EXPECT_EQ(verdict.convertedError.GetCode(), 92);
    EXPECT_EQ(verdict.flags.exceptionCount, 1);

    // Takes the flags of the verdict before, so the count goes from 1 to 2 here and to 3 at the
    // next call.
    verdict = JudgeException(AgentException(2101), STATE_UPDATE_AGENT, verdict.flags, kPlenty);
    EXPECT_TRUE(verdict.passedAgentUpdate);
    EXPECT_TRUE(verdict.flags.agentUpdateFailed);

    verdict = JudgeException(BootstrapperException(93), STATE_UPDATE_CLIENT, verdict.flags, kPlenty);
    EXPECT_TRUE(verdict.flags.clientUpdateFailed);
    EXPECT_EQ(verdict.flags.exceptionCount, 3);

    // Starts again from fresh flags, as the ones above already hold a failed client update, with
    // which a failed launch is thrown.
    ExceptionFlags done;
    done.clientUpdateDone = true;
    verdict = JudgeException(BootstrapperException(93), STATE_LAUNCH_CLIENT, done, kPlenty);
    EXPECT_TRUE(verdict.resetAgentWait);
    // The flag was false on the way in. Setting it lets the agent update run once more, and keeps
    // the next failed launch from arming it again.
    EXPECT_TRUE(verdict.flags.agentUpdatePending);
}

// A launch that failed sends the run to update the client first; when that update fails
// too, the run ends with the launch's failure, the first cause, not the update's. An update
// that fails with no launch before it ends with its own.
TEST(ExceptionRulesTests, AnUpdateTriedForAFailedLaunchThatFailsEndsWithTheLaunchsFailure)
{
    ExceptionVerdict verdict = JudgeException(BootstrapperException(93), STATE_LAUNCH_CLIENT, {}, kPlenty);
    ASSERT_EQ(verdict.action, VERDICT_RETRY);
    EXPECT_EQ(verdict.nextState, STATE_UPDATE_CLIENT);
    // The launch's failure travels inside these flags. They have to be copied from the verdict, as
    // a fresh set would lose the first cause.
    ExceptionFlags flags = verdict.flags;
    flags.clientUpdateDone = true; // as the update's handler sets it
    verdict = JudgeException(AgentException(2400), STATE_UPDATE_CLIENT, flags, kPlenty);
    ASSERT_EQ(verdict.action, VERDICT_THROW);
    EXPECT_EQ(verdict.error.GetCode(), 93);
    EXPECT_EQ(verdict.error.GetAgentCode(), 0);
    EXPECT_TRUE(verdict.endedWithFirstCause);
    EXPECT_TRUE(verdict.flags.clientUpdateFailed);

    // The same failure with default flags: there is no earlier launch to blame, so 2400 is thrown
    // as it came.
    verdict = JudgeException(AgentException(2400), STATE_UPDATE_CLIENT, {}, kPlenty);
    EXPECT_EQ(verdict.error.GetAgentCode(), 2400);
    EXPECT_FALSE(verdict.endedWithFirstCause);
}

TEST(ExceptionRulesTests, TheTenthExceptionIsReportedEvenWhereItWouldRetry)
{
    ExceptionFlags flags;
    flags.exceptionCount = 9;
    // The table's "agent 1 re-extracts" row is this failure with a count of 0, and there it is a
    // retry. Here the error also keeps its Agent code 1 and is not converted to 92.
    const ExceptionVerdict verdict = JudgeException(AgentException(1), STATE_START_AGENT, flags, kPlenty);
    EXPECT_EQ(verdict.action, VERDICT_THROW);
    EXPECT_TRUE(verdict.reportExceeded);
    EXPECT_EQ(verdict.error.GetAgentCode(), 1);
}

// Turning 2602 into 13 makes a different error, so the details have to be carried over for the
// file's name to reach the user.
TEST(ExceptionRulesTests, Agent2602KeepsTheDetailsOfTheAgentError)
{
    const ExceptionVerdict verdict =
        JudgeException(AgentException(2602, {{"filename", "/g/file.dat"}}), STATE_INSTALL_CLIENT, {}, kPlenty);
    EXPECT_EQ(verdict.error.GetCode(), 13);
    EXPECT_EQ(verdict.error.GetDetails().at("filename"), "/g/file.dat");
}

// Checks both ends of each range: -1 and 13 are the outermost states with a name, and 2 is the
// last restart reason. Numbers outside get "Unknown".
TEST(StatesTests, NamesOfStatesAndReasons)
{
    EXPECT_STREQ(StateName(-1), "STATE_INVALID_PROGRESS_STATE");
    EXPECT_STREQ(StateName(0), "STATE_CHECK_ENVIRONMENT");
    EXPECT_STREQ(StateName(13), "STATE_EXITING");
    EXPECT_STREQ(StateName(14), "Unknown");
    EXPECT_STREQ(StateName(-2), "Unknown");
    EXPECT_STREQ(RestartReasonName(2), "RESTART_ELEVATE");
    EXPECT_STREQ(RestartReasonName(3), "Unknown");
}

TEST(ExceptionRulesTests, AFolderThatCannotBeMadeIsToldApartFromAFullDisk)
{
    // The free space is measured where the base would be made: a base that could not be
    // made keeps its own error (15), and only a volume that is really short turns it into
    // the full disk's (12).
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "file", "in the way");
    std::filesystem::create_directories(dir / "readonly");
    std::filesystem::permissions(dir / "readonly",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::uint64_t volume = Halvorne::File::GetFreeSpace((dir.Path() + "/").c_str());
    // On a volume already short of space every row would come out as 12, and the test would say
    // nothing about the folders.
    ASSERT_GE(volume, kLowDiskBytes) << "the test needs a volume with room";
    const struct
    {
        const char* name;
        std::string base;
        bool fullDisk;
        int shown;
    } rows[] = {
        {"under a file", dir / "file/Wyndmoor", false, 15},
        {"under a read-only folder", dir / "readonly/Wyndmoor", false, 15},
        {"several folders short", dir / "not/yet/Wyndmoor", false, 15},
        {"a full disk", dir / "Wyndmoor", true, 12},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A full disk cannot be made here: its measure is given.
        const std::uint64_t measured = row.fullDisk ? kLowDiskBytes - 1 : GetAvailableSpace(row.base);
        if (!row.fullDisk)
        {
            // None of these bases exists. Were a missing path measured as 0 bytes, error 15 would
            // wrongly turn into 12.
            EXPECT_GE(measured, kLowDiskBytes);
        }
        const ExceptionVerdict verdict = JudgeException(BootstrapperException(15, {{"directory", row.base}}),
                                                        STATE_CHECK_ENVIRONMENT, {}, measured);
        EXPECT_EQ(verdict.action, VERDICT_THROW);
        EXPECT_EQ(verdict.error.GetCode(), row.shown);
    }
    // Gives write access back before the temporary folder is cleaned up.
    std::filesystem::permissions(dir / "readonly", std::filesystem::perms::owner_all);
}
} // namespace
} // namespace Bootstrapper
