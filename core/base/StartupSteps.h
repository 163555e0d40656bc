#pragma once
// The steps of the core library's static initialisation, and their registry. One
// sequence (core/startup/CoreStartup.cpp) runs them before main, in the order of Step,
// from one initialiser. The order of static initialisers across files is unspecified
// in C++, so nothing else of the core may rely on start-up work done by another file's
// static objects; each step runs in the sequence instead.
//
// At process exit the steps are stopped in the reverse order (after every static
// object of default priority has been destroyed), which gives the module uses back
// so that the module registry shuts the core down in dependency order.
//
// Steps of other libraries and areas (the archive library, streaming storage, the file
// stack, the numbered logs, process launch) have fixed places in the order and are
// filled in through a registration object that runs before the sequence:
//
//   namespace
//   {
//   void StartNumberedLogs() { ... take the module use ... }
//   void StopNumberedLogs() { ... give it back ... }
//   HALVORNE_STARTUP_STEP(s_logStep, Halvorne::Startup::STEP_NUMBERED_LOGS, StartNumberedLogs, StopNumberedLogs);
//   } // namespace
//
// A step runs before the ordinary static objects of every file, its own included: it
// may use only constant-initialised state (constinit objects, function-local statics)
// and what it builds itself, as the built-in steps do with their module uses.
//
// A static library drops object files nothing refers to: the registration belongs in
// a file the library's users always reach (beside its module's entry points), or that
// file must refer to it. The sequence itself is kept linked by the thread module,
// which asks HasRun (defined beside the sequence).

#include "core/base/Types.h"

namespace Halvorne::Startup
{
enum Step : int
{
    STEP_NULL_STREAM = 0,          // the archive library's empty patch stream
    STEP_ARCHIVE_THREAD_COUNTER,   // primes the archive library's per-thread counter slot
    STEP_ARCHIVE_MODULE,           // RegisterVornaModule
    STEP_FILE_USE,                 // a use of "Halvorne::File"
    STEP_STREAMING_STORAGE,        // chunk buffer pool, storage map, a second "Halvorne::File" use
    STEP_DOWNLOAD_STATISTICS,      // streaming storage's statistics block
    STEP_FILE_STACK,               // bitfield factory, "Halvorne::Inode", "Halvorne::File"
    STEP_NUMBERED_LOGS,            // "Halvorne::Log"
    STEP_MEMORY,                   // "Halvorne::Memory" (built in)
    STEP_PROCESS_LAUNCH,           // the process launcher's entry point
    STEP_THREADS,                  // "Halvorne::Thread", "Halvorne::ThreadLocalStorage", the global use (built in)
    STEP_COUNT
};

using StepFunction = void (*)();

// Priorities of the initialisers: registrations run first, then the sequence, then
// every static object of default priority.
#define HALVORNE_STARTUP_REGISTRATION_PRIORITY 1000
#define HALVORNE_STARTUP_SEQUENCE_PRIORITY 1001

// Fills a step: start runs in the sequence, stop (may be null) at exit. False for a
// built-in step, a step already filled, an invalid step or a null start, and once the
// sequence has run.
[[nodiscard]] bool SetStep(Step step, StepFunction start, StepFunction stop);

// A registration object for HALVORNE_STARTUP_STEP; it reports a refused registration
// on standard error.
class StepRegistration
{
public:
    StepRegistration(Step step, StepFunction start, StepFunction stop);
    StepRegistration(const StepRegistration&) = delete;
    StepRegistration& operator=(const StepRegistration&) = delete;
};

#define HALVORNE_STARTUP_STEP(object, step, start, stop)                                                     \
    __attribute__((init_priority(HALVORNE_STARTUP_REGISTRATION_PRIORITY))) const ::Halvorne::Startup::StepRegistration \
        object(step, start, stop)

// Whether the sequence has run (it runs once). Defined by the sequence.
[[nodiscard]] bool HasRun();
// The position at which a step's start ran (0 for the first step that ran), or -1 when
// it did not run (an empty step of a library not linked, or before the sequence).
[[nodiscard]] int RunPosition(Step step);
} // namespace Halvorne::Startup
