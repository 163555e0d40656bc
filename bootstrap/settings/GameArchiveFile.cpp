/*
 * Copies one named archive member into the caller's string, keeping the archive handle and the
 * loaded buffer only within a single call.
 */
#include "bootstrap/settings/GameArchiveFile.h"

#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"

#include <new>

namespace Bootstrapper
{
bool LoadGameArchiveFile(const std::string& archivePath, const char* name, std::string& content)
{
    // Game data archives open with priority 0 and no flags.
    ArchiveHandle archive = 0;
    if (!SFileOpenArchive(archivePath.c_str(), 0, 0, &archive))
    {
        return false;
    }
    void* buffer = nullptr;
    Halvorne::u32 size = 0;
    bool loaded = SFileLoadFile(archive, name, &buffer, &size, 0, 0);
    if (loaded)
    {
        // Running out of memory while copying becomes a plain false, so the buffer and the archive
        // below are still released.
        try
        {
            content.assign(static_cast<const char*>(buffer), size);
        }
        catch (const std::bad_alloc&)
        {
            loaded = false;
        }
    }
    (void)SFileFreeBuffer(buffer);
    (void)SFileCloseArchive(archive);
    return loaded;
}
} // namespace Bootstrapper
