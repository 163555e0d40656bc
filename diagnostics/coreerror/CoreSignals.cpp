// Signal handlers of the core error reporter.
#include "diagnostics/coreerror/CoreSignals.h"

#include "core/log/NumberedLog.h"
#include "diagnostics/stackcrawl/FrameWalker.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>

namespace Halvorne::Debug
{
namespace
{
constexpr int kSignals[] = {SIGINT, SIGILL, SIGFPE, SIGBUS, SIGSEGV};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Slot i holds the action that kSignals[i] had before installation, so both arrays must keep the
// same order and length.
struct sigaction g_previous[kSignalCount];
// Doubles as the installed flag: non-null means the handlers were put in place and g_previous
// holds what to restore.
std::atomic<CoreExceptionCallback> g_callback{nullptr};
std::atomic<word> g_lastAddress{0};

int IndexOf(int signal)
{
    for (int i = 0; i < kSignalCount; ++i)
    {
        if (kSignals[i] == signal)
        {
            return i;
        }
    }
    return -1;
}

// Runs on the interrupted thread: copies the registers out of the signal context, publishes the
// instruction pointer, calls the callback, then decides whether the signal's previous action comes
// back.
void OnCoreSignal(int signal, siginfo_t*, void* raw)
{
    // The interrupted code may be about to read errno from a call of its own, so whatever the
    // callback does to it is undone before returning.
    const int saved = errno;
    const greg_t* g = static_cast<const ucontext_t*>(raw)->uc_mcontext.gregs;
    CoreRegisters registers{};
    registers.rax = static_cast<u64>(g[REG_RAX]);
    registers.rbx = static_cast<u64>(g[REG_RBX]);
    registers.rcx = static_cast<u64>(g[REG_RCX]);
    registers.rdx = static_cast<u64>(g[REG_RDX]);
    registers.rdi = static_cast<u64>(g[REG_RDI]);
    registers.rsi = static_cast<u64>(g[REG_RSI]);
    registers.rsp = static_cast<u64>(g[REG_RSP]);
    registers.rbp = static_cast<u64>(g[REG_RBP]);
    registers.rip = static_cast<u64>(g[REG_RIP]);
    registers.eflags = static_cast<u64>(g[REG_EFL]);
    registers.r8 = static_cast<u64>(g[REG_R8]);
    registers.r9 = static_cast<u64>(g[REG_R9]);
    registers.r10 = static_cast<u64>(g[REG_R10]);
    registers.r11 = static_cast<u64>(g[REG_R11]);
    registers.r12 = static_cast<u64>(g[REG_R12]);
    registers.r13 = static_cast<u64>(g[REG_R13]);
    registers.r14 = static_cast<u64>(g[REG_R14]);
    registers.r15 = static_cast<u64>(g[REG_R15]);
    // Stored before the callback runs, so LastExceptionAddress already gives this address inside
    // it.
    g_lastAddress.store(registers.rip);
    // The stack crawler holds the address only while the callback runs; it is cleared right
    // afterwards.
    System_StackCrawl::RecordExceptionAddress(registers.rip);
    if (const CoreExceptionCallback callback = g_callback.load())
    {
        callback(SignalKind(signal), signal, registers.rip, &registers);
    }
    System_StackCrawl::ClearExceptionAddress();
    // Returning from a fault runs the faulting instruction again: with the previous
    // action back, that ends the process as it would have ended without us.
    const int index = IndexOf(signal);
    // SIGINT is no fault and its code simply resumes, so its handler stays in place and reports
    // the next interrupt too.
    if (signal != SIGINT && index >= 0)
    {
        sigaction(signal, &g_previous[index], nullptr);
    }
    errno = saved;
}
} // namespace

bool InstallSignalHandlers(CoreExceptionCallback callback)
{
    if (callback == nullptr)
    {
        // The exchange lets just one caller restore the actions; a null call without an earlier
        // successful installation leaves them alone.
        if (g_callback.exchange(nullptr) != nullptr)
        {
            for (int i = kSignalCount - 1; i >= 0; --i)
            {
                sigaction(kSignals[i], &g_previous[i], nullptr);
            }
        }
        return true;
    }
    // The callback already set stays, even if a different one is passed; to change it, call with
    // null first. Installing twice would also save our own handler as the previous action.
    if (g_callback.load() != nullptr)
    {
        return true;
    }
    struct sigaction action
    {
    };
    action.sa_sigaction = OnCoreSignal;
    // SA_SIGINFO selects the three-argument handler, which needs the context in its third argument
    // for the registers.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
    {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0)
        {
            // The failed call changed nothing, so undoing starts one below it: if SIGBUS (i = 3)
            // fails, SIGFPE, SIGILL and SIGINT are restored.
            for (int j = i - 1; j >= 0; --j)
            {
                sigaction(kSignals[j], &g_previous[j], nullptr);
            }
            return false;
        }
    }
    // Set only once all handlers are in, so a failed installation can be tried again. A signal
    // arriving before this store has its address recorded but reaches no callback.
    g_callback.store(callback);
    return true;
}

int SignalKind(int signal)
{
    switch (signal)
    {
    case SIGINT: return EXCEPTION_INTERRUPT;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    // Linux raises SIGFPE for integer division by zero as well, so that is reported as this kind
    // too; EXCEPTION_DIVIDE_BY_ZERO is not returned here.
    case SIGFPE: return EXCEPTION_FLOATING_POINT;
    case SIGBUS:
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    default: return EXCEPTION_UNKNOWN;
    }
}

const char* ExceptionKindName(int kind)
{
    // Indexed by ExceptionKind, so the order must follow the enum: kind 3 gives "memory access
    // violation", while -1 or 7 falls back to "unknown exception".
    static const char* const names[] = {"no exception",           "unknown exception",
                                        "illegal instruction",    "memory access violation",
                                        "divide by zero",         "floating-point exception",
                                        "interrupt/break"};
    return kind >= 0 && kind < 7 ? names[kind] : names[1];
}

word LastExceptionAddress()
{
    return g_lastAddress.load();
}

void LogCoreException(int kind, int code, word address, const CoreRegisters* r)
{
    // Stands in for missing registers, which are then logged as zeros.
    const CoreRegisters none{};
    if (r == nullptr)
    {
        r = &none;
    }
    Log::PrintfToFile(5, "Exceptions.log",
                      "\n\tHalvorne Core Exception: %s\n\tNative Exception Code: 0x%x\n\tException Address: 0x%016llx"
                      "\n\tRAX    = 0x%016llx\n\tRBX    = 0x%016llx\n\tRCX    = 0x%016llx\n\tRDX    = 0x%016llx"
                      "\n\tRDI    = 0x%016llx\n\tRSI    = 0x%016llx\n\tRSP    = 0x%016llx\n\tRBP    = 0x%016llx"
                      "\n\tRIP    = 0x%016llx\n\tEFLAGS = 0x%016llx\n\t",
                      ExceptionKindName(kind), code, static_cast<unsigned long long>(address),
                      static_cast<unsigned long long>(r->rax), static_cast<unsigned long long>(r->rbx),
                      static_cast<unsigned long long>(r->rcx), static_cast<unsigned long long>(r->rdx),
                      static_cast<unsigned long long>(r->rdi), static_cast<unsigned long long>(r->rsi),
                      static_cast<unsigned long long>(r->rsp), static_cast<unsigned long long>(r->rbp),
                      static_cast<unsigned long long>(r->rip), static_cast<unsigned long long>(r->eflags));
}
} // namespace Halvorne::Debug
