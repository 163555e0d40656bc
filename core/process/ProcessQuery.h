#pragma once
// Queries about running processes, from /proc (platform/ProcessList.h).
//
// A process's bundle location is the bundle of its executable as
// platform/Bundle.h places it: the "<Name>.app" folder for a program in a bundle, else
// the folder holding the executable. Processes whose executable cannot be read (kernel
// threads, other users' processes without privileges) have none and are passed over.
// Running out of memory is a failed answer (false, or 0), never an exception.

#include "core/base/Types.h"

namespace Halvorne::Process
{
using ProcessCallback = void (*)(const char* bundlePath, int pid, void* user);

// Calls back for every process whose bundle's last component equals, ignoring case and
// over that component's length, the start of name ('\' read as '/'). False for a null
// name or callback, or when the processes cannot be listed.
[[nodiscard]] bool EnumerateProcessesByBundle(const char* name, ProcessCallback callback, void* user);
// byName: the last component of a process's bundle path starts with the whole
// (non-empty) text, ignoring case. Otherwise (and after a failed name match) the text
// starts with a bundle path, ignoring case, and continues with '/' or ends there.
[[nodiscard]] bool IsProcessRunning(const char* path, bool byName);
// The kernel gives a full process record for the pid.
[[nodiscard]] bool ProcessExists(int pid);
// The pid of the process's parent; 0 when the process cannot be read.
[[nodiscard]] int GetParentProcessId(int pid);
// The process runs the very executable file this process runs (the same file, not just
// the same name: a child between its fork and its exec does too). False when its
// executable cannot be looked at.
[[nodiscard]] bool RunsOwnExecutable(int pid);
// The short command name (the kernel keeps 15 bytes), bounded; false for no process or
// no buffer.
[[nodiscard]] bool GetProcessName(int pid, char* buffer, u32 size);
// The process's start in whole seconds, as a time value (core/time/Time.h); 0 when unknown.
[[nodiscard]] u64 GetProcessStartTime(int pid);
} // namespace Halvorne::Process
