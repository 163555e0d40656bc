#pragma once
// The archive access over the archive library itself: the program hands it to the
// Locator at start-up (SetArchiveAccess). File handles are the library's HSFILERecord
// pointers; archives of setup packages and game data open with the priorities and
// flags the caller gives.

#include "bootstrap/locator/ArchiveAccess.h"

namespace Bootstrapper
{
class LibraryArchiveAccess final : public ArchiveAccess
{
public:
    bool OpenArchive(const char* path, int priority, unsigned flags, ArchiveHandle* out) override;
    bool OpenArchiveFromFile(ArchiveFileHandle file, const char* name, int priority, unsigned flags,
                             ArchiveHandle* out) override;
    bool CloseArchive(ArchiveHandle archive) override;
    int OpenFile(ArchiveHandle archive, const char* name, ArchiveFileHandle* out) override;
    bool CloseFile(ArchiveFileHandle file) override;
    bool LoadFile(ArchiveHandle archive, const char* name, std::string& out) override;
    std::unique_ptr<ArchiveEnumerator> OpenEnumerator(ArchiveHandle archive, const char* subPath,
                                                      unsigned flags) override;
    void DisableRepair(bool disable) override;
};
} // namespace Bootstrapper
