#include "tests/support/NginxServer.h"
#include "tests/support/LoopbackSocket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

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
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt)
    {
        const int port = FreeLoopbackPort(); // another program may take it first
        if (port > 0 && StartOn(program, port))
        {
            m_port = port;
        }
    }
}

NginxServer::~NginxServer()
{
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
    config.close();
    if (!config)
    {
        return false;
    }
    const std::string configPath = dir + "/nginx.conf";
    const char* argv[] = {program.c_str(), "-q", "-p", dir.c_str(), "-c", configPath.c_str(), nullptr};
    // Forked by hand, not spawned: the child asks for SIGKILL when this process ends before
    // it runs nginx (the request survives the exec), so a test killed by a time-out takes
    // its server along. Between fork and exec only async-signal-safe calls. The request is
    // tied to the thread that forks: tests start their servers on their own thread.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        return false;
    }
    if (pid == 0)
    {
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0 ||
            ::dup2(nothing, STDERR_FILENO) < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        {
            ::_exit(127);
        }
        ::execve(program.c_str(), const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    for (int wait = 0; wait < 500; ++wait)
    {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
        {
            return false; // it ended: most likely the port was taken
        }
        if (LoopbackAccepts(port))
        {
            m_pid = pid;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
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
