// Installation and the entry paths of the crash handler.
#include "diagnostics/handler/CrashHandler.h"

#include "core/thread/Thread.h"
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/handler/HangCheck.h"
#include "diagnostics/handler/RaisedException.h"
#include "diagnostics/handler/SignalNames.h"
#include "diagnostics/handler/TerminationSignals.h"
#include "diagnostics/inspection/Demangle.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadFinder.h"
#include "diagnostics/inspection/ThreadRegisters.h"
#include "diagnostics/inspection/ThreadStacks.h"
#include "diagnostics/inspection/ThreadSuspender.h"
#include "platform/Debugger.h"
#include "platform/UserDefaults.h"

#include <cxxabi.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace Halvorne::Crash
{
namespace
{
constexpr int kCaughtSignals[] = {SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGSYS,
                                  SIGINT, SIGQUIT, SIGABRT, SIGTERM};
constexpr size_t kWatchdogStackBytes = 8u << 20;
constexpr u32 kMaxReportedFrames = 50;
constexpr u32 kFirstReportedFrames = 37;

std::atomic<bool> g_watchdogStarted{false};

// Texts of the entry paths: static, since an entry path may run on a small stack.
char g_type[1024];
char g_description[1024];
ThreadSuspender g_suspender;
char g_sender[128];
StackFrame g_exceptionFrames[kMaxReportedFrames];

// Blocks the termination signals on the main thread before main runs and before any
// thread exists, so that every thread inherits the block.
struct MainThreadSignals
{
    MainThreadSignals()
    {
        sigset_t set;
        TerminationSignals(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        RecordMainThread();
    }
};
MainThreadSignals g_mainThreadSignals;

// The kernel keeps 15 bytes of a thread's name and refuses longer ones.
void NameThread(pthread_t thread, const char* name)
{
    char cut[16];
    BoundedFormat(cut, sizeof cut, "%s", name);
    (void)pthread_setname_np(thread, cut);
}

constexpr const char* kWatchdogName = "Async Signal Handler";

void PrepareStartedThread()
{
    (void)PrepareCurrentThread();
}

void* WatchdogEntry(void*)
{
    SetCurrentThreadName(kWatchdogName);
    (void)PrepareCurrentThread();
    for (;;)
    {
        pause();
    }
    return nullptr;
}

void StartWatchdog()
{
    if (g_watchdogStarted.exchange(true))
    {
        return;
    }
    sigset_t set;
    TerminationSignals(&set);
    sigset_t previous;
    pthread_sigmask(SIG_UNBLOCK, &set, &previous);
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0)
    {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, kWatchdogStackBytes);
        pthread_t thread;
        started = pthread_create(&thread, &attributes, WatchdogEntry, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        if (started)
        {
            // Named from here too, so the name shows as soon as installation returns.
            NameThread(thread, kWatchdogName);
        }
    }
    if (started)
    {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    else
    {
        g_watchdogStarted.store(false);
    }
}

void InstallSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCaughtSignals)
    {
        (void)sigaction(signal, &action, nullptr);
    }
}

void Append(char* buffer, u32 size, const char* format, const char* text, unsigned number)
{
    const u32 length = static_cast<u32>(std::strlen(buffer));
    BoundedFormat(buffer + length, size - length, format, text, number);
}

// Which thread a signal is reported for; false when it is not reported at all.
bool ChooseThread(int signal, bool fromOther, bool hung, pid_t* thread)
{
    if (!fromOther)
    {
        if (signal == SIGTERM)
        {
            return false;
        }
        *thread = signal == SIGABRT ? FindThreadInFunction("abort", g_suspender.threads, g_suspender.count)
                                    : gettid();
        return true;
    }
    if (hung)
    {
        *thread = MainThread();
        return true;
    }
    // Nobody in particular: no thread is named (the thread that took the signal is only
    // the one that waits for such signals).
    *thread = 0;
    return signal != SIGTERM;
}

// Every entry path that returns lets go in this order: the context and the flag first,
// then the other threads.
void FinishCrashHandling()
{
    SetCrashContext(nullptr);
    EndCrashHandling();
    ResumeThreads(&g_suspender);
}

void ReRaise(int signal)
{
    // SA_RESETHAND has put the default action back; the signal must not stay blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

// The two texts of a signal's report and the callback's answer (1 without a callback).
int ReportSignal(int signal, const siginfo_t* info, bool fromOther, bool hung, pid_t thread)
{
    SignalName(g_type, 32, signal);
    SignalDescription(g_description, 256, info);
    if (fromOther && hung)
    {
        Append(g_type, 32, "%s", " [HANG]", 0);
    }
    if (fromOther)
    {
        Append(g_description, 256, " from %s[%u]", g_sender, static_cast<unsigned>(info->si_pid));
    }
    const CrashInfo crash{g_type, g_description, thread, nullptr, 0};
    const FatalCallback callback = GetFatalCallback();
    return callback ? callback(&crash) : 1;
}
} // namespace

void TerminationSignals(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGABRT);
    sigaddset(set, SIGTERM);
    // Not caught here: blocked with the others, so the program's own quit watch takes
    // it as it takes SIGTERM, and no other thread is interrupted by it.
    sigaddset(set, SIGHUP);
}

void InstallCrashHandler(FatalCallback callback)
{
    bool disabled = false;
    if (Platform::IsDebuggerAttached() ||
        (Platform::ReadUserDefaultBool("DisableExceptionHandler", &disabled) && disabled))
    {
        // Nobody takes the termination signals blocked before main: give them their
        // default actions, unless an earlier call installed the handler.
        if (GetFatalCallback() == nullptr)
        {
            (void)ReleaseTerminationSignals();
        }
        return;
    }
    if (TerminationSignalsReleased())
    {
        // Released when no reporter was found; the watchdog is to take them again.
        (void)BlockTerminationSignals();
    }
    SetFatalCallback(callback);
    (void)AllocateReserve();
    (void)InstallThreadInspection();
    (void)PrepareCurrentThread();
    Thread::SetStartHook(PrepareStartedThread);
    InstallSignalHandlers();
    StartWatchdog();
    std::set_terminate(OnTerminate);
}

void OnSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (BeginCrashHandling() != 0)
    {
        errno = savedErrno;
        return;
    }
    SetCrashContext(static_cast<const ucontext_t*>(context));
    (void)SnapshotProcessMaps();
    const bool fromOther = IsFromOtherProcess(info);
    // Named now: a sender such as kill(1) is gone once the hang check is over.
    g_sender[0] = '\0';
    if (fromOther)
    {
        GetProcessName(info->si_pid, g_sender, sizeof g_sender);
    }
    const bool hung = fromOther && IsMainThreadHung();
    (void)SuspendOtherThreads(&g_suspender);
    pid_t thread = 0;
    if (ChooseThread(signal, fromOther, hung, &thread))
    {
        const int result = ReportSignal(signal, info, fromOther, hung, thread);
        if (result >= 1)
        {
            ReRaise(signal);
        }
        else if (result < 0)
        {
            kill(getpid(), signal);
            EndProcess(1);
        }
    }
    // An unreported SIGTERM ends here too: leaving the flag set would turn every later
    // crash into one without a report.
    FinishCrashHandling();
    errno = savedErrno;
}

bool ReportUnendedQuit(int signal, pid_t sender)
{
    if (GetFatalCallback() == nullptr || BeginCrashHandling() != 0)
    {
        return false;
    }
    g_sender[0] = '\0';
    GetProcessName(sender, g_sender, sizeof g_sender);
    if (!IsMainThreadHung())
    {
        EndCrashHandling();
        return false;
    }
    ucontext_t context;
    if (getcontext(&context) == 0)
    {
        SetCrashContext(&context);
    }
    (void)SnapshotProcessMaps();
    (void)SuspendOtherThreads(&g_suspender);
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_USER;
    info.si_pid = sender;
    const bool fromOther = sender != 0 && sender != getpid();
    // Whatever the callback answers, the quit asked for an end.
    (void)ReportSignal(signal, &info, fromOther, true, MainThread());
    EndProcess(1);
    FinishCrashHandling();
    return true;
}

void OnTerminate()
{
    // The demangler and the rethrow below may allocate: they run before the other
    // threads are stopped (one of them may hold the allocator's lock).
    char type[1024] = "UNKNOWN";
    char description[1024] = "UNKNOWN";
    if (const std::type_info* active = abi::__cxa_current_exception_type())
    {
        (void)DemangleSymbol(active->name(), type, sizeof type);
        try
        {
            throw;
        }
        catch (const RaisedException& raised)
        {
            // Reported as an uncaught exception object is: its own name and reason.
            BoundedFormat(type, sizeof type, "%s", raised.Name());
            BoundedFormat(description, sizeof description, "%s", raised.Reason());
        }
        catch (const std::exception& exception)
        {
            BoundedFormat(description, sizeof description, "%s", exception.what());
        }
        catch (...)
        {
        }
    }
    if (BeginCrashHandling() != 0)
    {
        return;
    }
    ucontext_t context;
    if (getcontext(&context) == 0)
    {
        SetCrashContext(&context);
    }
    (void)SnapshotProcessMaps();
    (void)SuspendOtherThreads(&g_suspender);
    BoundedFormat(g_type, sizeof g_type, "%s", type);
    BoundedFormat(g_description, sizeof g_description, "%s", description);
    const CrashInfo crash{g_type, g_description, gettid(), nullptr, 0};
    const FatalCallback callback = GetFatalCallback();
    if (callback == nullptr || callback(&crash) == 0)
    {
        EndProcess(1);
    }
    FinishCrashHandling();
}

void OnUncaughtException(const char* name, const char* reason, const word* addresses, u32 count)
{
    if (BeginCrashHandling() != 0)
    {
        return;
    }
    ucontext_t context;
    if (getcontext(&context) == 0)
    {
        SetCrashContext(&context);
    }
    (void)SnapshotProcessMaps();
    (void)SuspendOtherThreads(&g_suspender);
    BoundedFormat(g_type, 256, "%s", name ? name : "");
    BoundedFormat(g_description, 512, "%s", reason ? reason : "");
    std::memset(g_exceptionFrames, 0, sizeof g_exceptionFrames);
    u32 filled = 0;
    if (addresses != nullptr)
    {
        for (u32 i = 0; i < count && filled < kMaxReportedFrames; ++i)
        {
            // Past 50, the first 37 and the last 13 keep their positions.
            const u32 source =
                count <= kMaxReportedFrames || i < kFirstReportedFrames ? i : count - (kMaxReportedFrames - i);
            g_exceptionFrames[filled++] = StackFrame{addresses[source], 0, 0, source};
        }
    }
    const CrashInfo crash{g_type, g_description, gettid(), g_exceptionFrames, filled};
    const FatalCallback callback = GetFatalCallback();
    if (callback == nullptr || callback(&crash) == 0)
    {
        EndProcess(1);
    }
    FinishCrashHandling();
}
} // namespace Halvorne::Crash
