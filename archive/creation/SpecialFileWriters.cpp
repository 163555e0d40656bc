// "(listfile)" and "(attributes)" writers.
#include "archive/creation/SpecialFileWriters.h"

#include "archive/files/AttributesFormat.h"
#include "archive/files/FileOpen.h"
#include "archive/format/ByteOrder.h"
#include "archive/writing/FileCreate.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <strings.h>
#include <vector>

namespace System_Vorna
{
namespace
{

// Compressed, and replacing a file of the name that was stored meanwhile: the
// library's own list and attributes win.
constexpr u32 kSpecialFileFlags = CREATE_REPLACE | 0x200;

// Gives false so that a caller can print its message and fail in one return statement.
bool Fail(const char* message)
{
    std::fputs(message, stderr);
    return false;
}

// Through the file functions, so that the checksum layer gives the file its CRC32
// (and MD5, as the archive's checksum flags ask) like any other file.
HSFILERecord* CreateSpecialFile(Archive* archive, const char* name, u64 size)
{
    HSFILERecord* file = nullptr;
    // The size is checked before it is narrowed to 32 bits. This also keeps the length casts of
    // the later writes exact, since no caller here writes more than it declared.
    if (size > 0xFFFFFFFFull ||
        !SFileCreateFile(archive->handle, name, static_cast<u32>(size), kSpecialFileFlags, &file))
    {
        return nullptr;
    }
    return file;
}

bool WriteBytes(HSFILERecord* file, const std::vector<u8>& bytes)
{
    return SFileWriteFile(file, bytes.data(), static_cast<u32>(bytes.size()));
}
} // namespace

bool BuildListfileText(Archive* archive, std::string* text)
{
    try
    {
        std::vector<NamePair>& list = archive->names.list;
        // Sorts the archive's own list in place, so the new order stays after the call. Entries
        // without a name go first and are skipped below. Names equal but for case are ordered by
        // block index, so "A.txt" at block 7 follows "a.txt" at block 2.
        std::stable_sort(list.begin(), list.end(), [](const NamePair& a, const NamePair& b) {
            if (a.name == nullptr || b.name == nullptr)
            {
                return a.name == nullptr && b.name != nullptr;
            }
            const int order = strcasecmp(a.name, b.name);
            return order != 0 ? order < 0 : a.blockIndex < b.blockIndex;
        });
        text->clear();
        for (const NamePair& pair : list)
        {
            if (pair.name != nullptr)
            {
                text->append(pair.name);
                text->append("\r\n");
            }
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // Text may hold only part of the names when an append runs out of memory.
        return false;
    }
}

bool WriteListfile(Archive* archive, const std::string& text)
{
    HSFILERecord* file = CreateSpecialFile(archive, "(listfile)", text.size());
    if (file == nullptr)
    {
        return Fail("*** WriteArchiveChanges: creating listfile failed\n");
    }
    // An empty list still gets a file, of size 0, but no write call. The result is kept rather
    // than acted on at once, because the file has to be closed after a failed write too.
    const bool written = text.empty() || SFileWriteFile(file, text.data(), static_cast<u32>(text.size()));
    // The close stores what the last write left pending.
    if (!SFileCloseFile(file) || !written)
    {
        return Fail("*** WriteArchiveChanges: writing listfile failed\n");
    }
    return true;
}

// Fills the arrays in memory first, collecting in flags which of them hold a nonzero value, and
// then writes the header and only those arrays. The arrays are allocated before the file is
// created, so running out of memory for them leaves no file open.
bool WriteAttributeFile(Archive* archive)
{
    try
    {
        const std::size_t present = archive->blocks.size();
        const std::size_t slots = present + 1; // the attributes file's own slot comes last
        std::vector<u8> header(8);
        // The zero fill is what leaves the last slot empty, as the loop below stops at present.
        // With 3 entries these arrays take 16, 32 and 64 bytes.
        std::vector<u8> crc(4 * slots, 0);
        std::vector<u8> times(8 * slots, 0);
        std::vector<u8> md5(16 * slots, 0);
        std::vector<u8> patch((present + 7) / 8, 0);
        u32 flags = 0;
        for (std::size_t i = 0; i < present; ++i)
        {
            const BlockEntry& entry = archive->blocks[i];
            WriteU32(crc.data() + 4 * i, entry.crc32);
            WriteU64(times.data() + 8 * i, entry.fileTime);
            std::copy(entry.md5, entry.md5 + 16, md5.begin() + static_cast<long>(16 * i));
            // One entry with a value is enough to have the whole array stored, the zeros of the
            // other entries included.
            flags |= entry.crc32 != 0 ? kAttributeCrc : 0;
            flags |= entry.fileTime != 0 ? kAttributeTime : 0;
            flags |= std::any_of(entry.md5, entry.md5 + 16, [](u8 b) { return b != 0; }) ? kAttributeMd5 : 0;
            if (entry.patch != 0)
            {
                flags |= kAttributePatch;
                // Bits run from the top of each byte down: entry 10 sets 0x80 >> 2 = 0x20 in byte
                // 1.
                patch[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
            }
        }
        // With nothing to record no file is made, and that counts as success.
        if (flags == 0)
        {
            return true;
        }
        WriteU32(header.data(), kAttributesVersion);
        WriteU32(header.data() + 4, flags);
        struct Part
        {
            u32 flag;
            const std::vector<u8>* bytes;
            const char* failure;
        };
        // The order here is the order in the file. The header has flags itself as its mask, so it
        // passes the test in the write loop whenever this point is reached.
        const Part parts[] = {
            {flags, &header, "*** WriteAttributeFile: writing attributes file header failed\n"},
            {kAttributeCrc, &crc, "*** WriteAttributeFile: writing attributes file CRC block failed\n"},
            {kAttributeTime, &times, "*** WriteAttributeFile: writing attributes file time block failed\n"},
            {kAttributeMd5, &md5, "*** WriteAttributeFile: writing attributes file MD5 block failed\n"},
            {kAttributePatch, &patch, "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n"}};
        // Declared with every array, present or not; the close keeps what was written.
        u64 declared = 0;
        // With 3 entries the sum is 8 + 16 + 32 + 64 + 1 = 121 bytes, of which 24 are written when
        // only CRCs are present.
        for (const Part& part : parts)
        {
            declared += part.bytes->size();
        }
        HSFILERecord* file = CreateSpecialFile(archive, "(attributes)", declared);
        if (file == nullptr)
        {
            return Fail("*** WriteAttributeFile: creating attributes file failed\n");
        }
        const char* last = nullptr;
        for (const Part& part : parts)
        {
            if ((flags & part.flag) == 0)
            {
                continue;
            }
            if (!WriteBytes(file, *part.bytes))
            {
                (void)SFileCloseFile(file);
                return Fail(part.failure);
            }
            // A failing close is reported with the message of the last array written. The header
            // comes first and is not skipped, so last is set by then.
            last = part.failure;
        }
        // The close stores the sector still pending: the end of the last array written.
        return SFileCloseFile(file) || Fail(last);
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteAttributeFile: creating attributes file failed\n");
    }
}
} // namespace System_Vorna
