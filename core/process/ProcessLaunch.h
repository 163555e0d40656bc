#pragma once
// Starting other programs, and watching them until they end.
//
// LaunchProcess takes a program (an application bundle folder or an executable file), a
// parameter block and an optional result record, and starts the program in one of
// three ways, always through posix_spawn with an argument vector (never a shell):
//   - elevated: through pkexec found on PATH (platform/Elevation.h); the call returns
//     once pkexec has started the program, or has refused (error 5);
//   - as a child task (flags bit 0), in the working folder when one is given;
//   - as an independent application (otherwise), in a session of its own.
// Every argument string is split at line feeds into several arguments (empty pieces
// dropped), whatever the form. The program starts with an empty signal mask, default
// signal dispositions and none of this process's descriptors beyond 0, 1 and 2.
//
// No launch leaves a zombie: a program nobody watches is reaped by the process reaper
// (core/process/ProcessMonitor.h) when it ends. With a result record, a monitor thread named
// "Process Monitor Thread (PID: %d)" waits for the program and reports its end.

#include "core/base/Types.h"

#include <atomic>
#include <string>
#include <vector>

namespace Halvorne::Thread
{
struct ThreadRecord;
}

namespace Halvorne::Process
{
enum Elevation : int
{
    ELEVATION_IF_ROOT = 0, // elevated when the process already runs as root
    ELEVATION_NEVER = 1,
    ELEVATION_ALWAYS = 2,
};

enum LaunchFlag : u32
{
    LAUNCH_FLAG_TASK = 0x1, // a child task instead of an independent application
};

// Values of LaunchResult::state.
enum LaunchState : int
{
    LAUNCH_STATE_NONE = -1,
    LAUNCH_STATE_ENDED = 0,
    LAUNCH_STATE_RUNNING = 1,
    LAUNCH_STATE_STARTING = 2,
};

// Values of LaunchResult::error.
enum LaunchError : int
{
    LAUNCH_ERROR_NONE = 0,
    LAUNCH_ERROR_NOT_EXECUTABLE = 1,     // neither an executable file nor a bundle with one (or too long)
    LAUNCH_ERROR_TOO_MANY_ARGUMENTS = 2, // 50 or more for an elevated launch
    LAUNCH_ERROR_FAILED = 3,
    LAUNCH_ERROR_REFUSED = 5, // the administrator authorization was refused or cancelled
    LAUNCH_ERROR_TIMEOUT = 6, // the monitor's time-out passed
    LAUNCH_ERROR_STOPPED = 7, // the owner stopped the monitor
};

// Arguments an elevated launch may carry.
constexpr std::size_t kMaxElevatedArguments = 49;
// The longest program path (its buffer holds one byte more).
constexpr u32 kLaunchPathLength = 1023;

struct LaunchParams
{
    std::vector<std::string> arguments;
    const char* workingDirectory = nullptr; // when not null, the program starts there
    int elevation = ELEVATION_NEVER;        // an Elevation value
    u8 wait = 0;                 // LaunchProcess returns after the program ended (needs a result record)
    u8 reuseRunningInstance = 0; // independent launches: a running instance of the program is reused
    u32 timeout = 0;             // monitor time-out in nanoseconds (0: none)
    void (*onExit)(void* user) = nullptr; // called by the monitor when the program has ended
    void* user = nullptr;
    u32 flags = 0; // LaunchFlag bits
};

// Written by LaunchProcess and then by the monitor; the owner reads it and sets stop.
struct LaunchResult
{
    LaunchResult() = default;
    // Sets stop, waits for the monitor thread and releases its record.
    ~LaunchResult();
    LaunchResult(const LaunchResult&) = delete;
    LaunchResult& operator=(const LaunchResult&) = delete;

    std::atomic<int> state{LAUNCH_STATE_NONE};
    std::atomic<int> error{LAUNCH_ERROR_NONE};
    std::atomic<int> pid{0};
    // The program's termination status: its exit code, or the number of the signal
    // that ended it.
    std::atomic<int> exitCode{0};
    std::atomic<u8> stop{0};
    Thread::ThreadRecord* monitor = nullptr;
};

// See the file comment. Failures set out->error and return false; nothing is logged.
[[nodiscard]] bool LaunchProcess(const char* path, const LaunchParams* params, LaunchResult* out);

// LaunchProcess with no arguments and a result record of its own, destroyed before
// returning (which stops its monitor; the program is then left to the reaper).
[[nodiscard]] bool Launch(const char* path, void (*onExit)(void*), void* user, bool reuseRunningInstance,
                          int* pid);
// The text split at line feeds into arguments, then as Launch (waiting for the end when
// wait is set, onExit then being called first).
[[nodiscard]] bool LaunchWithArgumentText(const char* path, const char* text, void (*onExit)(void*),
                                          void* user, bool reuseRunningInstance, int* pid, bool wait);
[[nodiscard]] bool LaunchWithArguments(const char* path, int argc, char** argv, void (*onExit)(void*),
                                       void* user, bool reuseRunningInstance, int* pid, bool wait);

[[nodiscard]] int GetCurrentProcessId();

// The argument list a launch passes: every string split at line feeds, empty pieces
// dropped.
[[nodiscard]] std::vector<std::string> SplitLaunchArguments(const std::vector<std::string>& arguments);
} // namespace Halvorne::Process
