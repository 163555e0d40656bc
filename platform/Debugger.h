#pragma once
// Our stand-in for the desktop platform's Debugger call: on Linux a debugger is a
// tracer of the process (ptrace), which /proc/self/status names in its TracerPid line.
// Stopping raises SIGTRAP, which an attached debugger catches; without a tracer nothing
// is raised, since SIGTRAP would end the process.

#include <string_view>

namespace Halvorne::Platform
{
// The process id in the TracerPid line of a /proc/<pid>/status text; 0 when the line is
// missing or its value is not a number.
[[nodiscard]] long ParseTracerPid(std::string_view status);
// Whether a tracer is attached to this process now.
[[nodiscard]] bool IsDebuggerAttached();
// Stops in the attached debugger; returns at once when there is none.
void Debugger();
} // namespace Halvorne::Platform
