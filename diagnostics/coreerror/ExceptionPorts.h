#pragma once
// The core error reporter's exception server. The platform it was made for hands a
// processor fault (a bad access, a bad instruction, an arithmetic fault) to a port that
// a thread of the reporter serves; here the fault signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) take that place. The faulting thread's handler, on its alternate signal
// stack, hands the fault with its registers to the server thread ("Exception
// Handler") and waits there; the server names the fault the way the port's messages
// do and reports it as the record "short exception", whose writers run before the
// process ends with status 1.
//
// The server does not stop the other threads: the report's writers allocate and take
// locks that a stopped thread might hold. A fault in the server itself ends the process
// at once. When the server does not end the process within 30 s (its report hangs on a
// lock the faulting thread holds), the faulting thread gives the fault back to the
// action found before, so the process still ends.

#include "core/base/Types.h"

#include <signal.h>
#include <sys/types.h>

namespace Halvorne::Debug
{
// The exception types of the port's messages.
enum ExceptionType : u32
{
    EXCEPTIONTYPE_BAD_ACCESS = 1,
    EXCEPTIONTYPE_BAD_INSTRUCTION = 2,
    EXCEPTIONTYPE_ARITHMETIC = 3,
    EXCEPTIONTYPE_EMULATION = 4,
    EXCEPTIONTYPE_SOFTWARE = 5,
    EXCEPTIONTYPE_BREAKPOINT = 6,
    EXCEPTIONTYPE_SYSCALL = 7,
    EXCEPTIONTYPE_MACH_SYSCALL = 8,
    EXCEPTIONTYPE_RPC_ALERT = 9,
};

// A fault as a message of the port: its type and up to two codes.
struct ExceptionMessage
{
    u32 type;
    u64 codes[2];
    u32 codeCount;
};

// The fault a signal reports, as the port would have: SIGSEGV and SIGBUS a bad access
// (first code 1 for an address with nothing mapped, 2 for one the access may not
// touch; the address second), SIGILL a bad instruction (first code 1 for an invalid
// opcode or operand, the address second), SIGFPE an arithmetic fault (the address
// first, second the processor's kind: 1 divide, 2 overflow, 7 bound, 8 a floating-point
// fault of the vector unit). False for any other signal.
[[nodiscard]] bool ExceptionFromSignal(const siginfo_t* info, ExceptionMessage* out);

// The fault's detail text: the type's name (EXC_BAD_ACCESS to EXC_RPC_ALERT for 1 to
// 9, else "UNKNOWN EXCEPTION"), then " EXC_I386_INVOP" for a bad instruction with first
// code 1; for a bad access with two codes " KERN_INVALID_ADDRESS" or
// " KERN_PROTECTION_FAILURE" (first code 1 or 2) and each code as " %8.8llx"; for an
// arithmetic fault with a second code of 1 to 8 exactly one of its names.
void FormatExceptionDetail(char* buffer, u32 size, const ExceptionMessage& message);

// Starts the server thread and takes the fault signals over, unless the user default
// "DisableExceptionHandler" is true; the calling thread gets an alternate signal stack.
// Once installed it stays, and a second call does nothing. Whether the server runs.
bool InstallExceptionPorts();
// The thread that serves faults once InstallExceptionPorts started it; 0 before.
[[nodiscard]] pid_t GetExceptionServerThread();
} // namespace Halvorne::Debug
