// The server connection shared by threads: reconnects, toggles and stamped requests on
// some threads while others read its fields; a shutdown that waits for a connect; and a
// connect that waited for another thread's failed one.

#include "agent/connection/AgentServer.h"

#include "tests/agent/support/AgentPeerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace Agent;

TEST(AgentServerConcurrency, FieldsStayWholeWhileThreadsReconnectAndRead)
{
    AgentTest::AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    const Scoped<AgentServer> server = MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, "");
    server->Connect();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back([&] {
            while (!stop)
            {
                AgentRequest request;
                server->PrepareRequest(request);
                if (request.headers.at("Authorization") != AgentTest::kPeerToken || request.port != port ||
                    server->GetVersion() != "1.2.3.4" || server->GetAgentPath() != tree.Bundle())
                {
                    ++bad;
                }
                (void)server->GetUserId();
                (void)server->GetSession();
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i)
        {
            server->Reconnect();
            server->ToggleTransport();
        }
        stop = true;
    });
    writer.join();
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(bad, 0);
}

TEST(AgentServerConcurrency, ShutdownOnAnotherThreadEndsAConnectThatWaits)
{
    AgentTest::AgentTree tree(false);
    std::filesystem::create_directories(tree.Bundle() + "/Contents/MacOS");
    AgentTest::WriteText(tree.Bundle() + "/Contents/MacOS/Agent", "#!/bin/sh\nexit 0\n", 0755);
    const Scoped<AgentServer> server = MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, "");
    std::atomic<bool> threw{false};
    std::thread connecting([&] {
        try
        {
            server->Connect();
        }
        catch (const AgentLaunchException&)
        {
            threw = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    server->Shutdown();
    connecting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(threw);
}

TEST(AgentServerConcurrency, AConnectThatWaitedForAFailedOneTakesItsFailureAndStartsNothing)
{
    AgentTest::AgentTree tree(false);
    std::filesystem::create_directories(tree.Bundle() + "/Contents/MacOS");
    const std::string launches = tree.Root() + "/launches";
    AgentTest::WriteText(tree.Bundle() + "/Contents/MacOS/Agent",
                         "#!/bin/sh\necho launched >> " + AgentTest::Quote(launches) + "\nexit 0\n", 0755);
    const Scoped<AgentServer> server = MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, "");
    // A connect stays in its wait for the launched Agent long after the launch.
    server->StatusCheck().startLimitMs = 5000;
    using Clock = std::chrono::steady_clock;
    const auto connect = [&server] {
        try
        {
            server->Connect();
        }
        catch (const AgentLaunchException&)
        {
            return Clock::now();
        }
        return Clock::time_point{};
    };
    // The first thread connects twice in a row, as the handler thread does for one
    // message after another; the second waits for the lock while the first connect runs.
    Clock::time_point firstFailed;
    Clock::time_point againFailed;
    std::thread first([&] {
        firstFailed = connect();
        againFailed = connect();
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !TestSupport::ReadFile(launches).empty(); }));
    Clock::time_point secondFailed;
    std::thread second([&] { secondFailed = connect(); });
    second.join();
    first.join();
    ASSERT_NE(firstFailed, Clock::time_point{});
    ASSERT_NE(secondFailed, Clock::time_point{});
    ASSERT_NE(againFailed, Clock::time_point{});
    // It took the failure it waited for, neither starting the Agent itself nor waiting
    // for the connect after it: two starts in all, both the first thread's.
    EXPECT_LT(secondFailed, againFailed);
    EXPECT_EQ(TestSupport::ReadFile(launches), "launched\nlaunched\n");
    EXPECT_TRUE(server->LastConnectFailed());
}
