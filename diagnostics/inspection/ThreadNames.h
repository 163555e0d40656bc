#pragma once
// The whole names this process gave its threads (a thread record's name, a name set
// through SetCurrentThreadName), for crash-time readers: the kernel keeps 15 bytes of a
// thread's name, and "Streaming Storage Thread" is longer. A fixed table of slots, one
// per named thread that runs; each thread writes only its own slot, and readers copy a
// slot under its sequence count, so a name is never read half written. Reading takes
// no lock and allocates nothing.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
constexpr u32 kThreadNameBytes = 128;

// Remembers name (cut to fit) as the calling thread's whole name until the thread ends
// or names itself again; an empty name forgets it. Its first call on a thread sets up
// that thread's end, which allocates: not at crash time.
void RememberThreadName(const char* name);
// The calling thread's own record's name (the core's threads), remembered as above;
// nothing for a thread without a record.
void RememberRecordName();
// The name remembered for a thread of this process, always terminated and cut to fit;
// false (buffer empty) when none is.
bool FindRememberedThreadName(pid_t thread, char* buffer, u32 size);
} // namespace Halvorne::Crash
