#pragma once
// What the kernel counts about a thread of this process: how often it has given up the
// processor to wait (its voluntary context switches) and how long it has run. A thread
// that waits in an event loop adds a switch each time it goes back to its wait; one
// that stands still adds neither switches nor (when it is blocked) running time. Read
// from /proc with raw calls into the caller's record: no allocation, no lock, and no
// signal to the thread, so reading it does not disturb what it counts.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
struct ThreadActivity
{
    u64 voluntarySwitches;
    u64 runNanoseconds; // time spent running, from schedstat (or the tick counts of stat)
};

// False when the thread is gone or its records cannot be read.
[[nodiscard]] bool ReadThreadActivity(pid_t thread, ThreadActivity* out);
// The voluntary switches alone (one file, where the whole record takes two).
[[nodiscard]] bool ReadVoluntarySwitches(pid_t thread, u64* out);

// The value after key in a /proc status text ("voluntary_ctxt_switches:\t12\n"); false
// when the key is missing or no digits follow it.
[[nodiscard]] bool FindStatusNumber(const char* text, const char* key, u64* out);
} // namespace Halvorne::Crash
