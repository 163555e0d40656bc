/*
 * Checks how the text answer of a proxy script becomes a proxy address. ParseProxyList splits the
 * answer at semicolons into entries, and ChooseProxy takes the first one that decides: a usable
 * HTTP or HTTPS entry yields host and port, while DIRECT or a SOCKS kind means no proxy.
 */
#include "core/net/ProxyList.h"

#include <gtest/gtest.h>

using namespace Halvorne::Proxy;

TEST(ProxyList, TheFirstDecidingEntryChoosesTheProxy)
{
    struct Case
    {
        const char* answer;
        const char* proxy; // null: a direct connection
    };
    // A port left out becomes 8080, but one written as 0, 65536 or nothing after the colon spoils
    // its entry; 08080 is read as the number 8080.
    const Case cases[] = {
        {"PROXY cache.test:3128", "cache.test:3128"},
        {"PROXY cache.test", "cache.test:8080"},
        {"  proxy   Cache.Test:1 ;DIRECT", "Cache.Test:1"},
        {"HTTP h.test:80", "h.test:80"},
        {"HTTPS s.test:443", "s.test:443"},
        {"PROXY [::1]:9", "[::1]:9"},
        {"PROXY [fe80::1]", "[fe80::1]:8080"},
        {"PROXY 10.0.0.1:65535", "10.0.0.1:65535"},
        {"DIRECT", nullptr},
        {"DIRECT; PROXY later.test:1", nullptr},
        {"SOCKS s.test:1080; PROXY later.test:1", nullptr},
        {"SOCKS5 s.test:1080", nullptr},
        {"SOCKS4 s.test", nullptr},
        // Unknown kinds and unusable addresses are passed over.
        {"QUIC q.test:1; PROXY next.test:2", "next.test:2"},
        {"PROXY http://evil.test:1; PROXY next.test:2", "next.test:2"},
        {"PROXY user@evil.test:1; PROXY next.test:2", "next.test:2"},
        {"PROXY a.test:0; PROXY a.test:65536; PROXY a.test:; PROXY a.test:08080", "a.test:8080"},
        {"PROXY a.test:1:2; PROXY a b; PROXY; PROXY [::1; PROXY [zz]:1; PROXY -a.test", nullptr},
        {"PROXY a.test/x; PROXY a.test:1/x; DIRECT x.test; PROXY ok.test", "ok.test:8080"},
        {"PROXY a.test:123456", nullptr},
        {"", nullptr},
        {" ; ;; ", nullptr},
        {"undefined", nullptr},
        {"PROXY a\x01.test:1", nullptr},
    };
    for (const Case& c : cases)
    {
        // Holds a wrong value beforehand, so a found proxy must really overwrite it.
        std::string address = "stale";
        const bool found = ChooseProxy(ParseProxyList(c.answer), &address);
        EXPECT_EQ(found, c.proxy != nullptr) << c.answer;
        if (c.proxy)
        {
            EXPECT_EQ(address, c.proxy) << c.answer;
        }
    }
}

TEST(ProxyList, EntriesKeepTheirOrderAndKinds)
{
    // Six pieces give five entries: the blank one vanishes, while bogus stays as PROXY_KIND_OTHER
    // with an empty host.
    const auto entries = ParseProxyList("PROXY a.test:1; bogus; SOCKS b.test; ; DIRECT ; HTTPS [::2]:3");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].kind, PROXY_KIND_HTTP);
    EXPECT_EQ(entries[0].host, "a.test");
    EXPECT_EQ(entries[0].port, 1);
    EXPECT_EQ(entries[1].kind, PROXY_KIND_OTHER);
    EXPECT_EQ(entries[1].host, "");
    EXPECT_EQ(entries[2].kind, PROXY_KIND_SOCKS);
    // The 8080 default is not filled in for a SOCKS entry.
    EXPECT_EQ(entries[2].port, 0);
    EXPECT_EQ(entries[3].kind, PROXY_KIND_DIRECT);
    EXPECT_EQ(entries[4].kind, PROXY_KIND_HTTPS);
    EXPECT_EQ(entries[4].host, "[::2]");
    EXPECT_EQ(entries[4].port, 3);
}
