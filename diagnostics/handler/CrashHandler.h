#pragma once
// The crash handler: turns each way the process can end abnormally (a fault or a
// terminating signal, an exception nobody catches, std::terminate) into one call of the
// fatal callback, made while the other threads stand still, and then does what the
// callback's result asks.
//
// Signals are taken on an alternate signal stack, so that running out of stack is
// reported too: installation gives one to the calling thread, and every thread the
// core starts gets one through the core's start hook. The termination signals
// (SIGINT, SIGQUIT, SIGABRT, SIGTERM, and SIGHUP, which is not caught) are blocked on
// the main thread before main runs (a static initialiser of this file), and a thread
// that only sleeps, "Async Signal Handler", receives them; so a signal sent by another
// process leaves the main thread where it was, to be examined for a hang.
//
// Results of the callback:
// - a signal: 1 or more re-raises it (the default action follows); negative sends it to
//   the process and ends the process with status 1; 0 returns.
// - terminate and uncaught exceptions: 0 ends the process with status 1; other values
//   return (the runtime then ends the process).

#include "diagnostics/handler/CrashInfo.h"

#include <signal.h>

namespace Halvorne::Crash
{
// Installs everything unless a debugger is attached or the user default
// "DisableExceptionHandler" is set; then, with nothing installed before, the
// termination signals get their default actions back in every thread
// (TerminationSignals.h). The callback is replaced by each
// call; the signal handlers are set again, the watchdog thread and the thread hook are
// made once.
void InstallCrashHandler(FatalCallback callback);

// The entry paths; the system calls these, the program does not.
void OnSignal(int signal, siginfo_t* info, void* context);
void OnTerminate();
// An exception of another runtime that nobody caught, with the return addresses it
// carries (count of them); at most 50 are reported: all when there are no more, else
// the first 37 and the last 13 with their positions.
void OnUncaughtException(const char* name, const char* reason, const word* addresses, u32 count);

// A quit asked for by a signal (SIGTERM, SIGINT from sender) that has not ended the
// program within the hang check's time: when the main thread hangs (it truly stands
// still through the hang check, HangCheck.h), the signal is reported as a hang ("SIGTERM [HANG]", the main
// thread, "... from <sender>[<pid>]") and the process ends with status 1. False, doing
// nothing, when crash reporting is not installed, a crash is being handled or the main
// thread goes on. Called from an ordinary thread, not from a signal handler.
bool ReportUnendedQuit(int signal, pid_t sender);

// The termination signal set.
void TerminationSignals(sigset_t* set);
} // namespace Halvorne::Crash
