// "(listfile)" and "(attributes)" writers.
#include "archive/creation/SpecialFileWriters.h"

#include "archive/files/AttributesFormat.h"
#include "archive/format/ByteOrder.h"
#include "archive/writing/StoreWholeFile.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <strings.h>
#include <vector>

namespace System_Vorna
{
namespace
{

bool Fail(const char* message)
{
    std::fputs(message, stderr);
    return false;
}
} // namespace

bool BuildListfileText(Archive* archive, std::string* text)
{
    try
    {
        std::vector<NamePair>& list = archive->names.list;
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
        return false;
    }
}

bool WriteListfile(Archive* archive, const std::string& text)
{
    if (text.size() > 0xFFFFFFFFull)
    {
        return Fail("*** WriteArchiveChanges: creating listfile failed\n");
    }
    if (!StoreWholeFile(archive, "(listfile)", reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size())))
    {
        return Fail("*** WriteArchiveChanges: writing listfile failed\n");
    }
    return true;
}

bool WriteAttributeFile(Archive* archive)
{
    try
    {
        const std::size_t present = archive->blocks.size();
        const std::size_t slots = present + 1; // the attributes file's own slot comes last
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
            flags |= entry.crc32 != 0 ? kAttributeCrc : 0;
            flags |= entry.fileTime != 0 ? kAttributeTime : 0;
            flags |= std::any_of(entry.md5, entry.md5 + 16, [](u8 b) { return b != 0; }) ? kAttributeMd5 : 0;
            if (entry.patch != 0)
            {
                flags |= kAttributePatch;
                patch[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
            }
        }
        if (flags == 0)
        {
            return true;
        }
        std::vector<u8> file(8);
        WriteU32(file.data(), kAttributesVersion);
        WriteU32(file.data() + 4, flags);
        const std::pair<u32, const std::vector<u8>*> arrays[] = {
            {kAttributeCrc, &crc}, {kAttributeTime, &times}, {kAttributeMd5, &md5}, {kAttributePatch, &patch}};
        for (const auto& [flag, bytes] : arrays)
        {
            if (flags & flag)
            {
                file.insert(file.end(), bytes->begin(), bytes->end());
            }
        }
        if (file.size() > 0xFFFFFFFFull ||
            !StoreWholeFile(archive, "(attributes)", file.data(), static_cast<u32>(file.size())))
        {
            return Fail("*** WriteAttributeFile: creating attributes file failed\n");
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteAttributeFile: creating attributes file failed\n");
    }
}
} // namespace System_Vorna
