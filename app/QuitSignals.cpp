#include "app/QuitSignals.h"

#include "core/thread/Thread.h"
#include "diagnostics/handler/CrashHandler.h"

#include <atomic>
#include <chrono>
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
// A hang-up (the terminal or the session that started the run has gone) is a quit too.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the watch puts its handler back: a signal that comes while another action
// is in place is not the watch's.
constexpr int kCheckMilliseconds = 100;
// A quit ends the program within about two seconds in every state (it cuts the transfer
// under way): only one that has not ended after this long is looked at as a hang, so a
// quit that is merely slow on a loaded machine never brings a crash report.
constexpr auto kQuitGrace = std::chrono::seconds(3);

// What the handler reads: plain atomics, as a signal handler may touch nothing else.
std::atomic<int> g_wakeFd{-1};
std::atomic<int> g_received{0};
std::atomic<int> g_first{0};
std::atomic<bool> g_watching{false};
std::atomic<pid_t> g_sender{0};
// Written by Start and then by the watch's thread only; read by Stop once it has ended.
struct sigaction g_found[std::size(kQuitSignals)];

void OnQuitSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    if (g_received.fetch_add(1) == 0)
    {
        g_first.store(signal);
        g_sender.store(info ? info->si_pid : 0);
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
// action found is the one put back at the end.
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
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnQuitSignal)
        {
            continue;
        }
        g_found[i] = current;
        struct sigaction action{};
        action.sa_sigaction = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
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

const char* QuitSignals::Name(int signal)
{
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

int QuitSignals::Received()
{
    return g_first.load();
}

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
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
    g_first.store(0);
    g_wakeFd.store(m_wake[1]);
    InstallHandler();
    m_installed = true;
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
    static_cast<QuitSignals*>(watch)->Watch();
    return 0;
}

void QuitSignals::Watch()
{
    sigset_t set;
    QuitSignalSet(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    bool told = false;
    int signal = 0;
    auto toldAt = std::chrono::steady_clock::now();
    for (;;)
    {
        pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, kCheckMilliseconds);
        if (ready < 0 && errno != EINTR)
        {
            break;
        }
        if (ready > 0 && fds[0].revents != 0)
        {
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0)
        {
            char bytes[16];
            for (ssize_t got; (got = read(m_wake[0], bytes, sizeof bytes)) > 0;)
            {
                signal = bytes[got - 1];
            }
            if (!told && m_onSignal)
            {
                told = true;
                toldAt = std::chrono::steady_clock::now();
                m_onSignal(signal);
            }
        }
        // A quit that has not ended the program within its grace, with the main thread
        // standing still through the hang check, is reported as a hang (when crash
        // reporting is on) and ends the process; a main thread that goes on is given
        // another period.
        if (told && std::chrono::steady_clock::now() - toldAt >= kQuitGrace)
        {
            pollfd stop = {m_stop[0], POLLIN, 0};
            if (poll(&stop, 1, 0) > 0)
            {
                break;
            }
            (void)Halvorne::Crash::ReportUnendedQuit(signal, g_sender.load());
            toldAt = std::chrono::steady_clock::now();
        }
        InstallHandler();
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void QuitSignals::Stop()
{
    if (!m_started)
    {
        return;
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
    for (std::size_t i = 0; m_installed && i < std::size(kQuitSignals); ++i)
    {
        (void)sigaction(kQuitSignals[i], &g_found[i], nullptr);
    }
    m_installed = false;
    g_wakeFd.store(-1);
    ClosePipe(m_wake);
    ClosePipe(m_stop);
    m_started = false;
    g_watching.store(false);
}
} // namespace App
