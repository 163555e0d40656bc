/*
 * Writes an nginx configuration into a temporary folder, starts nginx on it and later reads back
 * the access log it keeps there. The constructor prepares the folders before it hands StartOn, as
 * a callback, to the helper that supplies ports. StartOn sets m_pid, which the destructor goes by;
 * m_port, used in the URLs, is what the helper returns.
 */
#include "tests/support/NginxServer.h"
#include "tests/support/LoopbackServerChild.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace TestSupport
{
NginxServer::NginxServer()
{
    const std::string program = "/usr/sbin/nginx";
    if (::access(program.c_str(), X_OK) != 0)
    {
        return;
    }
    // The workers may run as another user: they must reach and read what is served.
    ::chmod(m_dir.Path().c_str(), 0755);
    ::mkdir(Root().c_str(), 0755);
    m_port = StartOnFreeLoopbackPort([&](int port) { return StartOn(program, port); });
}

NginxServer::~NginxServer()
{
    // m_pid is still -1 when nginx was not found, and kill(-1, ...) would signal every process
    // this one may signal. SIGQUIT asks nginx to finish open requests; waitpid then reaps it.
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGQUIT);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool NginxServer::StartOn(const std::string& program, int port)
{
    const std::string dir = m_dir.Path();
    std::ofstream config(dir + "/nginx.conf", std::ios::trunc);
    // One process (no master over a worker): it is the one that ends with this process.
    config << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nmaster_process off;\npid " << dir
           << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\nevents { worker_connections 256; }\nhttp {\n"
           << "  log_format lines '$request';\n  access_log " << dir << "/access.log lines;\n"
           << "  default_type application/octet-stream;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    {
        config << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    }
    config << "  server { listen 127.0.0.1:" << port << "; root " << Root() << "; }\n}\n";
    // Closing flushes the buffered text, so the check below also sees a failed write and nginx
    // finds the whole file.
    config.close();
    if (!config)
    {
        return false;
    }
    const std::string configPath = dir + "/nginx.conf";
    const char* argv[] = {program.c_str(), "-q", "-p", dir.c_str(), "-c", configPath.c_str(), nullptr};
    m_pid = StartLoopbackServer(program.c_str(), argv, port, 5000);
    return m_pid > 0;
}

std::string NginxServer::Url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(path);
}

std::vector<std::string> NginxServer::RequestLines() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_dir / "access.log");
    for (std::string line; std::getline(log, line);)
    {
        lines.push_back(line);
    }
    return lines;
}
} // namespace TestSupport
