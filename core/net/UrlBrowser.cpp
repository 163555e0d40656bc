// Opening a URL in the user's browser through xdg-open.
#include "core/net/UrlDownload.h"

#include "core/text/String.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"
#include "platform/RightsDrop.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Halvorne::URL
{
namespace
{
// xdg-open normally returns as soon as the browser has the URL; one that is still busy
// after this long is taken as having handed it over, and is reaped in the background.
constexpr long kWaitStepNs = 10'000'000;
constexpr u64 kWaitLimitNs = 5'000'000'000ull;

bool IsOpenableUrl(const char* url)
{
    if (!String::EqualPrefixNoCase(url, "http://", 7) && !String::EqualPrefixNoCase(url, "https://", 8))
    {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != '\0'; ++p)
    {
        if (*p <= ' ' || *p == 0x7F)
        {
            return false;
        }
    }
    return true;
}

// -1 while the child runs, else whether it exited with status 0.
int Reap(pid_t pid, int options)
{
    int status = 0;
    pid_t done;
    do
    {
        done = waitpid(pid, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
    {
        return -1;
    }
    if (done < 0)
    {
        return 1; // reaped elsewhere (SIGCHLD ignored): the launch itself worked
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

int ReapInBackground(void* argument)
{
    return Reap(static_cast<pid_t>(reinterpret_cast<intptr_t>(argument)), 0);
}
// Waits up to the limit for the child to end: asleep in the kernel on a pidfd (which
// turns readable when its process ends), or in steps where the kernel has none. Reap's
// answer; -1 when the child still runs.
int WaitBriefly(pid_t pid)
{
    const u64 deadline = Time::GetTickNanoseconds() + kWaitLimitNs;
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0)
    {
        pollfd watch{pidfd, POLLIN, 0};
        for (;;)
        {
            const u64 now = Time::GetTickNanoseconds();
            const int waitMs = now < deadline ? static_cast<int>((deadline - now + 999'999) / 1'000'000) : 0;
            if (poll(&watch, 1, waitMs) >= 0 || errno != EINTR)
            {
                break;
            }
        }
        close(pidfd);
        return Reap(pid, WNOHANG);
    }
#endif
    for (;;)
    {
        const int result = Reap(pid, WNOHANG);
        if (result >= 0 || Time::GetTickNanoseconds() >= deadline)
        {
            return result;
        }
        const timespec pause{0, kWaitStepNs};
        nanosleep(&pause, nullptr);
    }
}
} // namespace

bool OpenInBrowser(const char* url)
{
    // xdg-open, the browser and whatever they load come from PATH and the user's own
    // settings: root runs none of it.
    if (url == nullptr || !IsOpenableUrl(url) || geteuid() == 0)
    {
        return false;
    }
    char program[] = "xdg-open";
    char* arguments[] = {program, const_cast<char*>(url), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, arguments, Platform::GetChildEnvironment()) != 0)
    {
        return false;
    }
    const int result = WaitBriefly(pid);
    if (result >= 0)
    {
        return result == 1;
    }
    if (!Thread::CreateDetached(&ReapInBackground, reinterpret_cast<void*>(static_cast<intptr_t>(pid)),
                                "URL Browser Wait"))
    {
        (void)Reap(pid, 0);
    }
    return true;
}
} // namespace Halvorne::URL
