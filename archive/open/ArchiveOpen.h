#pragma once
// Opening archives: a file by path, an archive inside an already open file, a folder
// whose files are read from disk, and a view of an archive below a sub-path; and
// closing a handle. Each gives its handle through out (0 on failure) and reports
// failures by the library's convention.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

struct HSFILERecord;

[[nodiscard]] bool SFileOpenArchive(const char* path, Halvorne::u32 priority, Halvorne::u32 flags, ArchiveHandle* out);
[[nodiscard]] bool SFileOpenArchiveFromFile(HSFILERecord* file, const char* name, Halvorne::u32 priority,
                                            Halvorne::u32 flags, ArchiveHandle* out);
[[nodiscard]] bool SFileOpenDirectoryArchive(const char* path, Halvorne::u32 priority, Halvorne::u32 flags,
                                             ArchiveHandle* out);
[[nodiscard]] bool SFileOpenArchiveView(ArchiveHandle archive, const char* subpath, Halvorne::u32 priority,
                                        ArchiveHandle* out);
// Marks the handle closed and gives back its references; a handle closed before is
// stale (the thread's last error 6 and a record).
bool SFileCloseArchive(ArchiveHandle archive);
