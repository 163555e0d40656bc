// The registration of a game's instructions against the Agent peer: results at once and
// after polling, the Agent's errors, replies that are wrong or cut short, and a new
// registration after the last one finished.

#include "agent/operations/RegisterOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
// The bootstrap application's own instructions: two keys spelled its way, and a key twice.
const char* const kInstructions = R"({"instuctions_patch_url": "http://patch.example/vr", "instruction_product": "vr",)"
                                  R"( "install_dir": "/Games/Voidrunner", "install_dir": "/Games/Second"})";
// What is sent is written anew without the spaces, but with the keys in their order and both
// "install_dir" entries kept. Reading the instructions into a map would lose one of them.
const char* const kBody = R"({"instuctions_patch_url":"http://patch.example/vr","instruction_product":"vr",)"
                          R"("install_dir":"/Games/Voidrunner","install_dir":"/Games/Second"})";
// Instructions without a uid get it added as the last key.
const char* const kBodyWithUid = R"({"instuctions_patch_url":"http://patch.example/vr","instruction_product":"vr",)"
                                 R"("install_dir":"/Games/Voidrunner","install_dir":"/Games/Second","uid":"voidrunner"})";

// The registration as the manager's RegisterGame (or, with the uid, RegisterGameWithData)
// leaves it.
Scoped<RegisterOperation> Register(OperationScenario& s, bool sendUid, const std::string& instructions = kInstructions)
{
    // This only prepares the operation. The request goes out when the test calls Turn, so replies
    // can still be scripted after this.
    Scoped<RegisterOperation> registration = s.Operation<RegisterOperation>(kUid, AGENTOP_REGISTER);
    registration->SetSendUid(sendUid);
    registration->SetInstructions(INSTRUCTIONS_JSON, instructions);
    return registration;
}

// The whole course on the peer's default script: the POST at 0, a poll at 500 that reports 1008,
// and a poll at 1000 that brings the result.
TEST(RegisterOperationTest, APolledRegistrationReportsItsWaitAndItsResultAndHasTheGameReadAgain)
{
    OperationScenario s;
    s.Watch(GameData::MakeKey(kUid));
    s.Watch(PolicyKey(kGameListPolicyName));
    // Set to true first, so that HasServerData being false at the end shows that the registration
    // cleared it.
    s.Resource(kUid)->GetGameData()->GetServerData()->hasData = true;
    Scoped<RegisterOperation> registration = Register(s, false);

    EXPECT_EQ(s.Turn(), 1);
    // With SetSendUid(false) the body has no uid, although the operation belongs to a game.
    EXPECT_EQ(s.TakeRequests(), Texts{std::string("POST /register ") + kBody});
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 10 1"});
    EXPECT_EQ(registration->GetState(), OPSTATE_POLL);
    EXPECT_EQ(registration->GetResponseUri(), "/register/1");

    // The poll is due 500 after the start, no earlier: 499 runs nothing, and one more makes it
    // due.
    EXPECT_EQ(s.After(499), 0);
    EXPECT_EQ(s.After(1), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatusCode voidrunner 1008", "OnOperationStatus voidrunner 10 1"}));
    // A poll that only brings a status leaves the game list alone. The list and the game's data
    // are made due once the result is there.
    EXPECT_FALSE(s.TakeDue(PolicyKey(kGameListPolicyName)));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 10 0"});
    EXPECT_EQ(registration->GetState(), OPSTATE_DONE);
    EXPECT_EQ(registration->GetResultUri(), "/game/voidrunner");
    EXPECT_EQ(registration->GetRegisterStatus(), 1008) << "kept once seen";
    EXPECT_FALSE(s.Resource(kUid)->HasServerData()) << "the game's data is stale until read again";
    EXPECT_TRUE(s.TakeDue(PolicyKey(kGameListPolicyName)));
    EXPECT_TRUE(s.TakeDue(GameData::MakeKey(kUid)));
    EXPECT_EQ(s.TakeRequests(), Texts(2, "GET /register/1"));
    // A finished registration leaves no timer behind, so nothing runs however far the clock moves.
    EXPECT_EQ(s.After(3600000), 0);
}

TEST(RegisterOperationTest, RepliesToTheRegistrationAndItsPolls)
{
    // Each case scripts the reply to the POST and, where that reply names "/register/9", the
    // replies to its polls. All rows go through the same steps, so a case that ends early must
    // also stay quiet afterwards.
    struct Case
    {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> polls; // empty: the default script
        Texts events;                   // of the first run and two polls
        int state;
        // Whether the game's data was made due. This takes a result that can serve as a request
        // path: "/game/voidrunner" does it, while "//elsewhere/x" ends the registration without
        // it.
        bool reread;
    } cases[] = {
        {"a result at once", {Reply(200, R"({"result_uri": "/game/voidrunner"})")}, {}, {"OnOperationStatus voidrunner 10 0"},
         OPSTATE_DONE, true},
        {"done without a result", {Reply(200, "{}")}, {}, {"OnOperationStatus voidrunner 10 0"}, OPSTATE_DONE, false},
        {"a result that is no request path", {Reply(200, R"({"result_uri": "//elsewhere/x"})")}, {},
         {"OnOperationStatus voidrunner 10 0"}, OPSTATE_DONE, false},
        {"an error of the Agent", {Reply(200, R"({"error": 2700, "error_details": {"why": "x"}})")}, {},
         {"OnOperationStatus voidrunner 10 0"}, OPSTATE_DONE, false},
        {"an error while polling", {Reply(200, R"({"response_uri": "/register/9"})")}, {Reply(200, R"({"error": 2})")},
         {"OnOperationStatus voidrunner 10 1", "OnOperationStatus voidrunner 10 0"}, OPSTATE_DONE, false},
        // Polls without a status, with another one, of the wrong type or cut short change
        // nothing: the registration polls on.
        {"polls saying nothing", {Reply(200, R"({"response_uri": "/register/9"})")},
         {Reply(200, "{}"), Reply(200, R"({"status": 1500})"), Reply(200, R"({"status": "1009"})")},
         {"OnOperationStatus voidrunner 10 1"}, OPSTATE_POLL, false},
        {"a poll cut short", {Reply(200, R"({"response_uri": "/register/9"})")}, {Reply(200, R"({"status": 10)")},
         {"OnOperationStatus voidrunner 10 1"}, OPSTATE_POLL, false},
        {"refused for good", {Reply(405, "{}")}, {}, {"OnAgentError agent 2300"}, OPSTATE_DONE, false},
        {"unknown path", {Reply(404, "{}")}, {}, {}, OPSTATE_DONE, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        s.Watch(GameData::MakeKey(kUid));
        ASSERT_TRUE(s.Control().Script("POST", "/register", c.first));
        if (!c.polls.empty())
        {
            ASSERT_TRUE(s.Control().Script("GET", "/register/9", c.polls));
        }
        Scoped<RegisterOperation> registration = Register(s, true);
        // The three steps of 500 after this turn allow three polls, one for each reply of "polls
        // saying nothing": no status, the number 1500, and "1009" as a string.
        EXPECT_EQ(s.Turn(), 1);
        (void)s.After(500);
        (void)s.After(500);
        (void)s.After(500);
        // The ways to fail differ in what is reported. An error in the reply's body gives only the
        // closing status 0, a 405 gives OnAgentError without a status, and a 404 gives no event.
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(registration->GetState(), c.state);
        EXPECT_EQ(s.TakeDue(GameData::MakeKey(kUid)), c.reread);
        // The registration is the first request in every case; the polls, if there are any, come
        // after it.
        EXPECT_EQ(s.TakeRequests().front(), std::string("POST /register ") + kBodyWithUid);
    }
}

TEST(RegisterOperationTest, InstructionsAreTakenBeforeTheStartAndAfterTheEndOnly)
{
    OperationScenario s;
    // The only scripted reply is given to each poll, so the registration never gets a result and
    // stays in its polling state until it is cancelled.
    ASSERT_TRUE(s.Control().Script("GET", "/register/1", {Reply(200, R"({"status": 1008})")}));
    Scoped<RegisterOperation> registration = Register(s, false);
    EXPECT_EQ(s.Turn(), 1);
    // Polling: new instructions are ignored.
    registration->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://ignored.example/");
    // The URL is still empty, so the call was dropped and not kept for later.
    EXPECT_TRUE(registration->GetInstructionsUrl().empty());
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.After(500), 1);
    // The same status 1008 is reported at each poll, not just when it changes.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 10 1", "OnOperationStatusCode voidrunner 1008",
                                     "OnOperationStatus voidrunner 10 1", "OnOperationStatusCode voidrunner 1008",
                                     "OnOperationStatus voidrunner 10 1"}));

    // Finished: an instructions URL starts a new registration, made due at once.
    ASSERT_TRUE(s.Control().Script("POST", "/register", {Reply(200, R"({"result_uri": "/game/voidrunner"})")}));
    // Cancel takes effect when the policy runs. RunPolicyNow makes that the next turn, without
    // waiting 500 for the next poll, and the turn sends the DELETE to the response URI
    // "/register/1".
    registration->Cancel();
    registration->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(registration->GetState(), OPSTATE_DONE);
    registration->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://patch.example/vr.json");
    // The two kinds of instructions exclude each other: setting the URL drops the JSON of the
    // first registration.
    EXPECT_TRUE(registration->GetInstructionsJson().empty());
    EXPECT_EQ(registration->GetState(), OPSTATE_START);
    EXPECT_EQ(s.Turn(), 1);
    const Texts requests = s.TakeRequests();
    // The five are the first POST, two polls, the DELETE at index 3 and the new POST at index 4.
    // The size is asserted because the lines below use these indexes.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3], "DELETE /register/1");
    // The uid is missing because SetSendUid(false) still holds for the second registration.
    EXPECT_EQ(requests[4], R"(POST /register {"instructions_url":"http://patch.example/vr.json"})");
}

TEST(RegisterOperationTest, InstructionsThatAreNoObjectAreNotSentAndTheRegistrationEndsIdle)
{
    // No text at all, an array, an object without its closing brace, and a bare number. The uid is
    // to be sent here, but there is no object to add it to.
    for (const std::string text : {"", "[1, 2]", R"({"instuctions_patch_url": "x")", "7"})
    {
        SCOPED_TRACE(text);
        OperationScenario s;
        Scoped<RegisterOperation> registration = Register(s, true, text);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{});
        // The closing status is raised although nothing was sent, so whoever waits for the
        // registration's end still sees it.
        EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 10 0"});
        EXPECT_EQ(registration->GetState(), OPSTATE_DONE);
    }
}
} // namespace
