#pragma once
// Creating the user data of an archive (its opening is files/UserDataFile.h): in an
// archive file the region in front of the header is fixed when the archive is made, so
// "creating" it opens it when the size asked for fits; a directory archive or a view
// gets a new file "(user data)" of that size.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

struct HSFILERecord;

// False with 87 "SFileCreateArchiveUserData - SFILE_ERROR_INVALID_PARAMETER" when size
// exceeds the reserved region. *out is null on failure.
[[nodiscard]] bool SFileCreateArchiveUserData(ArchiveHandle archive, Halvorne::u32 size, HSFILERecord** out);
