#include "app/QuitSignals.h"

#include "core/thread/Thread.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace App
{
namespace
{
constexpr int kQuitSignals[] = {SIGTERM, SIGINT};
constexpr unsigned kCheckMilliseconds = 330;

// What the handler reads: plain atomics, as a signal handler may touch nothing else.
std::atomic<int> g_wakeFd{-1};
std::atomic<int> g_received{0};
std::atomic<bool> g_watching{false};
struct sigaction g_found[2];

void OnQuitSignal(int signal)
{
    const int saved = errno;
    if (g_received.fetch_add(1) == 0)
    {
        const char byte = static_cast<char>(signal);
        const int fd = g_wakeFd.load();
        if (fd >= 0)
        {
            (void)!write(fd, &byte, 1);
        }
    }
    else
    {
        // Again while the quit is under way: end now. The signal is blocked while its
        // handler runs, so it is delivered by the default action as the handler returns.
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        (void)sigaction(signal, &fallback, nullptr);
        (void)raise(signal);
    }
    errno = saved;
}

void QuitSignalSet(sigset_t* set)
{
    sigemptyset(set);
    for (const int signal : kQuitSignals)
    {
        sigaddset(set, signal);
    }
}

// Puts the watch's handler in place wherever another action has replaced it; the
// action found is the one put back at the end. Main thread only.
void InstallHandler()
{
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i)
    {
        const int signal = kQuitSignals[i];
        struct sigaction current{};
        if (sigaction(signal, nullptr, &current) != 0)
        {
            continue;
        }
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == OnQuitSignal)
        {
            continue;
        }
        g_found[i] = current;
        struct sigaction action{};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_ONSTACK;
        (void)sigaction(signal, &action, nullptr);
    }
}

bool MakePipe(int fds[2])
{
    return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void ClosePipe(int fds[2])
{
    for (int i = 0; i < 2; ++i)
    {
        if (fds[i] >= 0)
        {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : m_onQuit(std::move(onQuit))
{
}

QuitSignals::~QuitSignals()
{
    Stop();
}

bool QuitSignals::Start()
{
    if (m_started || g_watching.exchange(true))
    {
        return false;
    }
    m_started = true;
    if (!MakePipe(m_wake) || !MakePipe(m_stop))
    {
        Stop();
        return false;
    }
    g_received.store(0);
    g_wakeFd.store(m_wake[1]);
    InstallHandler();
    m_wakeSource = g_unix_fd_add(
        m_wake[0], G_IO_IN,
        [](gint fd, GIOCondition, gpointer watch) -> gboolean {
            char bytes[16];
            while (read(fd, bytes, sizeof bytes) > 0)
            {
            }
            auto* self = static_cast<QuitSignals*>(watch);
            if (self->m_onQuit)
            {
                self->m_onQuit();
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    m_checkSource = g_timeout_add(
        kCheckMilliseconds,
        [](gpointer) -> gboolean {
            InstallHandler();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    if (!Halvorne::Thread::Create(ReceiveSignals, this, &m_thread, "Quit Signals"))
    {
        m_thread = nullptr;
        Stop();
        return false;
    }
    return true;
}

int QuitSignals::ReceiveSignals(void* watch)
{
    auto* self = static_cast<QuitSignals*>(watch);
    sigset_t set;
    QuitSignalSet(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Only sleeps: the signals' handler runs here and wakes the main loop.
    pollfd stop{self->m_stop[0], POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR)
    {
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    return 0;
}

void QuitSignals::Stop()
{
    if (!m_started)
    {
        return;
    }
    if (m_checkSource)
    {
        g_source_remove(m_checkSource);
        m_checkSource = 0;
    }
    if (m_wakeSource)
    {
        g_source_remove(m_wakeSource);
        m_wakeSource = 0;
    }
    // The thread first, while the watch's handler is still in place: a signal that comes
    // once it has gone is not met by a default action that would end the process.
    if (m_thread)
    {
        const char byte = 0;
        (void)!write(m_stop[1], &byte, 1);
        (void)Halvorne::Thread::Join(m_thread);
        Halvorne::Thread::Release(m_thread);
        m_thread = nullptr;
    }
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i)
    {
        (void)sigaction(kQuitSignals[i], &g_found[i], nullptr);
    }
    g_wakeFd.store(-1);
    ClosePipe(m_wake);
    ClosePipe(m_stop);
    m_started = false;
    g_watching.store(false);
}
} // namespace App
