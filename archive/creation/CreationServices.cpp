// The creation area's part of the services install.
#include "archive/creation/CreationServices.h"

#include "archive/creation/ArchiveChanges.h"
#include "archive/creation/WriteCacheBackup.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/writing/ArchiveModification.h"

namespace System_Vorna
{
void InstallCreationServices()
{
    Hooks::SetBackupRestorer(RestoreWriteCacheBackup);
    SetModificationHooks(WriteCacheBackup, CloseModifiedArchive);
}
} // namespace System_Vorna
