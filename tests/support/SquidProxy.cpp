/*
 * Runs a squid for one test and reports which requests went through it. The constructor names the
 * instance and lets StartOn write the hosts file, an optional password file and the configuration
 * into m_dir before squid is started on them. A positive m_pid marks a running proxy, so the
 * destructor signals a process only then. It stops squid first and clears the shared memory
 * second; m_dir is removed after both, so squid's files outlast squid itself.
 */
#include "tests/support/SquidProxy.h"
#include "tests/support/LoopbackServerChild.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

namespace TestSupport
{
namespace
{
constexpr const char* kProgram = "/usr/sbin/squid";
constexpr const char* kAuthHelper = "/usr/lib/squid/basic_ncsa_auth";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// An htpasswd line for the helper: the password hashed by openssl (Apache's MD5 form).
std::string PasswordLine(const std::string& user, const std::string& password)
{
    const std::string command = std::string(kOpenssl) + " passwd -apr1 -stdin";
    FILE* pipe = ::popen(("printf '%s' '" + password + "' | " + command).c_str(), "r");
    if (!pipe)
    {
        return {};
    }
    char hash[256] = {};
    const bool read = std::fgets(hash, sizeof hash, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? hash : "";
    // Without its line feed the hash fits on one line after the user, as in
    // wyndmoor:$apr1$salt$hash. An empty text means openssl gave nothing, and StartOn takes the
    // empty result as a failure.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    {
        text.pop_back();
    }
    return text.empty() ? std::string() : user + ":" + text + "\n";
}

// Squid keeps its shared memory under its service name; a proxy killed before it cleaned
// up leaves the segments behind.
void RemoveSegments(const std::string& service)
{
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
    {
        return;
    }
    // The dash ends the name, so clearing wyndtest12x1 leaves the segments of wyndtest12x10 to
    // their own proxy.
    const std::string prefix = service + "-";
    while (const dirent* entry = ::readdir(dir))
    {
        if (std::string(entry->d_name).rfind(prefix, 0) == 0)
        {
            ::unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
        }
    }
    ::closedir(dir);
}
} // namespace

bool SquidProxy::Installed()
{
    return ::access(kProgram, X_OK) == 0 && ::access(kAuthHelper, X_OK) == 0 && ::access(kOpenssl, X_OK) == 0;
}

SquidProxy::SquidProxy(const SquidOptions& options)
{
    static std::atomic<int> counter{0};
    // The pid tells test processes apart and the counter the proxies within one; the x between
    // them keeps pid 12 with count 34 distinct from pid 123 with count 4.
    m_service = "wyndtest" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    if (!Installed())
    {
        return;
    }
    // As root squid works as nobody, who must write its logs there and read its files.
    ::chmod(m_dir.Path().c_str(), 0777);
    m_port = StartOnFreeLoopbackPort([&](int port) { return StartOn(options, port); });
}

SquidProxy::~SquidProxy()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGTERM);
        // Up to 500 looks of 10 ms give squid about five seconds to leave. Once the loop has
        // reaped it, the next waitpid returns -1 rather than 0, so SIGKILL goes only to a child
        // that is still running.
        for (int wait = 0; wait < 500 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RemoveSegments(m_service);
}

bool SquidProxy::StartOn(const SquidOptions& options, int port)
{
    const std::string dir = m_dir.Path();
    {
        std::ofstream hosts(dir + "/hosts", std::ios::trunc);
        for (const std::string& name : options.names)
        {
            hosts << "127.0.0.1 " << name << "\n";
        }
    }
    if (options.access == SQUID_ACCESS_LOG_IN)
    {
        const std::string line = PasswordLine(options.user, options.password);
        if (line.empty())
        {
            return false;
        }
        WriteFile(dir + "/passwords", line);
    }
    std::ofstream config(dir + "/squid.conf", std::ios::trunc);
    config << "http_port 127.0.0.1:" << port << "\n"
           << "visible_hostname wyndmoor-test-proxy\n"
           << "pid_filename " << dir << "/squid.pid\n"
           << "cache_log " << dir << "/cache.log\n"
           << "logformat lines %rm %ru %>Hs\n"
           << "access_log stdio:" << dir << "/access.log lines\n"
           << "cache deny all\ncache_mem 0 MB\n"
           << "coredump_dir " << dir << "\n"
           << "netdb_filename none\npinger_enable off\nshutdown_lifetime 0 seconds\n"
           << "hosts_file " << dir << "/hosts\n"
           // Nothing but the hosts file: no name leaves the machine.
           << "dns_nameservers 127.0.0.1\n";
    // Only root can switch user, so the line is left out for an ordinary one.
    if (::geteuid() == 0)
    {
        config << "cache_effective_user nobody\n";
    }
    switch (options.access)
    {
    case SQUID_ACCESS_ALLOW:
        config << "http_access allow all\n";
        break;
    case SQUID_ACCESS_DENY:
        config << "http_access deny all\n";
        break;
    case SQUID_ACCESS_LOG_IN:
        // Squid takes the first http_access rule that matches: a user the helper accepts is let
        // through, and the rest meet the final deny.
        config << "auth_param basic program " << kAuthHelper << " " << dir << "/passwords\n"
               << "auth_param basic realm wyndmoor-test\n"
               << "acl known proxy_auth REQUIRED\nhttp_access allow known\nhttp_access deny all\n";
        break;
    }
    // Closing flushes the last buffered text, so the check after it also catches a disk that
    // filled up at the end.
    config.close();
    if (!config)
    {
        return false;
    }
    const std::string configPath = dir + "/squid.conf";
    // -N keeps squid in the foreground as one process, so m_pid is the process the destructor
    // signals; -n gives it the service name RemoveSegments looks for.
    const char* argv[] = {kProgram, "-N", "-n", m_service.c_str(), "-f", configPath.c_str(), nullptr};
    m_pid = StartLoopbackServer(kProgram, argv, port, 10000);
    if (m_pid < 0)
    {
        RemoveSegments(m_service);
    }
    return m_pid > 0;
}

std::string SquidProxy::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> SquidProxy::RequestLines() const
{
    // A request's line is written once its transaction has ended, which may be a moment
    // after the client has its reply: read until the log has stood still for a while.
    std::vector<std::string> lines = ReadRequestLines();
    // An idle log costs one pause of 150 ms; a log that keeps growing is followed for at most 20
    // rounds, about three seconds, and the latest reading is returned.
    for (int look = 0; look < 20; ++look)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<std::string> again = ReadRequestLines();
        if (again == lines)
        {
            break;
        }
        lines = std::move(again);
    }
    return lines;
}

std::vector<std::string> SquidProxy::ReadRequestLines() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_dir / "access.log");
    for (std::string line; std::getline(log, line);)
    {
        // Connections that sent no request (the probe that saw it listening) are no request.
        if (line.rfind("- ", 0) != 0)
        {
            lines.push_back(line);
        }
    }
    return lines;
}
} // namespace TestSupport
