/*
 * Holds the one package access the program uses, which opens nothing until SetPackageAccess swaps
 * in another.
 */
#include "bootstrap/agentupdate/PackageAccess.h"

#include <atomic>

namespace Bootstrapper
{
namespace
{
std::shared_ptr<PackageAccess>& Installed()
{
    static std::shared_ptr<PackageAccess> access = std::make_shared<NoPackageLibrary>();
    return access;
}
} // namespace

std::unique_ptr<PackageFile> NoPackageLibrary::OpenPackage(const std::string&)
{
    return nullptr;
}

PackageAccess& Packages()
{
    // The reference carries no ownership: it stays valid only while this access remains installed.
    return *std::atomic_load(&Installed());
}

void SetPackageAccess(std::shared_ptr<PackageAccess> access)
{
    if (access)
    {
        std::atomic_store(&Installed(), std::move(access));
    }
}
} // namespace Bootstrapper
