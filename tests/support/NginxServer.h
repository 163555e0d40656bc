#pragma once
// A real content server for end-to-end tests: nginx (Debian's nginx-light) serving a
// folder of the test's own on an ephemeral loopback port, with an access log of the
// request lines. The server ends with the test process, however that ends. Running()
// is false when nginx is not installed or does not start; a test then skips.

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace TestSupport
{
class NginxServer
{
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    [[nodiscard]] bool Running() const { return m_pid > 0; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // The folder it serves.
    [[nodiscard]] std::string Root() const { return m_dir / "www"; }
    // "http://127.0.0.1:<port>/" followed by path.
    [[nodiscard]] std::string Url(std::string_view path) const;
    // "<method> <target> <version>" of every request served so far, oldest first.
    [[nodiscard]] std::vector<std::string> RequestLines() const;

private:
    [[nodiscard]] bool StartOn(const std::string& program, int port);

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
} // namespace TestSupport
