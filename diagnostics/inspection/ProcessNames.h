#pragma once
// Names of threads and processes at crash time, read from /proc (and a bundle's
// Info.plist) with raw reads into the caller's buffer: no allocation, no lock. Names are
// always terminated and cut to fit.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
// A thread of this process's name: the whole name this process gave it
// (ThreadNames.h) when the kernel's 15 bytes begin it, else the kernel's; empty when it
// has none or is gone.
void GetThreadName(pid_t thread, char* buffer, u32 size);
// A process's name: the file name of its executable (for one in a bundle, the bundle's
// identifier when its Info.plist gives one), then the kernel's command name
// (/proc/<pid>/comm, 15 bytes), then the file name of its first argument; empty when
// none can be read.
void GetProcessName(pid_t pid, char* buffer, u32 size);
// Names the calling thread (pthread_setname_np: the kernel keeps 15 bytes of it) and
// remembers the whole name for GetThreadName.
void SetCurrentThreadName(const char* name);
// The text after the last '/', or the whole path when nothing follows it.
[[nodiscard]] const char* FileNameOf(const char* path);
} // namespace Halvorne::Crash
