#pragma once
// Helpers of the archive tests: an archive written to a temporary file and opened, a
// file's bytes loaded, and the error records a call pushed.

#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/open/ArchiveOpen.h"
#include "core/base/ErrorChain.h"
#include "tests/archive/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ArchiveTest
{
// The codes of the facility-4 records pushed since the marker, oldest first.
inline std::vector<int> ArchiveCodesSince(int marker)
{
    std::vector<int> codes;
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(marker))
    {
        if (record->facility == Halvorne::Debug::FACILITY_ARCHIVE)
        {
            codes.insert(codes.begin(), record->code);
        }
    }
    return codes;
}

inline bool PushedText(int marker, const std::string& text)
{
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(marker))
    {
        if (record->message != nullptr && text == record->message)
        {
            return true;
        }
    }
    return false;
}

// Writes bytes to name in the folder and opens it; the handle is 0 when it fails.
inline ArchiveHandle OpenBytes(const TestSupport::TempDir& dir, const std::string& name, const Bytes& bytes,
                               Halvorne::u32 flags, bool* opened = nullptr)
{
    TestSupport::WriteFile(dir / name, AsString(bytes));
    ArchiveHandle handle = 0;
    const bool ok = SFileOpenArchive((dir / name).c_str(), 0, flags, &handle);
    if (opened != nullptr)
    {
        *opened = ok;
    }
    return handle;
}

// The block index of name in an open archive, or -1.
inline long BlockOf(ArchiveHandle handle, const char* name)
{
    System_Vorna::ArchiveLock lock(handle);
    return lock ? System_Vorna::FindBlockIndex(lock.Get(), name) : -1;
}
// The file's bytes, loaded whole, or "<missing>" when it does not load.
inline std::string LoadedText(ArchiveHandle archive, const char* name)
{
    void* buffer = nullptr;
    Halvorne::u32 size = 0;
    if (!SFileLoadFile(archive, name, &buffer, &size, 0, 0))
    {
        return "<missing>";
    }
    std::string text(static_cast<const char*>(buffer), size);
    (void)SFileFreeBuffer(buffer);
    return text;
}
} // namespace ArchiveTest
