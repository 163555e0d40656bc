#pragma once
// Finding the thread that is inside a function (the thread that called abort) at crash
// time. The C library keeps no frame pointers, so besides the frames of a thread's
// backtrace the words just above its stack pointer are searched for a return address
// into the function. No allocation, no lock.

#include <sys/types.h>

namespace Halvorne::Crash
{
// Bytes above a thread's stack pointer searched for a return address.
constexpr unsigned kFunctionSearchBytes = 16 * 1024;

// The first of threads (in the order given) whose stack returns into the function of
// that (mangled) name; 0 when the function is unknown or no thread is inside it.
[[nodiscard]] pid_t FindThreadInFunction(const char* name, const pid_t* threads, int count);
} // namespace Halvorne::Crash
