// The per-thread codec area: bump allocation inside it, the system allocator beyond
// it, one area per thread, and the teardown entry that frees the calling thread's.
#include "archive/compression/CodecArena.h"
#include "archive/compression/CompressionContainer.h"
#include "archive/globals/ArchiveGlobals.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using namespace System_SComp;

TEST(CodecArena, AllocatesInsideUntilFullThenFromTheSystem)
{
    CodecArena* arena = GetCodecArena();
    ASSERT_NE(arena, nullptr);
    ResetCodecArena(arena);
    void* first = ArenaAllocate(arena, 1000);
    void* second = ArenaAllocate(arena, 1000);
    EXPECT_EQ(static_cast<u8*>(second) - static_cast<u8*>(first), 1008); // 16-byte steps
    void* large = ArenaAllocate(arena, kCodecArenaBytes);                 // does not fit the rest
    ASSERT_NE(large, nullptr);
    ArenaFree(arena, first); // inside: nothing happens
    ArenaFree(arena, large); // outside: freed (ASan would see a leak otherwise)
    ResetCodecArena(arena);
    EXPECT_EQ(ArenaAllocate(arena, 16), first);
}

TEST(CodecArena, EachThreadHasItsOwn)
{
    CodecArena* mine = GetCodecArena();
    CodecArena* other = nullptr;
    std::thread([&] { other = GetCodecArena(); }).join();
    EXPECT_NE(mine, other);
}

TEST(CodecArena, TheTeardownEntryFreesItAndTheLibraryComesBack)
{
    std::vector<u8> data(5000, 'z');
    std::vector<u8> packed(5000);
    u32 length = 5000;
    bool checksum = false;
    const u8 pair[2] = {METHOD_ZLIB, 0};
    ASSERT_TRUE(Compress(packed.data(), &length, &checksum, data.data(), 5000, 1, pair));
    ShutdownArchiveLibraryOnThread();
    ASSERT_NE(System_Vorna::GetArchiveGlobals(), nullptr);
    std::vector<u8> out(5000);
    u32 expected = 5000;
    ASSERT_TRUE(Decompress(out.data(), &expected, packed.data(), length)); // a new area
    EXPECT_EQ(out, data);
}
} // namespace
