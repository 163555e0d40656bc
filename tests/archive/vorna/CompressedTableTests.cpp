// An archive whose block table is stored packed by zlib (behind the container's method
// byte, then encrypted) opens through the container that the archive services install
// as the table readers' hook, and its files read back.
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/tables/NameHash.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace ArchiveTest;

TEST(CompressedTables, APackedBlockTableOpensThroughTheContainer)
{
    std::vector<FileSpec> files;
    for (int i = 0; i < 24; ++i)
    {
        files.push_back(FileSpec{"file" + std::to_string(i), std::string(100, static_cast<char>('a' + i))});
    }
    Options options;
    options.version = 3;
    options.hashCount = 64;
    Built built = BuildArchive(files, options);
    const std::size_t tableBytes = 16 * files.size();
    Bytes table(built.bytes.begin() + static_cast<long>(built.blockPosition),
                built.bytes.begin() + static_cast<long>(built.blockPosition + tableBytes));
    System_Vorna::DecryptBlock(table.data(), table.size(), S::kBlockTableKey);
    Bytes packed(compressBound(table.size()) + 1);
    uLongf length = packed.size() - 1;
    ASSERT_EQ(compress2(packed.data() + 1, &length, table.data(), table.size(), 9), Z_OK);
    packed[0] = 0x02;
    packed.resize(length + 1);
    ASSERT_LT(packed.size(), tableBytes);
    Encrypt(packed.data(), packed.size(), S::kBlockTableKey);
    std::copy(packed.begin(), packed.end(), built.bytes.begin() + static_cast<long>(built.blockPosition));
    // The block table is the last thing in the archive: the archive ends after it.
    const std::size_t end = built.blockPosition + packed.size();
    built.bytes.resize(end);
    Put32(built.bytes, 8, static_cast<std::uint32_t>(end));
    Put64(built.bytes, 44, end);
    Put64(built.bytes, 76, packed.size());
    ResealHeader(built.bytes, 0);

    TestSupport::TempDir dir;
    const ArchiveHandle archive = OpenBytes(dir, "packed.vnq", built.bytes, 0);
    ASSERT_NE(archive, 0u);
    for (int i : {0, 7, 23})
    {
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(archive, ("file" + std::to_string(i)).c_str(), 0, &file), OPEN_ARCHIVE_FILE) << i;
        char buffer[200];
        Halvorne::u32 read = 0;
        ASSERT_TRUE(SFileReadFile(file, buffer, sizeof buffer, &read));
        EXPECT_EQ(std::string(buffer, read), std::string(100, static_cast<char>('a' + i)));
        SFileCloseFile(file);
    }
    (void)SFileCloseArchive(archive);
}
