// The halvorne-httppeer program: how it reports its port, writes its files, refuses bad
// arguments and stops.

#include "tests/support/HttpPeerClient.h"
#include "tests/support/QuietRun.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::PeerReply;

namespace
{
// Runs the program to its end with its output discarded; its exit status, or -1.
int RunToEnd(std::vector<std::string> arguments)
{
    // The program's own path goes in front, as the command to run. The vector is taken by value,
    // so the caller's list stays as it was.
    arguments.insert(arguments.begin(), TestSupport::HttpPeerExecutable());
    return TestSupport::RunQuietly(std::move(arguments));
}

// "Connection: close" asks the peer to end the connection after its reply, so the exchange need
// not wait out the 10 seconds. Only the body comes back; the status is not looked at.
std::string Get(int port, const std::string& target)
{
    const TestSupport::RawReply reply = TestSupport::RawHttpExchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s);
    return TestSupport::ParseResponse(reply.bytes).body;
}
} // namespace

TEST(HttpPeerProgram, ReportsItsPortServesItsRootAndStopsCleanly)
{
    // Declared before the peer, so it is destroyed after it and the folder exists for as long as
    // the peer serves it.
    TestSupport::TempDir root;
    TestSupport::WriteFile(root / "file.txt", "from the root");
    TestSupport::PrivateHttpPeer peer(root.Path());
    ASSERT_TRUE(peer.Running());
    ASSERT_GT(peer.Port(), 0);
    EXPECT_EQ(Get(peer.Port(), "/file.txt"), "from the root");
    ASSERT_TRUE(peer.Client().Script("/t/p/x", PeerReply{.body = "scripted"}));
    EXPECT_EQ(Get(peer.Port(), "/t/p/x"), "scripted");
    // Only requests under the prefix are listed, so the earlier one for /file.txt is not counted.
    EXPECT_EQ(peer.Client().Requests("/t/p/").size(), 1u);
    EXPECT_TRUE(peer.Stop()) << "SIGTERM ends the peer with status 0";
    EXPECT_FALSE(peer.Running());
}

TEST(HttpPeerProgram, WritesPortAndPidFilesAndRemovesThemOnExit)
{
    TestSupport::TempDir folder;
    const std::string portFile = folder / "port";
    const std::string pidFile = folder / "pid";
    TestSupport::PrivateHttpPeer peer("", {"--port-file", portFile, "--pid-file", pidFile});
    ASSERT_TRUE(peer.Running());
    EXPECT_EQ(TestSupport::ReadFile(portFile), std::to_string(peer.Port()) + "\n");
    EXPECT_EQ(TestSupport::ReadFile(pidFile), std::to_string(peer.Pid()) + "\n");
    EXPECT_TRUE(peer.Stop());
    // A result other than 0 from access means that the file is no longer found. The peer must have
    // stopped before this is asked.
    EXPECT_NE(access(portFile.c_str(), F_OK), 0);
    EXPECT_NE(access(pidFile.c_str(), F_OK), 0);
}

TEST(HttpPeerProgram, RefusesBadArgumentsAndTakenPorts)
{
    TestSupport::TempDir folder;
    // Arguments that are wrong in themselves end with status 2. 65536 is one above the highest
    // port, and the last entry lacks its value.
    const std::vector<std::vector<std::string>> kBad = {
        {"--port", "abc"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--threads", "0"},
        {"--root", folder / "missing"},
        {"--unknown", "1"},
        {"--root"},
    };
    for (const std::vector<std::string>& arguments : kBad)
    {
        EXPECT_EQ(RunToEnd(arguments), 2) << arguments[0];
    }
    // Holds its port while the second run asks for the same one. Arguments that are well formed
    // but cannot be carried out end with status 1, as does a port file in a folder that does not
    // exist.
    TestSupport::PrivateHttpPeer first;
    ASSERT_TRUE(first.Running());
    EXPECT_EQ(RunToEnd({"--port", std::to_string(first.Port())}), 1) << "a port in use";
    EXPECT_EQ(RunToEnd({"--port-file", folder / "no/such/folder/port"}), 1);
}
