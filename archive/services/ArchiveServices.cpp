/*
 * Runs each area's install function in a fixed order, once per process; std::call_once makes a
 * thread that arrives during the first run wait until all of them have returned.
 */
#include "archive/services/ArchiveServices.h"

#include "archive/creation/CreationServices.h"
#include "archive/files/FileServices.h"
#include "archive/patch/PatchServices.h"
#include "archive/vorna/VornaServices.h"
#include "archive/writing/WritingServices.h"

#include <mutex>

namespace System_Vorna
{
void InstallArchiveServices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InstallCompressionServices();
        InstallVornaServices();
        InstallFileServices();
        InstallWritingServices();
        InstallCreationServices();
        InstallPatchServices();
    });
}
} // namespace System_Vorna
