#pragma once
// Helpers of the creation and writing tests: whole files stored in a writable archive
// and the stored bytes of a file read straight from the archive file.

#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/StoreWholeFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace CreationTest
{
using namespace System_Vorna;

inline bool Store(ArchiveHandle handle, const std::string& name, const std::string& data)
{
    ArchiveLock lock(handle);
    return lock && BeginArchiveModification(lock.Get()) &&
           StoreWholeFile(lock.Get(), name.c_str(), reinterpret_cast<const u8*>(data.data()),
                          static_cast<u32>(data.size()));
}

inline bool Remove(ArchiveHandle handle, const std::string& name)
{
    ArchiveLock lock(handle);
    return lock && BeginArchiveModification(lock.Get()) && RemoveFileEntry(lock.Get(), name.c_str(), -1);
}

// The stored bytes of an uncompressed whole file, read from the archive file itself;
// "<missing>" when the name has no existing entry.
inline std::string StoredBytes(ArchiveHandle handle, const std::string& path, const std::string& name)
{
    ArchiveLock lock(handle);
    const long index = lock ? FindBlockIndex(lock.Get(), name.c_str()) : -1;
    if (index < 0)
    {
        return "<missing>";
    }
    const BlockEntry entry = GetArchiveFileEntry(lock.Get(), static_cast<u32>(index));
    if ((entry.flags & kFileExists) == 0)
    {
        return "<missing>";
    }
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const u64 at = lock->headerPosition + entry.filePosition;
    if (at + entry.storedSize > all.size())
    {
        return "<outside>";
    }
    return all.substr(at, entry.storedSize);
}
} // namespace CreationTest
