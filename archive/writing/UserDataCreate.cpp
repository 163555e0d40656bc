// SFileCreateArchiveUserData.
#include "archive/writing/UserDataCreate.h"

#include "archive/files/UserDataFile.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/writing/FileCreate.h"

using namespace System_Vorna;

// Reads two facts about the archive under its lock, then either creates a user data file or opens
// the reserved region. The lock ends before either call, as both take the handle again.
bool SFileCreateArchiveUserData(ArchiveHandle archive, u32 size, HSFILERecord** out)
{
    InstallArchiveServices();
    *out = nullptr;
    bool asFile = false;
    u32 reserved = 0;
    {
        ArchiveLock lock(archive);
        if (!lock)
        {
            return false;
        }
        asFile = HasUserDataFile(lock.Get());
        reserved = lock->userDataSize;
    }
    if (asFile)
    {
        return SFileCreateFile(archive, kUserDataName, size, CREATE_REPLACE, out);
    }
    // With 512 bytes reserved, a size of 512 opens the region and 513 is refused.
    if (size > reserved)
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileCreateArchiveUserData - SFILE_ERROR_INVALID_PARAMETER");
        return false;
    }
    return SFileOpenArchiveUserData(archive, out);
}
