#pragma once
// The calling thread's return addresses, walked along its frame-pointer chain without
// asking the kernel about each read: for code that wants a backtrace often and fast.
// The walk stays inside the thread's stack range (known to the core once it asked the
// system for it) and stops at a null, non-increasing or misaligned frame pointer.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
// Stores up to max return addresses, the first the return into the caller; the count.
int FastBacktrace(word* table, int max);
} // namespace Halvorne::Crash
