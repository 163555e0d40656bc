#pragma once
// A server program a test starts on a port of 127.0.0.1 (nginx, squid). It is forked by
// hand, not spawned: the child asks for SIGKILL when this process ends before it runs
// the program (the request survives the exec), so a test killed by a time-out takes its
// server along. Between fork and exec only async-signal-safe calls. The request is tied
// to the thread that forks: tests start their servers on their own thread. The
// program's standard streams go to /dev/null.

#include <sys/types.h>

#include <functional>

namespace TestSupport
{
// Starts program with argv (argv[0] first, null-terminated) and waits up to waitMs for
// something to accept at port: the child's pid; -1 when the child ended first (most
// likely the port was taken) or nothing accepted in time (the child is then killed and
// reaped).
[[nodiscard]] pid_t StartLoopbackServer(const char* program, const char* const* argv, int port, int waitMs);

// Calls start with a port of 127.0.0.1 free a moment ago until it reports a start, at
// most five times (another program may take the port first): the port it started on,
// or 0.
[[nodiscard]] int StartOnFreeLoopbackPort(const std::function<bool(int port)>& start);
} // namespace TestSupport
