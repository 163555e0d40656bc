#pragma once
// The crash report file: its name from the report time, its creation with raw calls,
// and the keyed sections written into it. Nothing here allocates or takes a lock.

#include "core/base/Types.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/report/CrashReportInfo.h"

namespace Halvorne::Crash
{
// Local time formatted "%04d-%02d-%02d %02d.%02d.%02d", from a Unix time in seconds and
// the offset of local time (seconds east of UTC); pure arithmetic, no time-zone lock.
void FormatReportStamp(i64 unixSeconds, i64 localOffsetSeconds, char* buffer, u32 size);

// "<folder>/<stamp> Crash.txt" into buffer; false when it does not fit.
[[nodiscard]] bool MakeReportPath(const char* folder, const char* stamp, char* buffer, u32 size);

// Creates the folder when missing (mode 0755, not its parents) and opens the report
// (the path's last component, inside that folder), replacing an earlier one of the same
// name. No link is followed at any component of the folder or at the file
// (ReportFolder.h). False (file->fd -1) on failure.
[[nodiscard]] bool CreateReportFile(const char* folder, const char* path, CrashReportFile* file);

// Writes all of text, retrying short writes; false when the file is not open or a write
// fails.
[[nodiscard]] bool WriteRaw(const CrashReportFile& file, const char* text, u32 length);

// A section is built in one static buffer (one crash at a time): BeginSection clears it
// and puts "<key:>\r\n" first, the caller appends the value, EndSection adds
// "\r\n<:key>\r\n\r\n" and writes the whole with one write.
[[nodiscard]] TextBuffer& BeginSection(const char* key);
[[nodiscard]] bool EndSection(const CrashReportFile& file, const char* key);
// A section whose value is one text.
[[nodiscard]] bool WriteSection(const CrashReportFile& file, const char* key, const char* value);
} // namespace Halvorne::Crash
