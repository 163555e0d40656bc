#pragma once
// The texts a signal is reported with. No allocation, no lock.

#include "core/base/Types.h"

#include <signal.h>

namespace Halvorne::Crash
{
// "SIGSEGV" and the other Linux names of SIGHUP to SIGPIPE, SIGTERM and SIGSYS; any
// other number as "%d".
void SignalName(char* buffer, u32 size, int signal);
// The system's description of the signal; for a fault sent by the kernel (SIGILL,
// SIGFPE, SIGBUS, SIGSEGV) followed by " at 0x%016llX" and the fault address.
void SignalDescription(char* buffer, u32 size, const siginfo_t* info);
// Whether another process sent the signal (a user-sent code and a sender that is
// neither 0 nor this process); kernel-raised faults carry an address, not a sender.
[[nodiscard]] bool IsFromOtherProcess(const siginfo_t* info);
} // namespace Halvorne::Crash
