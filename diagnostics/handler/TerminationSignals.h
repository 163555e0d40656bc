#pragma once
// The termination signals (SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGHUP) in every thread at
// once.
//
// They are blocked on the main thread before main runs, so every thread inherits the
// block; the crash handler's "Async Signal Handler" thread is then the only one that
// takes them. When crash reporting is not switched on, nobody would: kill -ABRT and
// kill -QUIT would be swallowed. Releasing them gives every thread their default
// actions again.
//
// A thread's mask can only be changed by the thread itself, so each other thread is
// sent a real-time signal whose handler edits the mask its return puts back. A thread
// that does not answer within 250 ms (it blocks every signal while it ends) is left as
// it is. Allocates nothing; call it from ordinary code, not from a crash.

namespace Halvorne::Crash
{
// Unblocks the set in every thread of the process. Returns whether every thread listed
// answered.
bool ReleaseTerminationSignals();
// Blocks the set again in every thread (the calling one included), as before main.
bool BlockTerminationSignals();
// Whether the set has been released and not blocked again since.
[[nodiscard]] bool TerminationSignalsReleased();
} // namespace Halvorne::Crash
