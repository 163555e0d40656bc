// Opens the input as an archive from memory (a memory-layer stream) with the classic
// tables, the HET/BET form and the last-archive search, and looks names up. Checks
// the library's answers against rules of its own: a found name's block index lies
// inside the block table and its entry's position is what GetFileOffsetByName gives,
// names that differ only in case or separator find the same entry, and the cipher
// round-trips the input.
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/LayoutCheck.h"
#include "archive/index/TableLoad.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/stream/IOStream.h"
#include "archive/stream/MemoryLayer.h"
#include "archive/tables/NameHash.h"
#include "core/base/ErrorChain.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using namespace System_Vorna;

const char* const kNames[] = {"(listfile)", "(attributes)", "readme.txt", "README.TXT", "bin\\tool", "bin/tool",
                              "data\\0",   "data/1",       "x",          "many\\file7"};

void CheckAt(bool condition, int line)
{
    if (!condition)
    {
        std::fprintf(stderr, "model check failed at line %d\n", line);
        __builtin_trap();
    }
}

#define Check(condition) CheckAt((condition), __LINE__)

void LookUp(ArchiveHandle handle)
{
    ArchiveLock lock(handle);
    if (!lock)
    {
        return;
    }
    Archive* archive = lock.Get();
    (void)InitializeTables(archive); // tables load on first use unless the open loaded them
    const u32 count = ArchiveBlockCount(archive);
    for (const char* name : kNames)
    {
        const long index = FindBlockIndex(archive, name);
        if (index >= 0)
        {
            Check(static_cast<u64>(index) < count);
            const BlockEntry entry = GetArchiveFileEntry(archive, static_cast<u32>(index));
            Check(GetFileOffsetByName(archive, name) == entry.filePosition);
        }
        else
        {
            Check(GetFileOffsetByName(archive, name) == kOffsetNotFound);
        }
    }
    Check(FindBlockIndex(archive, "readme.txt") == FindBlockIndex(archive, "README.TXT"));
    Check(FindBlockIndex(archive, "bin\\tool") == FindBlockIndex(archive, "bin/tool"));
    lock.Reset(0);
    (void)SFileCheckArchiveLayout(handle);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        SFileDisableRepair(true);
        Halvorne::Debug::SetErrorRecording(false);
        return true;
    }();
    (void)once;
    if (size > (1u << 20))
    {
        return 0;
    }
    std::vector<u8> copy(data, data + size);
    MemoryBuffer buffer{static_cast<u32>(copy.size()), copy.data()};
    for (u32 flags : {0x800u, 0xC00u, 0x20u, 0x8u})
    {
        HSFILERecord* file = OpenMemoryStream(&buffer);
        if (file == nullptr)
        {
            return 0;
        }
        ArchiveHandle handle = 0;
        if (SFileOpenArchiveFromFile(file, "fuzz", 0, flags, &handle))
        {
            LookUp(handle);
            Check(SFileCloseArchive(handle));
        }
        FreeFileRecord(file);
    }
    // The cipher's model: encrypting then decrypting gives the input back.
    std::vector<u8> scrambled(data, data + size);
    EncryptBlock(scrambled.data(), scrambled.size(), 0x1234567u);
    DecryptBlock(scrambled.data(), scrambled.size(), 0x1234567u);
    Check(size == 0 || std::memcmp(scrambled.data(), data, size) == 0);
    return 0;
}
