// Signal names and descriptions.
#include "diagnostics/handler/SignalNames.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <unistd.h>

#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Turns a signal's number and siginfo_t into report text in the caller's buffer, and tells from
// the same siginfo_t whether another process sent it. KnownName answers null for a number outside
// its list, which makes SignalName print the number itself.
const char* KnownName(int signal)
{
    switch (signal)
    {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGPIPE: return "SIGPIPE";
    case SIGTERM: return "SIGTERM";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
    }
}

bool IsFault(int signal)
{
    return signal == SIGILL || signal == SIGFPE || signal == SIGBUS || signal == SIGSEGV;
}
} // namespace

void SignalName(char* buffer, u32 size, int signal)
{
    if (const char* name = KnownName(signal))
    {
        BoundedFormat(buffer, size, "%s", name);
    }
    else
    {
        BoundedFormat(buffer, size, "%d", signal);
    }
}

void SignalDescription(char* buffer, u32 size, const siginfo_t* info)
{
    const char* text = sigdescr_np(info->si_signo);
    if (text == nullptr)
    {
        text = "Unknown signal";
    }
    // si_addr shares its storage with the sender's fields, so it is read only for a fault with a
    // positive code: a SIGSEGV sent with kill has code 0 and gets the plain text.
    if (IsFault(info->si_signo) && info->si_code > 0)
    {
        BoundedFormat(buffer, size, "%s at 0x%016llX", text,
                      static_cast<unsigned long long>(reinterpret_cast<word>(info->si_addr)));
    }
    else
    {
        BoundedFormat(buffer, size, "%s", text);
    }
}

bool IsFromOtherProcess(const siginfo_t* info)
{
    return info->si_code <= 0 && info->si_pid != 0 && info->si_pid != getpid();
}
} // namespace Halvorne::Crash
