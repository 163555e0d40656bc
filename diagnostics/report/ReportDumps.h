#pragma once
// The texts of a crash report's dumps: a thread's frames, the loaded modules and the
// registers of a thread, appended to a caller's text buffer. Crash-time code: no
// allocation, no lock.

#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/Modules.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/inspection/ThreadRegisters.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
// "%3u 0x%016llX", then the module in quotes padded to 36 characters, then the symbol
// (demangled while the report's demangler runs, ReportDemangler.h) and its offset, as
// one line of at most 512 bytes (no line end).
void AppendFrameLine(TextBuffer& text, u32 index, word address);
// The thread's header line ("Thread 0x%08X" and its name in quotes), then each frame's
// line, with "...<skipped %d frames>...\n" where the indices jump. With modules, the
// distinct modules the frames fall in follow after "\nModules\n".
void AppendThreadDump(TextBuffer& text, pid_t thread, const StackFrame* frames, int count, bool withModules);
// "0x%016llX - 0x%016llX" with the module's range, its name padded to 36, its version
// padded to 11, its build id in the form <XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX> and its
// path (no line end).
void AppendModuleLine(TextBuffer& text, const ModuleInfo& module);
// The general registers (and, when saved, mxcsr and the xmm registers) of a context,
// as "%10s : 0x..." entries.
void AppendRegisterDump(TextBuffer& text, const ThreadRegisters& registers);
} // namespace Halvorne::Crash
