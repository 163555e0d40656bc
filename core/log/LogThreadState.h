#pragma once
// Per-thread parts of the logging library: the thread state value that messages carry,
// and the fixed buffers the timestamp and thread id texts are rendered into. None of
// them needs a lock, and none allocates.

#include "core/base/Types.h"

#include <cstddef>

namespace wynd::log
{
// One integer per thread, 0 at the start. Messages copy it into their entry and store
// the entry's value back after dispatch.
struct ThreadState
{
    int value = 0;
};

// "YYYY-MM-DD HH:MM:SS.ffffff": 26 characters and the terminator.
constexpr std::size_t kTimestampLength = 26;
constexpr std::size_t kTimestampBufferBytes = kTimestampLength + 1;
// The thread id text is cut at 64 characters.
constexpr std::size_t kThreadIdBufferBytes = 65;

// The calling thread's state.
[[nodiscard]] ThreadState* GetThreadState();
// The calling thread's timestamp buffer, filled from CurrentTime() (LogClock.h).
[[nodiscard]] const char* GetTimestamp();
// The calling thread's thread id buffer: pthread_self printed as a pointer, "0x" and
// lower-case hexadecimal digits without leading zeros.
[[nodiscard]] const char* GetThreadIdText();

// Renders a time value (UTC) as a timestamp text, microseconds truncated.
void FormatTimestamp(Halvorne::u64 time, char (&out)[kTimestampBufferBytes]);

// Resets the calling thread's state to 0 and forgets its rendered texts (Shutdown).
void ReleaseThreadState();
} // namespace wynd::log
