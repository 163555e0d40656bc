#pragma once
// The threads of the process, listed from /proc/self/task with raw directory reads:
// no allocation, no lock, so it may run while other threads are stopped.

#include <sys/types.h>

namespace Halvorne::Crash
{
// Up to 512 threads are handled at crash time.
constexpr int kMaxCrashThreads = 512;

// Stores up to max kernel thread ids in the order the system lists them; the count
// stored, 0 when the list cannot be read.
int ListThreads(pid_t* threads, int max);
} // namespace Halvorne::Crash
