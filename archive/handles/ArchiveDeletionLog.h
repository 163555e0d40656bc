#pragma once
// The archive log's deletion entry: when an archive log file is set, the release that
// deletes a record appends "Deleting archive '<name>'", the calling thread's return
// addresses (at most 16, the innermost frame skipped), each symbolised, and a line of
// 26 dashes. The log is opened for appending and never through a symbolic link.

namespace System_Vorna
{
void WriteArchiveDeletion(const char* name);
} // namespace System_Vorna
