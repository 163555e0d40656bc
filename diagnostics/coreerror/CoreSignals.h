#pragma once
// The core error reporter's signal handlers: a fault or an interrupt is handed, with
// the interrupted registers, to a callback (LogCoreException logs it to
// "Exceptions.log"). After the callback a fault signal gets its previous action back
// and is raised again by the faulting instruction, so the process ends as it would have
// without the handler instead of returning into the fault forever; SIGINT returns.

#include "core/base/Types.h"

namespace Halvorne::Debug
{
// Kinds: 0 "no exception", 1 "unknown exception", 2 "illegal instruction",
// 3 "memory access violation", 4 "divide by zero", 5 "floating-point exception",
// 6 "interrupt/break".
enum ExceptionKind : int
{
    EXCEPTION_NONE = 0,
    EXCEPTION_UNKNOWN = 1,
    EXCEPTION_ILLEGAL_INSTRUCTION = 2,
    EXCEPTION_ACCESS_VIOLATION = 3,
    EXCEPTION_DIVIDE_BY_ZERO = 4,
    EXCEPTION_FLOATING_POINT = 5,
    EXCEPTION_INTERRUPT = 6,
};

// The x86-64 general registers of the interrupted code.
struct CoreRegisters
{
    u64 rax, rbx, rcx, rdx, rdi, rsi, rsp, rbp, rip, eflags;
    u64 r8, r9, r10, r11, r12, r13, r14, r15;
};

using CoreExceptionCallback = void (*)(int kind, int signal, word address, const CoreRegisters* registers);

// With a callback: installs the handler for SIGINT, SIGILL, SIGFPE, SIGBUS and SIGSEGV,
// keeping each previous action; when one fails, those made are undone and false is
// returned. Nothing changes when handlers are installed already. Null restores the
// previous actions and forgets the callback.
bool InstallSignalHandlers(CoreExceptionCallback callback);
[[nodiscard]] int SignalKind(int signal);
[[nodiscard]] const char* ExceptionKindName(int kind);
// The instruction pointer of the last fault the handler saw (0 before one).
[[nodiscard]] word LastExceptionAddress();
// Appends the kind's name, the code, the address and the registers to the core's
// numbered log 5 in "Exceptions.log".
void LogCoreException(int kind, int code, word address, const CoreRegisters* registers);
} // namespace Halvorne::Debug
