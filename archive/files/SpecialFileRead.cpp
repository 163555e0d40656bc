/*
 * Reads a named file into memory in three stages: a lookup that must place it in this very
 * archive, an open, and a loop of bounded reads. The size limit and the local-data check come
 * before the first read. Once the file is open, success and failure both pass through the single
 * close, and a failure leaves the buffer empty.
 */
#include "archive/files/SpecialFileRead.h"

#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/index/StreamRepair.h"

#include <algorithm>
#include <new>

namespace System_Vorna
{
namespace
{
constexpr u64 kGrowStep = 1u << 20;
} // namespace

bool ReadArchiveFileWhole(Archive* archive, const char* name, u64 limit, bool streamed, std::vector<u8>* bytes,
                          bool* missing)
{
    bytes->clear();
    const int found = GetFileBlockEntry(archive->handle, name, nullptr, FILE_SEARCH_ALL_ARCHIVES, nullptr, nullptr,
                                        nullptr, nullptr, kAnyStoredSize);
    if (missing != nullptr)
    {
        *missing = found == LOOKUP_NOT_FOUND || found == LOOKUP_DELETED;
    }
    if (found != LOOKUP_IN_ARCHIVE)
    {
        return false;
    }
    HSFILERecord* file = nullptr;
    if (SFileOpenFileEx(archive->handle, name, nullptr, FILE_SEARCH_ALL_ARCHIVES, &file, kAnyStoredSize) !=
        OPEN_ARCHIVE_FILE)
    {
        return false;
    }
    const u64 size = SFileGetFileSize(file);
    bool ok = size <= limit && (!streamed || IsStreamDataLocal(file->stream, true));
    try
    {
        // A file of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB; a short read ends the loop as a
        // failure. An empty file skips the loop and succeeds with no bytes.
        while (ok && bytes->size() < size)
        {
            const u64 have = bytes->size();
            const u32 step = static_cast<u32>(std::min(size - have, kGrowStep));
            bytes->resize(have + step);
            u32 read = 0;
            ok = SFileReadFile(file, bytes->data() + have, step, &read) && read == step;
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    SFileCloseFile(file);
    if (!ok)
    {
        std::vector<u8>().swap(*bytes);
    }
    return ok;
}
} // namespace System_Vorna
