/*
 * Checks the geo-IP lookup from both ends: the header parser, handed plain bytes through Read, and
 * the whole lookup against an HTTP peer on the loopback. The host and the cached answer outlive a
 * test, so a lookup test points the host at its own peer, drops the cache and scripts the reply
 * before it asks. The number of requests the peer saw then tells whether an answer was kept, since
 * a kept one costs no request.
 */
#include "analytics/geoip/GeoIp.h"

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using TestSupport::PeerReply;

namespace
{
qva::GeoIpInfo Read(const std::string& headers)
{
    qva::GeoIpInfo info;
    // A refused block marks the test as failed but info is still returned, as EXPECT_TRUE does not
    // leave the function.
    EXPECT_TRUE(qva::ReadGeoIpHeaders(headers.data(), headers.size(), info));
    return info;
}
} // namespace

TEST(GeoIp, HeaderRules)
{
    struct Case
    {
        const char* headers;
        const char* region;
        const char* country;
    };
    // Values lose the blanks around them and come out in capitals. Two regions are mapped: ASIA
    // with country CN gives CN, whichever header comes first, and SEA gives SG.
    const Case cases[] = {
        {"X-Geoip-Country: de\r\nX-Geoip-Region: eu \r\n", "EU", "DE"},
        {"X-Geoip-Country: cn\r\nX-Geoip-Region: ASIA\r\n", "CN", "CN"},
        {"X-Geoip-Region: ASIA\r\nX-Geoip-Country: cn\r\n", "CN", "CN"},
        {"X-Geoip-Region: sea\r\n", "SG", ""},
        {"x-geoip-region: eu\r\n", "", ""}, // names are exact
        {"no colon\r\nX-Geoip-Region:\tkr\t\r\n", "KR", ""},
    };
    for (const Case& c : cases)
    {
        const qva::GeoIpInfo info = Read(c.headers);
        EXPECT_EQ(info.region, c.region) << c.headers;
        EXPECT_EQ(info.country, c.country) << c.headers;
    }
    qva::GeoIpInfo info;
    // The length is given by hand because strlen would stop at the NUL: 16 characters of name,
    // colon and space, then e, NUL, u, CR and LF make 21.
    EXPECT_FALSE(qva::ReadGeoIpHeaders("X-Geoip-Region: e\0u\r\n", 21, info));
}

TEST(GeoIp, AskedOnceAndCachedOnlyWhenUsable)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    qva::ResetGeoIpCache();
    // The first three replies serve one request each, in this order; the last is not limited to
    // one.
    ASSERT_TRUE(peer.Client().Script(
        "/geoip", std::vector<PeerReply>{
                      PeerReply{.status = 200, .headers = {{"X-Geoip-Region", "EU"}, {"X-Geoip-Country", "DE"}}, .times = 1},
                      PeerReply{.status = 204, .headers = {{"X-Geoip-Region", "U$"}}, .times = 1},
                      PeerReply{.status = 204, .headers = {{"X-Geoip-Country", "de"}}, .times = 1},
                      PeerReply{.status = 204, .headers = {{"X-Geoip-Country", "de"}, {"X-Geoip-Region", "eu"}}},
                  }));
    const std::pair<std::string, std::string> fallback{"US", ""};
    auto pair = [](const qva::GeoIpInfo& info) { return std::make_pair(info.region, info.country); };
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), fallback); // 200 is no answer
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), fallback); // a region that is no region
    // An answer without a region is given as it is and kept by nobody.
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), std::make_pair(std::string(), std::string("DE")));
    EXPECT_EQ(peer.Client().Requests("/geoip").size(), 3u);
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), std::make_pair(std::string("EU"), std::string("DE")));
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), std::make_pair(std::string("EU"), std::string("DE")));
    EXPECT_EQ(peer.Client().Requests("/geoip").size(), 4u); // the cached answer asks nothing

    // The kept EU/DE answer is dropped first, so that the call has to turn to the new host, where
    // a failed lookup gives the fallback.
    qva::ResetGeoIpCache();
    qva::SetGeoIpHost("127.0.0.1:1");
    EXPECT_EQ(pair(qva::GetGeoIpInfo()), fallback);
}

TEST(GeoIp, AnyRunOfLettersIsARegionAndIsKept)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    // Sixteen letters still pass and seventeen do not; a blank, a hyphen or a single letter is
    // refused as well.
    const struct
    {
        const char* header;
        const char* region; // "US": refused, and asked again on the next call
    } cases[] = {
        {"asia", "ASIA"},
        {"Europe", "EUROPE"},
        {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},
        {"abcdefghijklmnopq", "US"}, // too long for an analytics field
        {"as ia", "US"},
        {"as-ia", "US"},
        {"e", "US"},
    };
    for (const auto& c : cases)
    {
        qva::ResetGeoIpCache();
        ASSERT_TRUE(peer.Client().Reset("/geoip"));
        ASSERT_TRUE(peer.Client().Script(
            "/geoip", std::vector<PeerReply>{PeerReply{.status = 204, .headers = {{"X-Geoip-Region", c.header}}}}));
        EXPECT_EQ(qva::GetGeoIpInfo().region, c.region) << c.header;
        EXPECT_EQ(qva::GetGeoIpInfo().region, c.region) << c.header;
        const std::size_t asked = peer.Client().Requests("/geoip").size();
        // An accepted region serves the second call from the cache, so one request is seen; a
        // refused one leaves nothing to keep, so both calls ask.
        EXPECT_EQ(asked, std::string(c.region) == "US" ? 2u : 1u) << c.header;
    }
    qva::ResetGeoIpCache();
}

// A host that takes the lookup and says nothing, or trickles, holds the caller up no
// longer than the answer wait; later callers get the fallback at once while the lookup
// goes on; a stop ends it at once.
TEST(GeoIp, AHostThatDoesNotAnswerHoldsTheCallerOnlyForTheAnswerWait)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    // The silent reply is due after 600000 ms, ten minutes, far beyond the test. Both rows name
    // EU, so a US below can only be the fallback.
    const struct
    {
        const char* name;
        PeerReply reply;
    } cases[] = {
        {"silent", PeerReply{.status = 204, .headers = {{"X-Geoip-Region", "EU"}}, .delayMs = 600000}},
        {"trickling", PeerReply{.headers = {{"X-Geoip-Region", "EU"}}, .generate = 100000, .rate = 1}},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases)
    {
        qva::ResetGeoIpCache();
        ASSERT_TRUE(peer.Client().Reset("/geoip"));
        ASSERT_TRUE(peer.Client().Script("/geoip", c.reply));
        const auto asked = Clock::now();
        EXPECT_EQ(qva::GetGeoIpInfo().region, "US") << c.name;
        const auto firstTook = Clock::now() - asked;
        // The lower bound, loosened by 50 ms, shows that the first call really waited; the upper
        // one leaves three seconds for a slow machine.
        EXPECT_GE(firstTook, qva::kGeoIpAnswerWait - std::chrono::milliseconds(50)) << c.name;
        EXPECT_LT(firstTook, qva::kGeoIpAnswerWait + std::chrono::seconds(3)) << c.name;
        const auto again = Clock::now();
        EXPECT_EQ(qva::GetGeoIpInfo().region, "US") << c.name;
        EXPECT_LT(Clock::now() - again, std::chrono::seconds(1))
            << c.name << ": the lookup under way is not waited for again";
        EXPECT_EQ(peer.Client().Requests("/geoip").size(), 1u) << c.name;
        const auto stop = Clock::now();
        // Ends this row's lookup before the next row resets the cache and the peer.
        qva::StopGeoIpLookup();
        EXPECT_LT(Clock::now() - stop, std::chrono::seconds(2)) << c.name;
    }
    qva::ResetGeoIpCache();
}

// A slow answer is no failure: it comes after the caller stopped waiting, and serves the
// calls after it without another request.
TEST(GeoIp, AnAnswerThatComesLateServesTheLaterCalls)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    qva::SetGeoIpHost("127.0.0.1:" + std::to_string(peer.Port()));
    qva::ResetGeoIpCache();
    // The count is added to 1500 as a plain number, which is right only while kGeoIpAnswerWait is
    // kept in milliseconds: a wait of 1000 would give 2500.
    const unsigned lateMs = static_cast<unsigned>(qva::kGeoIpAnswerWait.count()) + 1500;
    ASSERT_TRUE(peer.Client().Script(
        "/geoip", PeerReply{.status = 204,
                            .headers = {{"X-Geoip-Region", "eu"}, {"X-Geoip-Country", "de"}},
                            .delayMs = lateMs}));
    EXPECT_EQ(qva::GetGeoIpInfo().region, "US");
    // The time limit for the polling: if the answer never comes, info stays at US and the checks
    // after the loop fail instead of the test hanging.
    const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    qva::GeoIpInfo info;
    while (std::chrono::steady_clock::now() < answered)
    {
        info = qva::GetGeoIpInfo();
        if (info.region != "US")
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(info.region, "EU");
    EXPECT_EQ(info.country, "DE");
    // The first call and the polls share one request, so a poll made while the lookup is under way
    // starts no second one.
    EXPECT_EQ(peer.Client().Requests("/geoip").size(), 1u);
    qva::ResetGeoIpCache();
}
