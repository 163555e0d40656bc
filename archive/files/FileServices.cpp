/*
 * Connects the table loading and repair hooks to functions that read through the file layer.
 * InstallFileServices fills the hooks that are still empty; from then on the hooks' users call
 * back into the readers here. The listfile and attributes readers work on an archive they are
 * given, while the reload step opens a file by name, reads one range and closes it again.
 */
#include "archive/files/FileServices.h"

#include "archive/errors/RepairSteps.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/files/NameList.h"
#include "archive/files/SpecialFileRead.h"
#include "archive/files/SpecialFiles.h"
#include "archive/index/ArchiveHooks.h"

#include <cstdlib>
#include <cstring>

namespace System_Vorna
{
namespace
{
// Hands over a malloc'd block with a zero byte appended, which length does not count; whoever
// receives it must free it. On failure text stays null and length 0.
bool ReadListfileText(Archive* archive, char** text, u32* length, bool* missing)
{
    *text = nullptr;
    *length = 0;
    std::vector<u8> bytes;
    if (!ReadArchiveFileWhole(archive, "(listfile)", kSpecialFileLimit, false, &bytes, missing))
    {
        return false;
    }
    char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (block == nullptr)
    {
        return false;
    }
    if (!bytes.empty()) // an empty listfile has no data pointer to copy from
    {
        std::memcpy(block, bytes.data(), bytes.size());
    }
    block[bytes.size()] = '\0';
    *text = block;
    *length = static_cast<u32>(bytes.size());
    return true;
}

bool ReadAttributes(Archive* archive)
{
    return ReadAttributesFile(archive, (archive->flags & ARCHIVE_OPEN_STREAMED) != 0);
}

// The list loads when it can be built; names the listfile misses make it incomplete,
// which only its users that need every name refuse.
bool NameListLoads(Archive* archive)
{
    // The mutex covers both calls, so the list is acquired and released in one step. The result of
    // acquiring is ignored and the answer is true in either case.
    Halvorne::Lock::ScopedLock lock(&archive->mutex);
    (void)AcquireArchiveNames(archive);
    ReleaseArchiveNames(archive);
    return true;
}

// opened tells the two failures apart: false when the name could not be opened, true when the open
// worked but the range was not read in full.
bool ReloadFile(const char* name, u64 offset, void* buffer, u32 length, bool* opened)
{
    HSFILERecord* file = nullptr;
    *opened = SFileOpenFileEx(0, name, nullptr, 0, &file, kAnyStoredSize) != OPEN_FAILED;
    if (!*opened)
    {
        return false;
    }
    // An offset with the top bit set is negative as a signed value and is read from the start
    // instead.
    SFileSetFilePosition(file, static_cast<i64>(offset) < 0 ? 0 : offset);
    u32 read = 0;
    const bool ok = SFileReadFile(file, buffer, length, &read) && read == length;
    SFileCloseFile(file);
    return ok;
}
} // namespace

void InstallFileServices()
{
    // A hook that is already set stays, so calling this again changes nothing.
    if (Hooks::GetListfileReader() == nullptr)
    {
        Hooks::SetListfileReader(ReadListfileText);
    }
    if (Hooks::GetAttributesReader() == nullptr)
    {
        Hooks::SetAttributesReader(ReadAttributes);
    }
    if (Hooks::GetNameListCheck() == nullptr)
    {
        Hooks::SetNameListCheck(NameListLoads);
    }
    if (Halvorne::Vorna::GetCacheFileReloader() == nullptr)
    {
        Halvorne::Vorna::SetCacheFileReloader(ReloadFile);
    }
}
} // namespace System_Vorna
