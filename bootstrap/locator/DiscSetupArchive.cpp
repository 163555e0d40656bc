/*
 * Opens an archive stored inside another archive and closes the chain again, keeping the three
 * handles together in one struct.
 */
#include "bootstrap/locator/DiscSetupArchive.h"

#include "bootstrap/locator/Locator.h"

namespace Bootstrapper
{
bool OpenSetupVNQFromInstallerCodrel(const std::string& discArchivePath, DiscSetupArchive& out)
{
    CloseDiscSetupArchive(out);
    ArchiveAccess& archives = Archives();
    // The chain is built in a local: the first failing step skips the rest, whose handles stay 0,
    // so the close below touches only what was opened and out stays empty.
    DiscSetupArchive opened;
    opened.discArchivePath = discArchivePath;
    if (!archives.OpenArchive(discArchivePath.c_str(), kSetupArchivePriority, kSetupArchiveFlags, &opened.outer) ||
        opened.outer == 0 || archives.OpenFile(opened.outer, kSetupArchiveName, &opened.file) == 0 ||
        opened.file == 0 ||
        !archives.OpenArchiveFromFile(opened.file, kSetupArchiveName, kSetupArchivePriority, kSetupArchiveFlags,
                                      &opened.inner) ||
        opened.inner == 0)
    {
        CloseDiscSetupArchive(opened);
        return false;
    }
    // The struct has no destructor, so the handle numbers left in opened close nothing.
    out = std::move(opened);
    return true;
}

void CloseDiscSetupArchive(DiscSetupArchive& archive)
{
    ArchiveAccess& archives = Archives();
    if (archive.inner != 0)
    {
        archives.CloseArchive(archive.inner);
    }
    if (archive.file != 0)
    {
        archives.CloseFile(archive.file);
    }
    if (archive.outer != 0)
    {
        archives.CloseArchive(archive.outer);
    }
    archive = DiscSetupArchive{};
}
} // namespace Bootstrapper
