#pragma once
// The user data of an archive: the bytes in front of its header that a user-data
// header ("VNQ\x1B", size, distance to the header) reserves. They are opened as a
// stream named "(user data)" over the archive's own file: the Vorna layer alone (no
// base-position layer of its own), no entry (index -2), and a header-relative start
// that lies before the header. A directory archive or a view has no such region: its
// user data is the file "(user data)" in it.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
constexpr const char* kUserDataName = "(user data)";

// Whether the archive keeps its user data in a file "(user data)" (a directory archive
// or a view) rather than in front of its header.
[[nodiscard]] bool HasUserDataFile(const Archive* archive);

// The region's stream, boxed; open for writing when the archive was opened writable.
// Null, with 104 "OpenUserDataFile - SFILE_ERROR_FILE_IO_ERROR", when it cannot be
// built, which includes a region that does not lie wholly between position 0 and the
// header (a hostile user-data header). The caller holds the archive's lock.
[[nodiscard]] HSFILERecord* OpenUserDataFile(Archive* archive);
} // namespace System_Vorna

// Opens the user data; false with 2 "SFileOpenArchiveUserData - SFILE_ERROR_FILE_NOT_FOUND"
// when the archive reserves none. *out is null on failure.
[[nodiscard]] bool SFileOpenArchiveUserData(ArchiveHandle archive, HSFILERecord** out);
