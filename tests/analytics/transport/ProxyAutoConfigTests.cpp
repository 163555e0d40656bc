// Proxy auto-configuration scripts served by the HTTP test peer, run for the URLs of
// analytics transfers.
#include "analytics/transport/HttpTransfer.h"
#include "core/net/ProxyAutoConfig.h"
#include "core/net/SystemProxy.h"

#include "tests/analytics/support/ProcFiles.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

using namespace qva::analytics;
using namespace Halvorne::Proxy;
using TestSupport::PeerReply;

namespace
{
using AnalyticsTest::ReadProcFile;

const char* kScript = R"(function FindProxyForURL(url, host) {
    if (host == "a.test") return "PROXY cache.test:3128; DIRECT";
    if (dnsDomainIs(host, ".direct.test")) return "DIRECT";
    if (host == "socks.test") return "SOCKS s.test:1080; PROXY cache.test:1";
    if (host == "bare.test") return "PROXY bare-cache.test";
    if (shExpMatch(url, "https://*")) return "HTTPS secure.test:443";
    return "NONSENSE; PROXY last.test:9";
}
)";

// The processes whose parent is this one.
std::set<int> ChildProcesses()
{
    std::set<int> children;
    DIR* proc = opendir("/proc");
    if (!proc)
    {
        return children;
    }
    while (dirent* entry = readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
        {
            continue;
        }
        const std::string stat = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
        {
            children.insert(std::atoi(entry->d_name));
        }
    }
    closedir(proc);
    return children;
}

// A server that takes connections (the kernel completes them) and never answers.
class SilentServer
{
public:
    SilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    [[nodiscard]] std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    [[nodiscard]] bool Running() const { return m_port != 0; }

private:
    int m_fd = -1;
    int m_port = 0;
};

long long TicksFromNow(std::chrono::milliseconds delay)
{
    return (std::chrono::steady_clock::now() + delay).time_since_epoch().count();
}

class ProxyAutoConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_peer.Running());
        // No desktop settings and no proxy variables but the ones a test sets; a plain
        // proxy in the environment shows that the script comes first.
        m_environment.Set("PATH", m_noTools.Path());
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        {
            m_environment.Unset(name);
        }
        m_environment.Set("http_proxy", "environment.test:1");
        m_environment.Set("auto_proxy", m_peer.Client().Url("/proxy.pac"));
        // An ordinary run, even under sudo.
        m_environment.Unset("PKEXEC_UID");
        m_environment.Unset("SUDO_UID");
        m_saved = GetProxyLookupLimits();
        m_savedProgram = ProxyScriptProgram();
        SetProxyScriptProgram(HALVORNE_PROXY_SCRIPT_PROGRAM);
    }
    void TearDown() override
    {
        SetProxyLookupLimits(m_saved);
        SetProxyScriptProgram(m_savedProgram);
    }

    void Serve(const std::string& script) const
    {
        ASSERT_TRUE(m_peer.Client().Script(
            "/proxy.pac",
            PeerReply{.headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}}, .body = script}));
    }
    void Bound(std::chrono::milliseconds bound) const
    {
        ProxyLookupLimits limits = m_saved;
        limits.autoConfiguration = bound;
        SetProxyLookupLimits(limits);
    }
    // The proxy for url; nothing for a direct connection.
    static std::optional<std::string> Proxy(const std::string& url)
    {
        std::vector<std::string> out{"stale"};
        const bool found = FindSystemProxy(url, out);
        EXPECT_EQ(out.size(), found ? 1u : 0u) << url;
        return found && !out.empty() ? std::optional<std::string>(out[0]) : std::nullopt;
    }

    TestSupport::PrivateHttpPeer m_peer;
    TestSupport::TempDir m_noTools;
    TestSupport::ScopedEnvironment m_environment;
    ProxyLookupLimits m_saved;
    std::string m_savedProgram;
};
} // namespace

TEST_F(ProxyAutoConfigTest, TheScriptChoosesByHostAndComesBeforeTheEnvironment)
{
    Serve(kScript);
    struct Case
    {
        const char* url;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"http://a.test/x", "cache.test:3128"},
        {"http://A.Test/upper", "cache.test:3128"}, // the host is given in lower case
        {"http://www.direct.test/", std::nullopt},
        {"http://socks.test/", std::nullopt},
        {"http://bare.test/", "bare-cache.test:8080"},
        {"https://other.test/", "secure.test:443"},
        {"http://other.test/", "last.test:9"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Proxy(c.url), c.proxy) << c.url;
    }
    const auto fetches = m_peer.Client().Requests("/proxy.pac");
    ASSERT_EQ(fetches.size(), std::size(cases));
    EXPECT_EQ(fetches[0].Header("User-Agent"), "Bootstrapper/1.0.0.2810");
}

TEST_F(ProxyAutoConfigTest, ATransferGoesThroughTheScriptsProxy)
{
    Serve("function FindProxyForURL(url, host) { return host == 'origin.test' ? 'PROXY 127.0.0.1:" +
          std::to_string(m_peer.Port()) + "' : 'DIRECT'; }");
    HttpTransfer transfer;
    transfer.url = "http://origin.test/through-the-proxy";
    (void)PerformHttpRequest(transfer);
    bool proxied = false;
    for (const auto& request : m_peer.Client().Requests(""))
    {
        proxied = proxied || request.target == "http://origin.test/through-the-proxy";
    }
    EXPECT_TRUE(proxied); // the peer, as the proxy, got the request in absolute form
}

TEST_F(ProxyAutoConfigTest, ScriptsThatFailGiveADirectConnection)
{
    const std::string withZero =
        std::string("function FindProxyForURL() { return 'PROXY a.test:1'; }") + '\0';
    struct Case
    {
        const char* name;
        std::vector<PeerReply> replies;
    };
    const Case cases[] = {
        {"does not parse",
         {PeerReply{.body = "function FindProxyForURL(url, host) { return 'PROXY a.test:1'; "}}},
        {"throws", {PeerReply{.body = "function FindProxyForURL(url, host) { throw 'no'; }"}}},
        {"has no function", {PeerReply{.body = "var proxy = 'PROXY a.test:1';"}}},
        {"answers a number", {PeerReply{.body = "function FindProxyForURL(url, host) { return 5; }"}}},
        {"answers nothing usable",
         {PeerReply{.body = "function FindProxyForURL(url, host) { return 'PROXY a b'; }"}}},
        {"is missing",
         {PeerReply{.status = 404, .body = "function FindProxyForURL() { return 'PROXY a.test:1'; }"}}},
        {"holds a zero byte", {PeerReply{.body = withZero}}},
        {"is too large", {PeerReply{.generate = 1024 * 1024 + 1}}},
        {"is cut short",
         {PeerReply{.body = "function FindProxyForURL() { return 'PROXY a.test:1'; }", .truncateAt = 10}}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_peer.Client().Script("/proxy.pac", c.replies)) << c.name;
        EXPECT_EQ(Proxy("http://a.test/"), std::nullopt) << c.name;
    }
    for (const char* url : {"ftp://127.0.0.1/proxy.pac", "http://127.0.0.1:1/proxy.pac", "not a url"})
    {
        m_environment.Set("auto_proxy", url);
        EXPECT_EQ(Proxy("http://a.test/"), std::nullopt) << url;
    }
}

TEST_F(ProxyAutoConfigTest, AScriptFromAFileAndTheDesktopsScript)
{
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "proxy.pac",
                           "function FindProxyForURL(url, host) { return 'PROXY file.test:7'; }");
    m_environment.Set("auto_proxy", "file://" + (folder / "proxy.pac"));
    EXPECT_EQ(Proxy("http://a.test/"), "file.test:7");

    // Without (or with an empty) auto_proxy, the desktop's setting names the script.
    Serve("function FindProxyForURL(url, host) { return 'PROXY desktop.test:8'; }");
    const std::string tool = m_noTools / "gsettings";
    TestSupport::WriteFile(
        tool, "#!/bin/sh\ncase \"$3\" in\n  mode) echo \"'auto'\" ;;\n  autoconfig-url) echo \"'" +
                  m_peer.Client().Url("/proxy.pac") + "'\" ;;\nesac\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    m_environment.Set("auto_proxy", "");
    EXPECT_EQ(Proxy("http://a.test/"), "desktop.test:8");
    m_environment.Unset("auto_proxy");
    EXPECT_EQ(FindAutoConfigurationUrl(), m_peer.Client().Url("/proxy.pac"));
    EXPECT_EQ(Proxy("http://a.test/"), "desktop.test:8");

    // A desktop without the 'auto' mode leaves the environment's plain proxy in force.
    TestSupport::WriteFile(tool, "#!/bin/sh\necho \"'none'\"\n");
    EXPECT_EQ(FindAutoConfigurationUrl(), "");
    EXPECT_EQ(Proxy("http://a.test/"), "environment.test:1");
}

TEST_F(ProxyAutoConfigTest, AScriptThatNeverAnswersIsStoppedAtTheBound)
{
    Bound(std::chrono::milliseconds(1000));
    const std::set<int> before = ChildProcesses();
    struct Case
    {
        const char* name;
        PeerReply reply;
    };
    const Case cases[] = {
        {"loops in FindProxyForURL",
         PeerReply{.body = "function FindProxyForURL(url, host) { for (;;) {} }"}},
        {"loops while it loads",
         PeerReply{.body = "for (;;) {}\nfunction FindProxyForURL() { return 'DIRECT'; }"}},
        {"is served too slowly",
         PeerReply{.body = "function FindProxyForURL() { return 'PROXY a.test:1'; }", .delayMs = 20000}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(m_peer.Client().Script("/proxy.pac", c.reply)) << c.name;
        EXPECT_EQ(Proxy("http://a.test/"), std::nullopt) << c.name;
        // The script's process was killed and reaped before the lookup returned.
        EXPECT_EQ(ChildProcesses(), before) << c.name;
    }
    // The same script with time to answer.
    Bound(std::chrono::seconds(30));
    Serve("function FindProxyForURL(url, host) { var n = 0; for (var i = 0; i < 1000; ++i) n += i; "
          "return 'PROXY counted.test:' + (n % 1000 + 1); }");
    EXPECT_EQ(Proxy("http://a.test/"), "counted.test:501");
}

TEST_F(ProxyAutoConfigTest, WithoutItsProgramNoScriptRunsAndTheConnectionIsDirect)
{
    Serve(kScript);
    SetProxyScriptProgram(m_noTools / "halvorne-proxy-script");
    EXPECT_EQ(Proxy("http://a.test/x"), std::nullopt);
    SetProxyScriptProgram(HALVORNE_PROXY_SCRIPT_PROGRAM);
    EXPECT_EQ(Proxy("http://a.test/x"), "cache.test:3128");
}

TEST_F(ProxyAutoConfigTest, RootsShareOfAnElevatedRunRunsNoScript)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // Neither the settings tool nor the script's program is started as root; the plain
    // proxy of the environment is used as in any run without a script.
    Serve(kScript);
    m_environment.Set("PKEXEC_UID", "4343");
    EXPECT_EQ(FindAutoConfigurationUrl(), "");
    EXPECT_EQ(Proxy("http://a.test/x"), "environment.test:1");
    EXPECT_TRUE(m_peer.Client().Requests("/proxy.pac").empty());
}

TEST_F(ProxyAutoConfigTest, ALookupEndsSoonAfterTheTransfersAbortDeadline)
{
    // The lookup's own bounds are far off: only the abort deadline can end it.
    Bound(std::chrono::seconds(120));
    SilentServer silent;
    ASSERT_TRUE(silent.Running());
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "loops.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
    const std::string tool = m_noTools / "gsettings";
    const std::set<int> before = ChildProcesses();
    struct Case
    {
        const char* name;
        std::string scriptUrl; // empty: the desktop's settings tool, which never answers
        bool setLater;         // the deadline is set by another thread while the lookup runs
    };
    // Without the desktop's answer no script is named: the environment's plain proxy holds.
    const std::vector<std::string> plain{"environment.test:1"};
    const Case cases[] = {
        {"the script's server never answers", silent.Url("/proxy.pac"), false},
        {"the script's server never answers, deadline set later", silent.Url("/proxy.pac"), true},
        {"the script never returns", "file://" + (folder / "loops.pac"), false},
        {"the script never returns, deadline set later", "file://" + (folder / "loops.pac"), true},
        {"the desktop's settings never come", "", true},
    };
    for (const Case& c : cases)
    {
        if (c.scriptUrl.empty())
        {
            TestSupport::WriteFile(tool, "#!/bin/sh\nexec /bin/sleep 30\n");
            ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
            m_environment.Unset("auto_proxy");
        }
        else
        {
            m_environment.Set("auto_proxy", c.scriptUrl);
        }
        std::atomic<long long> abortAfter{c.setLater ? 0 : TicksFromNow(std::chrono::milliseconds(300))};
        std::thread setter;
        if (c.setLater)
        {
            setter = std::thread(
                [&abortAfter]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    abortAfter = TicksFromNow(std::chrono::milliseconds(0));
                });
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> out{"stale"};
        EXPECT_EQ(FindSystemProxy("http://a.test/", out, &abortAfter), c.scriptUrl.empty()) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        if (setter.joinable())
        {
            setter.join();
        }
        EXPECT_EQ(out, c.scriptUrl.empty() ? plain : std::vector<std::string>()) << c.name;
        EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(ChildProcesses(), before) << c.name;
        std::remove(tool.c_str());
    }
}

TEST_F(ProxyAutoConfigTest, ATransfersAbortDeadlineEndsItsProxyLookup)
{
    Bound(std::chrono::seconds(120));
    SilentServer silent;
    ASSERT_TRUE(silent.Running());
    m_environment.Set("auto_proxy", silent.Url("/proxy.pac"));
    std::atomic<long long> abortAfter{TicksFromNow(std::chrono::milliseconds(300))};
    HttpTransfer transfer;
    transfer.url = m_peer.Client().Url("/never-reached");
    transfer.abortAfter = &abortAfter;
    const auto start = std::chrono::steady_clock::now();
    (void)PerformHttpRequest(transfer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ProxyAutoConfigTest, AScriptFileThatIsNoRegularFileIsRefusedAtOnce)
{
    Bound(std::chrono::seconds(120));
    TestSupport::TempDir folder;
    const std::string fifo = folder / "proxy.pac";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"a FIFO", "file://" + fifo},
        {"a FIFO, spelled with an escape", "file://" + (folder / "proxy%2Epac")},
        {"a folder", "file://" + folder.Path()},
        {"a device", "file:///dev/zero"},
    };
    for (const Case& c : cases)
    {
        m_environment.Set("auto_proxy", c.url);
        auto lookup = std::async(std::launch::async, [] { return Proxy("http://a.test/"); });
        if (lookup.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
        {
            ADD_FAILURE() << c.name << ": the lookup waits on the file";
            // Lets a reader stuck in its open go.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
            {
                close(writer);
            }
        }
        EXPECT_EQ(lookup.get(), std::nullopt) << c.name;
    }
    // A regular file behind a link is read as before.
    TestSupport::WriteFile(folder / "real.pac", "function FindProxyForURL(url, host) { return 'PROXY file.test:7'; }");
    ASSERT_EQ(symlink((folder / "real.pac").c_str(), (folder / "link.pac").c_str()), 0);
    m_environment.Set("auto_proxy", "file://" + (folder / "link.pac"));
    EXPECT_EQ(Proxy("http://a.test/"), "file.test:7");
}
