// The exception server of the core error reporter.
#include "diagnostics/coreerror/ExceptionPorts.h"

#include "diagnostics/coreerror/ErrorReporter.h"
#include "diagnostics/handler/CrashState.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadStacks.h"
#include "platform/UserDefaults.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace Halvorne::Debug
{
namespace
{
// Turns a processor fault into an error record that is reported from a dedicated thread.
// InstallExceptionPorts starts that thread and then takes the fault signals over. On a fault,
// OnFault claims the server, fills g_message and g_context, posts g_pending and waits, while
// ServerEntry wakes and has Serve format the fault, report it and end the process. The claim and
// the pending flag are never cleared, so a single fault is served in the life of the process. If
// the server does not finish in time, GiveBack restores the earlier signal action.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kServerStackBytes = 8u << 20;
constexpr long long kServerWaitNanoseconds = 30'000'000'000ll;
constexpr long long kReadyWaitNanoseconds = 5'000'000'000ll;
constexpr u32 kDetailBytes = 256;
constexpr const char* kServerName = "Exception Handler";

std::atomic<bool> g_installed{false};
// 0 until the server thread has stored its id. OnFault uses it to tell whether a server exists and
// whether the fault happened in the server itself.
std::atomic<pid_t> g_server{0};
std::atomic<pid_t> g_claim{0}; // the faulting thread the server works for
std::atomic<int> g_pending{0}; // 1 once a fault is posted (the server waits on it)
std::atomic<int> g_never{0};   // a word nobody changes, for the bounded waits
// Shares its index with kFaultSignals; IndexOf finds the entry for a signal.
struct sigaction g_previous[std::size(kFaultSignals)];
// This and g_context are written by the thread that holds g_claim and read by the server once
// g_pending is 1, so they need no lock.
ExceptionMessage g_message;
ThreadContext g_context;
char g_detail[kDetailBytes];

long Futex(std::atomic<int>* word, int operation, int value, const timespec* timeout)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(word), operation, value, timeout, nullptr, 0);
}

// The monotonic clock keeps the bounded waits right when the system time is changed.
long long Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000ll + now.tv_nsec;
}

// Waits up to the bound, whatever wakes the thread meanwhile.
void WaitFor(long long nanoseconds)
{
    // A signal or a stray wake can end a futex wait early, so the remaining time is worked out
    // anew on each pass. FUTEX_WAIT takes a relative timeout, which is why left is passed and not
    // end.
    const long long end = Now() + nanoseconds;
    for (long long left = nanoseconds; left > 0; left = end - Now())
    {
        const timespec limit{static_cast<time_t>(left / 1'000'000'000ll),
                             static_cast<long>(left % 1'000'000'000ll)};
        Futex(&g_never, FUTEX_WAIT_PRIVATE, 0, &limit);
    }
}

int IndexOf(int signal)
{
    for (size_t i = 0; i < std::size(kFaultSignals); ++i)
    {
        if (kFaultSignals[i] == signal)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Puts back the action found at installation; a signal that was sent rather than
// raised by a fault is sent again for it (it is delivered once the handler returns).
void GiveBack(int signal, const siginfo_t* info)
{
    const int index = IndexOf(signal);
    if (index >= 0)
    {
        (void)sigaction(signal, &g_previous[index], nullptr);
    }
    // A real fault needs no resend: when the handler returns, the faulting instruction runs again
    // and the restored action receives the signal.
    if (info == nullptr || info->si_code <= 0)
    {
        (void)raise(signal);
    }
}

void OnFault(int signal, siginfo_t* info, void* context)
{
    // The futex calls change errno, and the interrupted code may be about to read it if the
    // restored action lets it go on.
    const int saved = errno;
    const pid_t self = gettid();
    // Checked first: a server that faults while reporting would otherwise wait for itself.
    if (self == g_server.load(std::memory_order_acquire))
    {
        Crash::EndProcess(1);
    }
    ExceptionMessage message{};
    pid_t none = 0;
    // With no server running, or for a signal some process sent, there is nothing to report, so
    // the earlier action decides.
    if (g_server.load(std::memory_order_acquire) == 0 || !ExceptionFromSignal(info, &message))
    {
        GiveBack(signal, info);
    }
    else if (!g_claim.compare_exchange_strong(none, self, std::memory_order_acq_rel))
    {
        // Another thread's fault is being served: the process ends with it.
        WaitFor(kServerWaitNanoseconds);
        GiveBack(signal, info);
    }
    else
    {
        g_message = message;
        FillThreadContext(context, &g_context);
        // The release store publishes g_message and g_context, so they must be filled before it;
        // the server's acquire load then sees both in full.
        g_pending.store(1, std::memory_order_release);
        Futex(&g_pending, FUTEX_WAKE_PRIVATE, 1, nullptr);
        WaitFor(kServerWaitNanoseconds);
        GiveBack(signal, info);
    }
    errno = saved;
}

// The handling of one fault: its report, then the end of the process.
void Serve()
{
    FormatExceptionDetail(g_detail, sizeof g_detail, g_message);
    // When the record is already in use, the fault goes unreported and the process still ends
    // below.
    if (ErrorRecord* record = AcquireErrorRecord(kFatalException))
    {
        record->message = "short exception";
        // Not above 0, so ReportError leaves the bracketed line number out of the summary.
        record->line = -1;
        record->exitCode = 1;
        record->detail = g_detail;
        record->context = &g_context;
        (void)ReportError(record);
    }
    // Reached when no record was free or ReportError returned, which it does if another report is
    // running or the pre-report hook took this one.
    Crash::EndProcess(1);
}

void* ServerEntry(void*)
{
    Crash::SetCurrentThreadName(kServerName);
    // Tells StartServer that the thread is ready, and lets OnFault hand faults over from here on.
    g_server.store(gettid(), std::memory_order_release);
    for (;;)
    {
        while (g_pending.load(std::memory_order_acquire) == 0)
        {
            // Sleeps only while the word is still 0. A fault posted between the test and this call
            // makes the wait return at once, so its wake is not lost.
            Futex(&g_pending, FUTEX_WAIT_PRIVATE, 0, nullptr);
        }
        Serve();
    }
    return nullptr;
}

bool StartServer()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
    {
        return false;
    }
    // Nobody joins the server, so it is detached.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kServerStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, ServerEntry, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    const long long end = Now() + kReadyWaitNanoseconds;
    // Polls about every millisecond for at most 5 s until the thread has stored its id; a failed
    // pthread_create skips the wait.
    while (started && g_server.load(std::memory_order_acquire) == 0 && Now() < end)
    {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return started && g_server.load(std::memory_order_acquire) != 0;
}

// kind counts from 1: in the access table, 2 appends " KERN_PROTECTION_FAILURE". 0 or a kind past
// the table appends nothing.
void Append(Crash::TextBuffer& text, u64 kind, const char* const* names, u64 count)
{
    if (kind >= 1 && kind <= count)
    {
        text.Append(names[kind - 1]);
    }
}
} // namespace

bool ExceptionFromSignal(const siginfo_t* info, ExceptionMessage* out)
{
    if (info == nullptr || out == nullptr || info->si_code <= 0)
    {
        return false; // sent by a process, not raised by a fault
    }
    *out = ExceptionMessage{};
    const u64 address = reinterpret_cast<u64>(info->si_addr);
    out->codeCount = 2;
    switch (info->si_signo)
    {
    case SIGSEGV:
        out->type = EXCEPTIONTYPE_BAD_ACCESS;
        // Only SEGV_ACCERR means the address is mapped but the access is not allowed; other codes
        // are reported as an invalid address.
        out->codes[0] = info->si_code == SEGV_ACCERR ? 2 : 1;
        out->codes[1] = address;
        return true;
    case SIGBUS:
        out->type = EXCEPTIONTYPE_BAD_ACCESS;
        // Here the test is the other way round: BUS_ADRERR alone is the invalid address, and other
        // codes, such as a misaligned access, give 2.
        out->codes[0] = info->si_code == BUS_ADRERR ? 1 : 2;
        out->codes[1] = address;
        return true;
    case SIGILL:
        out->type = EXCEPTIONTYPE_BAD_INSTRUCTION;
        out->codes[0] = info->si_code == ILL_ILLOPC || info->si_code == ILL_ILLOPN ? 1 : 0;
        out->codes[1] = address;
        return true;
    case SIGFPE:
        out->type = EXCEPTIONTYPE_ARITHMETIC;
        // The order differs from the other faults: the address comes first and the kind second,
        // where FormatExceptionDetail looks it up.
        out->codes[0] = address;
        switch (info->si_code)
        {
        case FPE_INTDIV:
            out->codes[1] = 1;
            break;
        case FPE_INTOVF:
            out->codes[1] = 2;
            break;
        case FPE_FLTSUB:
            out->codes[1] = 7;
            break;
        case FPE_FLTDIV:
        case FPE_FLTOVF:
        case FPE_FLTUND:
        case FPE_FLTRES:
        case FPE_FLTINV:
            out->codes[1] = 8;
            break;
        // 0 matches no arithmetic name, so the detail text is then just "EXC_ARITHMETIC".
        default:
            out->codes[1] = 0;
            break;
        }
        return true;
    default:
        return false;
    }
}

void FormatExceptionDetail(char* buffer, u32 size, const ExceptionMessage& message)
{
    static const char* const types[] = {"EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC",
                                        "EXC_EMULATION",  "EXC_SOFTWARE",        "EXC_BREAKPOINT",
                                        "EXC_SYSCALL",    "EXC_MACH_SYSCALL",    "EXC_RPC_ALERT"};
    static const char* const access[] = {" KERN_INVALID_ADDRESS", " KERN_PROTECTION_FAILURE"};
    static const char* const arithmetic[] = {" EXC_I386_DIV",    " EXC_I386_INTO",     " EXC_I386_NOEXT",
                                             " EXC_I386_EXTOVR", " EXC_I386_EXTERR",   " EXC_I386_EMERR",
                                             " EXC_I386_BOUND",  " EXC_I386_SSEEXTERR"};
    Crash::TextBuffer text(buffer, size);
    // Capped at 2, the size of codes, so a larger codeCount cannot lead past the array.
    const u32 count = message.codeCount < 2 ? message.codeCount : 2;
    if (message.type >= 1 && message.type <= std::size(types))
    {
        text.Append(types[message.type - 1]);
    }
    else
    {
        text.Append("UNKNOWN EXCEPTION");
    }
    if (message.type == EXCEPTIONTYPE_BAD_INSTRUCTION && count >= 1 && message.codes[0] == 1)
    {
        text.Append(" EXC_I386_INVOP");
    }
    else if (message.type == EXCEPTIONTYPE_BAD_ACCESS && count == 2)
    {
        Append(text, message.codes[0], access, std::size(access));
        for (u32 i = 0; i < count; ++i)
        {
            // Pads to at least eight digits and prints longer addresses in full. An unmapped
            // address 0x10 gives "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000010".
            text.AppendFormat(" %8.8llx", static_cast<unsigned long long>(message.codes[i]));
        }
    }
    else if (message.type == EXCEPTIONTYPE_ARITHMETIC && count == 2)
    {
        // An integer division by zero has second code 1 and gives "EXC_ARITHMETIC EXC_I386_DIV".
        Append(text, message.codes[1], arithmetic, std::size(arithmetic));
    }
}

bool InstallExceptionPorts()
{
    bool disabled = false;
    // Tested before g_installed is set, so a call refused here leaves a later call free to
    // install.
    if (Platform::ReadUserDefaultBool("DisableExceptionHandler", &disabled) && disabled)
    {
        return false;
    }
    // The exchange lets exactly one caller install, even when several threads call at once.
    if (g_installed.exchange(true))
    {
        return g_server.load(std::memory_order_acquire) != 0;
    }
    (void)Crash::PrepareCurrentThread();
    // The server must be up before the handlers go in, because OnFault gives a fault straight back
    // while g_server is 0.
    if (!StartServer())
    {
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_sigaction = OnFault;
    // SA_ONSTACK runs the handler on the thread's alternate stack where it has one; after a stack
    // overflow the normal stack has no room for it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Saves each earlier action at its signal's index, where GiveBack looks for it.
    for (size_t i = 0; i < std::size(kFaultSignals); ++i)
    {
        (void)sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
    return true;
}

pid_t GetExceptionServerThread()
{
    return g_server.load(std::memory_order_acquire);
}
} // namespace Halvorne::Debug
