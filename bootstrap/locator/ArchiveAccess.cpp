/*
 * Holds the one archive access in use and the implementation that refuses every open. The holder
 * starts with a NoArchiveLibrary, so Archives has an object to return before SetArchiveAccess is
 * called. A replacement drops the holder's share of the old object, so references taken from
 * Archives earlier should not be kept across it.
 */
#include "bootstrap/locator/ArchiveAccess.h"

namespace Bootstrapper
{
namespace
{
std::shared_ptr<ArchiveAccess>& Installed()
{
    static std::shared_ptr<ArchiveAccess> access = std::make_shared<NoArchiveLibrary>();
    return access;
}
} // namespace

ArchiveAccess& Archives()
{
    return *Installed();
}

void SetArchiveAccess(std::shared_ptr<ArchiveAccess> access)
{
    if (access)
    {
        Installed() = std::move(access);
    }
}

bool NoArchiveLibrary::OpenArchive(const char*, int, unsigned, ArchiveHandle* out)
{
    if (out)
    {
        *out = 0;
    }
    return false;
}

bool NoArchiveLibrary::OpenArchiveFromFile(ArchiveFileHandle, const char*, int, unsigned, ArchiveHandle* out)
{
    if (out)
    {
        *out = 0;
    }
    return false;
}

bool NoArchiveLibrary::CloseArchive(ArchiveHandle)
{
    return false;
}

int NoArchiveLibrary::OpenFile(ArchiveHandle, const char*, ArchiveFileHandle* out)
{
    if (out)
    {
        *out = 0;
    }
    return 0;
}

bool NoArchiveLibrary::CloseFile(ArchiveFileHandle file)
{
    // Only 0 can be closed successfully, since OpenFile here gives out no other handle.
    return file == 0;
}

bool NoArchiveLibrary::LoadFile(ArchiveHandle, const char*, std::string&)
{
    return false;
}

std::unique_ptr<ArchiveEnumerator> NoArchiveLibrary::OpenEnumerator(ArchiveHandle, const char*, unsigned)
{
    return nullptr;
}

void NoArchiveLibrary::DisableRepair(bool) {}
} // namespace Bootstrapper
