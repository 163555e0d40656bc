#include "archive/services/ArchiveServices.h"

#include <mutex>

namespace System_Vorna
{
void InstallArchiveServices()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}
} // namespace System_Vorna
