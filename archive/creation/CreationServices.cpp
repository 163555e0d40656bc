// The creation area's part of the services install.
#include "archive/creation/CreationServices.h"

#include "archive/creation/WriteCacheBackup.h"
#include "archive/index/ArchiveHooks.h"

namespace System_Vorna
{
void InstallCreationServices()
{
    Hooks::SetBackupRestorer(RestoreWriteCacheBackup);
}
} // namespace System_Vorna
