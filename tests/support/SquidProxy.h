#pragma once
// A real forward proxy for end-to-end tests: squid from Debian, on an ephemeral loopback
// port with a generated configuration in a folder of its own (no cache, its access log
// there). Names the test gives resolve, for the proxy alone, to 127.0.0.1, so a server
// named by them can only be reached through it. It lets every request through, refuses
// every one (403), or asks for the credentials of one user (407). The proxy ends with the
// test process, however that ends. Running() is false when squid is not installed or does
// not start; a test then skips.

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace TestSupport
{
enum SquidAccess : int
{
    SQUID_ACCESS_ALLOW,
    SQUID_ACCESS_DENY,   // 403 for every request and tunnel
    SQUID_ACCESS_LOG_IN, // 407 unless the user's credentials come along
};

struct SquidOptions
{
    SquidAccess access = SQUID_ACCESS_ALLOW;
    std::vector<std::string> names; // resolved to 127.0.0.1 by the proxy only
    std::string user = "wyndmoor";  // SQUID_ACCESS_LOG_IN: the one user and password
    std::string password = "p@ss:word";
};

class SquidProxy
{
public:
    explicit SquidProxy(const SquidOptions& options);
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    // squid, its helper for credentials, and openssl to make the password file.
    static bool Installed();
    [[nodiscard]] bool Running() const { return m_pid > 0; }
    [[nodiscard]] int Port() const { return m_port; }
    // "127.0.0.1:<port>".
    [[nodiscard]] std::string Address() const;
    // "<method> <url> <status>" of every request it handled so far, oldest first (a
    // tunnel's URL is "host:port").
    [[nodiscard]] std::vector<std::string> RequestLines() const;

private:
    [[nodiscard]] bool StartOn(const SquidOptions& options, int port);
    [[nodiscard]] std::vector<std::string> ReadRequestLines() const;

    TempDir m_dir;
    std::string m_service; // squid's name for its shared memory, of this proxy alone
    pid_t m_pid = -1;
    int m_port = 0;
};
} // namespace TestSupport
