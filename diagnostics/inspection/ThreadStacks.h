#pragma once
// What each thread needs before a crash can be reported from it: its stack range,
// recorded while asking the system is still safe, and an alternate signal stack, so
// that a fault caused by running out of stack still finds room for its handler; and the
// whole name of its thread, which the kernel cuts.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// Bytes of each alternate signal stack (a guard page lies below it).
constexpr word kAlternateStackBytes = 256 * 1024;

// Records the calling thread's stack range and gives it an alternate signal stack
// (kept until the thread ends, when the stack it replaced comes back), and remembers
// the whole name of its thread record (ThreadNames.h). Allocates: call
// it at thread start (the core's start hook) or at installation, not at crash time.
// False when neither could be done; calling it again on a thread does nothing more.
bool PrepareCurrentThread();

// The calling thread's recorded range; false when PrepareCurrentThread did not run.
[[nodiscard]] bool GetRecordedStackRange(word* low, word* high);
// The range of the stack that holds sp for the calling thread: the recorded one when
// sp lies in it, else the mapping of the maps copy (ProcessMaps.h) that holds sp.
[[nodiscard]] bool FindStackRange(word sp, word* low, word* high);
// Whether the calling thread runs on its alternate signal stack now.
[[nodiscard]] bool OnAlternateStack();
} // namespace Halvorne::Crash
