#pragma once
// An X display for the desktop shell's tests: the one in DISPLAY when there is one,
// else a private Xvfb started for the test (it picks a free display number and reports
// it) and stopped with the object. Start fails, with the reason, when neither can be had,
// and the test skips.
//
// The server starts with an empty signal mask: a test that links the crash handler has
// the termination signals blocked (before main), and a server inheriting that would
// never end on SIGTERM. Stopping waits a few seconds at most, then kills. A test of a
// display that goes away kills the private server itself (KillServer).

#include "tests/support/SpawnSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay()
    {
        if (m_server > 0)
        {
            kill(m_server, SIGTERM);
            int status = 0;
            for (int waited = 0; waitpid(m_server, &status, WNOHANG) == 0; ++waited)
            {
                if (waited == 100)
                {
                    kill(m_server, SIGKILL);
                    waitpid(m_server, &status, 0);
                    break;
                }
                usleep(50000);
            }
        }
        if (m_server > 0 || m_killed)
        {
            unsetenv("DISPLAY");
        }
    }

    bool Start(std::string& why)
    {
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
        {
            return true;
        }
        const std::string server = Find("Xvfb");
        if (server.empty())
        {
            why = "no DISPLAY and no Xvfb on PATH";
            return false;
        }
        int pipe[2];
        if (::pipe(pipe) != 0)
        {
            why = "no pipe";
            return false;
        }
        const std::string fd = std::to_string(pipe[1]);
        const char* argv[] = {server.c_str(), "-displayfd", fd.c_str(), "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        posix_spawnattr_t attributes;
        TestSupport::InitSpawnWithDefaultSignals(&attributes);
        const int spawned =
            posix_spawn(&m_server, server.c_str(), &actions, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe[1]);
        if (spawned != 0)
        {
            close(pipe[0]);
            m_server = 0;
            why = "Xvfb does not start";
            return false;
        }
        std::string number;
        pollfd wait{pipe[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0)
        {
            char buffer[16];
            const ssize_t got = read(pipe[0], buffer, sizeof buffer);
            if (got <= 0)
            {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(got));
        }
        close(pipe[0]);
        if (number.empty() || number.find('\n') == std::string::npos)
        {
            why = "Xvfb reported no display";
            return false;
        }
        number.resize(number.find('\n'));
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    // Whether the display is a server of the test's own (not one DISPLAY named).
    [[nodiscard]] bool IsPrivate() const { return m_server > 0; }

    // Ends the private server at once, as a crashed X server or a lost session ends: every
    // connection to it breaks. False, changing nothing, when the display is not the
    // test's own. Close the test's own connections to it first.
    bool KillServer()
    {
        if (m_server <= 0)
        {
            return false;
        }
        kill(m_server, SIGKILL);
        int status = 0;
        waitpid(m_server, &status, 0);
        m_server = 0;
        m_killed = true;
        return true;
    }

private:
    static std::string Find(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= folders.size())
        {
            const std::size_t end = folders.find(':', start);
            const std::string folder =
                folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
            {
                return candidate;
            }
            if (end == std::string::npos)
            {
                break;
            }
            start = end + 1;
        }
        return "";
    }

    pid_t m_server = 0;
    bool m_killed = false; // by KillServer: DISPLAY still names it
};
} // namespace TestSupport
