// Runs through the CTest fixture "httppeer": the peer that the whole test run shares.

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

using TestSupport::PeerReply;

TEST(SharedPeer, TheFixtureStartedItAndTestsKeepToTheirPrefixes)
{
    // Checked first, so a run outside ctest stops here with the hint instead of going on to ask
    // for the shared peer.
    ASSERT_NE(std::getenv("HALVORNE_HTTPPEER_PORT_FILE"), nullptr)
        << "run through ctest, which starts the shared peer and names its port file";
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    ASSERT_GT(peer.Port(), 0);
    const std::string mine = TestSupport::UniquePeerPrefix();
    const std::string other = TestSupport::UniquePeerPrefix();
    // The counts below rely on distinct prefixes, as other tests may be using the same peer.
    ASSERT_NE(mine, other);

    // The replies are expected in list order: 503 for the first request, then the body "shared"
    // for the second.
    ASSERT_TRUE(peer.Script(mine + "file", {PeerReply{.status = 503}, PeerReply{.body = "shared"}}));
    httplib::Client client("127.0.0.1", peer.Port());
    EXPECT_EQ(client.Get(mine + "file")->status, 503);
    const httplib::Result second = client.Get(mine + "file");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "shared");
    // Nothing is scripted under this prefix, so the peer answers 404, yet the request is still
    // counted below.
    EXPECT_EQ(client.Get(other + "file")->status, 404);

    EXPECT_EQ(peer.Requests(mine).size(), 2u);
    EXPECT_EQ(peer.Requests(other).size(), 1u);
    ASSERT_TRUE(peer.Reset(mine));
    EXPECT_EQ(peer.Requests(mine).size(), 0u);
    // Resetting one prefix must leave the other's record in place.
    EXPECT_EQ(peer.Requests(other).size(), 1u);
    ASSERT_TRUE(peer.Reset(other));
}

TEST(SharedPeer, ServesFilesPutUnderItsRoot)
{
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    const std::string prefix = TestSupport::UniquePeerPrefix();
    ASSERT_TRUE(peer.PutFile(prefix + "data.bin", "0123456789"));
    httplib::Client client("127.0.0.1", peer.Port());
    // Range ends are inclusive, so bytes 3 to 5 of the ten digits are "345", sent as 206 partial
    // content.
    const httplib::Result result = client.Get(prefix + "data.bin", {{"Range", "bytes=3-5"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 206);
    EXPECT_EQ(result->body, "345");
    ASSERT_TRUE(peer.Reset(prefix));
}
