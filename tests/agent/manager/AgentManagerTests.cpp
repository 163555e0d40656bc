// The manager: its events and watched games on their own, and a run of its handler
// thread against the Agent peer's default script.

#include "agent/manager/AgentManagerImpl.h"
#include "agent/wire/RequestBodies.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/agent/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;
using AgentTest::RecordingListener;

namespace
{
// A manager whose Agent is never reached: its events run on the calling thread.
std::unique_ptr<AgentManagerImpl> MakeOffline(const AgentTree& tree)
{
    // Only built, not started, so an event call has reached the listeners by the time it returns
    // and a test can compare at once. Tests that need the handler thread call Start themselves.
    return std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
}

TEST(AgentManagerEventsTest, ListenersRegisteredTwiceHearTwiceAndAreRemovedTogether)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    // The counts below start from zero, which shows that an event without listeners is not saved
    // for those who register later.
    manager->OnPlayable("wyndmoor"); // nobody listens: dropped
    RecordingListener first;
    RecordingListener second;
    manager->AddListener(&first);
    manager->AddListener(&second);
    manager->AddListener(&first);
    manager->OnPlayable("wyndmoor");
    // Three registrations stand: first, second, first. One event therefore gives first two texts
    // and second one.
    EXPECT_EQ(first.Texts().size(), 2u);
    EXPECT_EQ(second.Texts().size(), 1u);
    manager->RemoveListener(&first);
    // One removal takes out both entries of first, so the count falls from 3 to 1.
    EXPECT_EQ(manager->GetListenerCount(), 1u);
    manager->OnPlayable("wyndmoor");
    EXPECT_EQ(first.Texts().size(), 2u);
    EXPECT_EQ(second.Texts().size(), 2u);
    manager->RemoveListener(&second);
}

// Four calls leave three texts: "voidrunner" goes to the agent's own event with the version,
// "client" is dropped, and the other uids go to the game event, where the flag shows as new or
// old.
TEST(AgentManagerEventsTest, UpdateCompleteIsRoutedByUid)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->OnUpdateComplete("voidrunner", "1234", true);
    manager->OnUpdateComplete("client", "1234", true);
    manager->OnUpdateComplete("wyndmoor", "1234", false);
    // The routing compares case exactly: with a capital V this is an ordinary game. Resource
    // lookup, by contrast, ignores case.
    manager->OnUpdateComplete("Voidrunner", "1234", true);
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"OnAgentUpdateComplete voidrunner 1234",
                                                          "OnUpdateComplete wyndmoor old",
                                                          "OnUpdateComplete Voidrunner new"}));
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, WatchedGamesAreReadyWhenEveryListedGameReported)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->OnGameReady("emberfall"); // before the list: kept
    // Of the four entries only emberfall and wyndmoor are waited for; voidrunner and client are
    // not watched. Emberfall has reported already, so wyndmoor alone is outstanding and the ready
    // event must not come yet.
    manager->OnGameList({"voidrunner", "client", "emberfall", "wyndmoor"});
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"OnGameList voidrunner client emberfall wyndmoor"});
    manager->OnGameReady("wyndmoor");
    EXPECT_TRUE(listener.Has("OnWatchedGamesReady"));
    listener.Clear();
    manager->OnGameList({"other"}); // only the first list counts
    manager->OnGameReady("other");
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"OnGameList other"});
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, AFirstListWithoutWatchableGamesIsReadyAtOnce)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    // Neither entry is watched, so there is nothing to wait for and the ready event follows the
    // list within the same call.
    manager->OnGameList({"voidrunner", "client"});
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"OnGameList voidrunner client", "OnWatchedGamesReady"}));
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, ResourcesAreSharedByUidsDifferingInCase)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    manager->SetPollingDisabled(true);
    // Created under one spelling and then looked up under two others; both must give the same
    // object, not an equal copy.
    Scoped<GameResource> resource = manager->GetOrCreateGameResource("Wyndmoor");
    EXPECT_EQ(manager->GetOrCreateGameResource("WYNDMOOR"), resource);
    EXPECT_EQ(manager->FindGameResource("wyndmoor"), resource);
    // A plain find creates nothing: an unknown uid gives an empty pointer.
    EXPECT_FALSE(manager->FindGameResource("emberfall"));
}

// A context that records its calls into the same listener's list.
class RecordingContext : public InstallContext
{
public:
    // Context calls and listener events share one log, so their relative order can be checked in a
    // single list.
    RecordingContext(std::string uid, RecordingListener& log) : m_uid(std::move(uid)), m_log(log) {}
    const std::string& GetUid() override { return m_uid; }
    const std::string& GetPatchUrl() override { return m_patchUrl; }
    const std::string& GetProduct() override { return m_product; }
    const std::string& GetLocale() override { return m_locale; }
    const std::string& GetRegion() override { return m_region; }
    InstallType GetInstallType() override { return INSTALL_TYPE_TORRENT; }
    // OnGameList serves only as a way to write free text into the log, which is why the expected
    // texts begin with that name.
    void OnInstallRequested() override { m_log.OnGameList({"context requested " + m_uid}); }
    void OnInstallFormRequest(const Scoped<InstallForm>&) override { m_log.OnGameList({"context form " + m_uid}); }
    void OnInstallRequestPending() override { m_log.OnGameList({"context pending " + m_uid}); }
    void OnInstallStarted() override { m_log.OnGameList({"context started " + m_uid}); }

private:
    std::string m_uid;
    std::string m_patchUrl = "http://patch.example/wdm";
    std::string m_product = "wdm";
    std::string m_locale = "enUS";
    std::string m_region = "EU";
    // Held by reference, so the listener must outlive the context; the test declares it first.
    RecordingListener& m_log;
};

TEST(AgentManagerEventsTest, OneInstallContextPerGameNotYetPresentAndItsCallsComeFirst)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    manager->SetPollingDisabled(true);
    RecordingListener log;
    manager->AddListener(&log);
    RecordingContext first("wyndmoor", log);
    RecordingContext second("wyndmoor", log);
    // Adding a context calls its OnInstallRequested at once, which gives the first expected text.
    EXPECT_TRUE(manager->AddInstallContext(&first));
    // Same uid, so it is refused, and it leaves no "requested" text of its own.
    EXPECT_FALSE(manager->AddInstallContext(&second));
    manager->OnInstallFormRequest("emberfall", MakeRef<InstallForm>()); // no context: dropped
    manager->OnInstallFormRequest("wyndmoor", MakeRef<InstallForm>());
    manager->OnInstallRequestPending("wyndmoor");
    manager->OnInstallStarted("wyndmoor");
    // Five texts: one from the add, one each for form and pending, which go to the context alone,
    // and two for started, which the context hears before the listeners.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"OnGameList context requested wyndmoor",
                                                     "OnGameList context form wyndmoor",
                                                     "OnGameList context pending wyndmoor",
                                                     "OnGameList context started wyndmoor",
                                                     "OnInstallStarted wyndmoor"}));
    // Removal goes by the object and not by its uid, although both contexts carry the same one.
    // The pending call below still reaches first.
    manager->RemoveInstallContext(&second); // not the registered one: stays
    log.Clear();
    manager->OnInstallRequestPending("wyndmoor");
    EXPECT_EQ(log.Texts().size(), 1u);
    manager->RemoveInstallContext(&first);
    manager->OnInstallRequestPending("wyndmoor");
    // Still 1 from the call before: with first removed, the event finds no context and adds
    // nothing.
    EXPECT_EQ(log.Texts().size(), 1u);

    // A game the Agent already has gets no context.
    RecordingContext present("emberfall", log);
    ASSERT_TRUE(manager->GetOrCreateGameResource("emberfall")->SetInstalled(true));
    EXPECT_FALSE(manager->AddInstallContext(&present));
    manager->RemoveListener(&log);
}

// The manager runs its real handler thread, but each attempt to start the Agent fails. Waiting for
// the opt-in's error before registering anything fixes the order of the calls, so the checks can
// use indexes 0, 1 and 2.
TEST(AgentManagerRunTest, AnAgentThatCannotStartIsReportedForEveryMessageAndTheThreadGoesOn)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    manager->SetPollingDisabled(true);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->Start();
    // The opt-in's failed start.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return listener.Calls().size() == 1; }));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the error text open.
    EXPECT_EQ(listener.Calls()[0].text.rfind("OnAgentError agent ", 0), 0u);
    EXPECT_EQ(listener.Calls()[0].thread, "Policy Handler Thread");
    // A failed opt-in must not be marked as done.
    EXPECT_FALSE(manager->IsBetaOptInDone());

    manager->RegisterGame("wdm", "", "enUS", "EU", "/Games", "wyndmoor"); // no patch URL: nothing at all
    // Quotes in the URL, an empty locale and region and a trailing slash are all accepted; of the
    // two registrations only this one leads to reports.
    manager->RegisterGame("wdm", "http://patch.example/\"wdm\"", "", "", "/Games/Wyndmoor/", "emberfall");
    // The failed start, then the registration's report as it finished.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return listener.Calls().size() == 3; }));
    EXPECT_EQ(listener.Calls()[1].text.rfind("OnAgentError agent ", 0), 0u);
    EXPECT_EQ(listener.Calls()[2].text, "OnOperationStatus emberfall 10 0");
    // The call without a patch URL was dropped before a resource was made for the game.
    EXPECT_FALSE(manager->FindGameResource("wyndmoor"));
    Scoped<GameResource> resource = manager->FindGameResource("emberfall");
    ASSERT_TRUE(resource);
    // The operation can still be found on its resource after its report, so its final state can be
    // read.
    Scoped<Operation> registration = resource->FindOperation(AGENTOP_REGISTER);
    ASSERT_TRUE(registration);
    // The failed start finishes the registration (just after the report).
    EXPECT_TRUE(TestSupport::WaitFor([&] { return registration->GetState() == OPSTATE_DONE; }));
    // The thread is still running and the listener will be destroyed before the manager, so it has
    // to be removed here.
    manager->RemoveListener(&listener);
}

// The game as the Agent reported it: installed, with a known update method.
void MarkInstalled(AgentManager& manager, const std::string& uid)
{
    // Creates the resource if the game is unknown, then writes into the server's data directly,
    // with no request to the peer. The version, repair and backfill cases call this first; the
    // others do without it.
    Scoped<GameData> data = manager.GetOrCreateGameResource(uid)->GetGameData();
    // The handler thread may be running already. Holding the lock over both writes keeps a reader
    // that takes it from seeing the game installed without its update method.
    Halvorne::Lock::ScopedLock lock(data->GetLock());
    data->GetServerData()->installed = true;
    data->GetServerData()->updateMethod = UPDATE_METHOD_KLVS;
}

// One public call on a started manager in passive mode gives exactly these requests
// (the status reads and the opt-in on "/agent" aside), in this order.
TEST(AgentManagerRunTest, EachCallSendsItsOperationsFirstRequest)
{
    struct Expected
    {
        std::string method;
        std::string path;
        std::string body;
    };
    struct Case
    {
        const char* name;
        std::function<void(AgentManager&)> call;
        std::vector<Expected> requests;
    };
    // Version and repair spell their bodies out, while backfill and shortcut take theirs from the
    // request builders, so those two check that the arguments arrive and not the wording. The raw
    // case shows that an empty body goes out as a GET and that a null callback is accepted.
    const std::vector<Case> cases = {
        {"version", [](AgentManager& m) {
             MarkInstalled(m, "wyndmoor");
             m.CheckVersion("wyndmoor");
         }, {{"POST", "/version", R"({"uid":"wyndmoor"})"}}},
        {"repair", [](AgentManager& m) {
             MarkInstalled(m, "wyndmoor");
             m.StartRepair("wyndmoor", false);
         },
         {{"POST", "/repair", R"({"uid":"wyndmoor"})"}}},
        {"backfill", [](AgentManager& m) {
             MarkInstalled(m, "wyndmoor");
             m.StartBackfill("wyndmoor", true);
         },
         {{"POST", "/backfill", BuildBackfillBody("wyndmoor", true)}}},
        {"shortcut", [](AgentManager& m) { m.CreateShortcut("wyndmoor", "Wyndmoor"); },
         {{"POST", "/createshortcut", BuildShortcutBody("wyndmoor", "Wyndmoor")}}},
        // Passive mode deletes no install resource after the uninstall.
        {"uninstall", [](AgentManager& m) { m.Uninstall("wyndmoor"); }, {{"DELETE", "/game/wyndmoor", ""}}},
        {"raw", [](AgentManager& m) { m.SendRawMessage("/createshortcut", "", nullptr); },
         {{"GET", "/createshortcut", ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new peer and manager for each case, so requests of an earlier case cannot appear in
        // this one's list.
        AgentTree tree;
        const int port = tree.Start();
        ASSERT_GT(port, 0);
        const PeerControl control(port);
        AgentManagerImpl manager(MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
        // Set before Start, so that no background polling mixes its requests with those of the
        // call.
        manager.SetPollingDisabled(true);
        manager.Start();
        c.call(manager);
        std::vector<AgentTest::PeerRequest> sent;
        const bool arrived = TestSupport::WaitFor([&] {
            // The peer is asked for its list again on each try, so the earlier result is cleared
            // or requests would be counted twice.
            sent.clear();
            for (AgentTest::PeerRequest& request : control.Requests())
            {
                if (request.path != "/agent")
                {
                    sent.push_back(std::move(request));
                }
            }
            // Not an exact match, so that a surplus request ends the wait too and is then reported
            // by the count check below.
            return sent.size() >= c.requests.size();
        });
        EXPECT_TRUE(arrived);
        manager.Stop();
        // Has to be an ASSERT: the loop indexes c.requests by the size of sent.
        ASSERT_EQ(sent.size(), c.requests.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ(sent[i].method, c.requests[i].method);
            EXPECT_EQ(sent[i].path, c.requests[i].path);
            EXPECT_EQ(sent[i].body, c.requests[i].body);
        }
    }
}

TEST(AgentManagerRunTest, AStartedManagerOptsInReadsTheGameListAndSaysGoodbyeAtStop)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    const PeerControl control(port);
    auto manager = std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP_THEN_PIPE, ""));
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->Start();
    // This event comes after the opt-in and the game list, so once it is seen both can be checked
    // without another wait. The peer lists only voidrunner, which is not watched, so it needs no
    // game to report ready.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return listener.Has("OnWatchedGamesReady"); }));
    EXPECT_TRUE(manager->IsBetaOptInDone());
    EXPECT_TRUE(listener.Has("OnGameList voidrunner"));
    for (const RecordingListener::Call& call : listener.Calls())
    {
        EXPECT_EQ(call.thread, "Policy Handler Thread") << call.text;
    }
    const auto requests = control.Requests();
    // At least the status read of the connect and the opt-in itself.
    ASSERT_GE(requests.size(), 2u);
    // The opt-in is the handler thread's first job (after the connect's status read).
    bool sawOptIn = false;
    // Walks up to the first POST to "/agent" and stops there. Requests before it may only go to
    // "/agent"; later ones are not looked at.
    for (const AgentTest::PeerRequest& request : requests)
    {
        if (request.method == "POST" && request.path == "/agent")
        {
            EXPECT_EQ(request.body, R"({"opt_in_feedback":true})");
            sawOptIn = true;
            break;
        }
        EXPECT_EQ(request.path, "/agent") << "nothing before the opt-in but the status";
    }
    EXPECT_TRUE(sawOptIn);

    // A raw request made elsewhere runs on the handler thread and calls back there.
    std::atomic<int> result{-1};
    std::string thread;
    manager->SendRawMessage("/createshortcut", R"({"uid":"voidrunner","title":"x"})", [&](int code) {
        // Written before result. The string is not atomic, so the test may read it only after it
        // has seen result change.
        thread = Halvorne::Thread::GetName();
        result = code;
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(thread, "Policy Handler Thread");

    manager->RemoveListener(&listener);
    // An explicit stop, so that the goodbye is sent while the tree is still alive and its port can
    // be probed.
    manager->Stop();
    // The farewell DELETE of "/agent" ends the peer.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !AgentTest::HttpCall(port, "GET", "/agent").ok; }));
}

// The peer is up and would record a request, so its empty list shows that neither building nor
// destroying a manager connects.
TEST(AgentManagerRunTest, AManagerNeverStartedSendsNothingButTheGoodbyeWhenConnected)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    const PeerControl control(port);
    {
        // The inner scope runs the destructor before the peer's list is read.
        AgentManagerImpl manager(MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    }
    EXPECT_TRUE(control.Requests().empty()) << "never connected, so no goodbye either";
}
} // namespace
