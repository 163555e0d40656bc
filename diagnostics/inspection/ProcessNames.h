#pragma once
// Names of threads and processes at crash time, read from /proc with raw reads into the
// caller's buffer: no allocation, no lock. Names are always terminated and cut to fit.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
// The kernel's name of a thread of this process; empty when it has none or is gone.
void GetThreadName(pid_t thread, char* buffer, u32 size);
// A process's command name (/proc/<pid>/comm), or the file name of its executable when
// that cannot be read; empty when neither can.
void GetProcessName(pid_t pid, char* buffer, u32 size);
// Names the calling thread (pthread_setname_np); the kernel keeps 15 bytes, so a longer
// name is cut to them.
void SetCurrentThreadName(const char* name);
// The text after the last '/', or the whole path when nothing follows it.
[[nodiscard]] const char* FileNameOf(const char* path);
} // namespace Halvorne::Crash
