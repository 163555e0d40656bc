#include "archive/services/ArchiveServices.h"

#include "archive/files/FileServices.h"

#include <mutex>

namespace System_Vorna
{
void InstallArchiveServices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        InstallFileServices();
    });
}
} // namespace System_Vorna
