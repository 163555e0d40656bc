// The bitfield factories: local bitfields, and shared ones that processes opening the
// same file join, that a dead process's slot does not keep alive, and whose name goes
// with the last user.
#include "streaming/bitfield/BitfieldFactory.h"

#include "core/file/FileApi.h"
#include "core/memory/SharedMemory.h"

#include "tests/support/TempDir.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
// Tests how bitfields are created, shared by name and released. LocalWithBits makes a private
// bitfield with a recognisable first byte, MakeShared exchanges it for one backed by a segment,
// and that byte then tells whose bits won. SegmentExists looks from outside the factory for the
// named segment, so the tests can see when it appears and goes. Every shared bitfield has to be
// destroyed for the name to disappear.
bool SegmentExists(const std::string& path, u64 bitCount)
{
    char absolute[1024];
    char name[Memory::kSharedMemoryNameSize];
    // The name is built from the absolute path and the size in whole bytes, so 20 bits count as
    // (20 + 7) / 8 = 3.
    if (!File::MakeAbsolutePath(path.c_str(), absolute, sizeof absolute, false) ||
        !Memory::SharedMemoryNameExact(absolute, static_cast<int>((bitCount + 7) / 8), name))
    {
        return false;
    }
    // Cuts the name to at most 30 characters, 31 with the leading slash; the lookup finds a
    // segment only if its creator used the same form.
    name[30] = '\0';
    const int fd = ::shm_open((std::string("/") + name).c_str(), O_RDONLY, 0);
    if (fd >= 0)
    {
        ::close(fd);
    }
    return fd >= 0;
}

// A failed creation is passed on as null. The result goes straight into MakeShared, and the tests
// use only the pointer that comes back.
Bitfield* LocalWithBits(SharedLocalityFactory& factory, u64 bits, u8 firstByte)
{
    Bitfield* local = factory.CreateBitfield(bits);
    if (local != nullptr)
    {
        local->m_bits[0] = firstByte;
    }
    return local;
}
} // namespace

TEST(LocalBitfieldFactory, MakesZeroedBitfieldsAndHandsThemBackUnshared)
{
    IBitfieldFactory* factory = GetBuiltInBitfieldFactory();
    EXPECT_EQ(GetBitfieldFactory(), factory);
    Bitfield* bits = factory->CreateBitfield(20);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->m_bitCount, 20);
    EXPECT_EQ(bits->m_byteCount, 3);
    EXPECT_EQ(bits->CountSet(), 0u);
    EXPECT_EQ(factory->MakeShared("/any", 20, bits), bits);
    factory->DestroyBitfield(bits);
    factory->DestroyBitfield(nullptr);
    // 0x80000000 is 2147483648, one more than the largest signed 32-bit value.
    EXPECT_EQ(factory->CreateBitfield(0x80000000ull), nullptr) << "more bits than a bitfield holds";
}

TEST(SharedLocalityFactory, OpenersOfOneFileShareOneBitfieldUntilTheLastGoes)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "Shared.bin";
    SharedLocalityFactory factory;
    Bitfield* first = factory.MakeShared(path.c_str(), 20, LocalWithBits(factory, 20, 0x05));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_bits[0], 0x05) << "the fresh segment takes the opener's bits";
    Bitfield* second = factory.MakeShared(path.c_str(), 20, LocalWithBits(factory, 20, 0xF0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_bits[0], 0x05) << "a joiner's own bits give way to the shared ones";
    // Bit 9 lies outside the first eight bits that both openers filled, so seeing it through the
    // second bitfield shows that later writes are shared too.
    first->Set(9);
    EXPECT_TRUE(second->Test(9));
    EXPECT_TRUE(SegmentExists(path, 20));
    factory.DestroyBitfield(first);
    EXPECT_TRUE(SegmentExists(path, 20)) << "still in use";
    factory.DestroyBitfield(second);
    EXPECT_FALSE(SegmentExists(path, 20));
}

TEST(SharedLocalityFactory, NamesDifferByCaseAndByByteCount)
{
    TestSupport::TempDir dir;
    SharedLocalityFactory factory;
    Bitfield* lower = factory.MakeShared((dir / "file").c_str(), 16, LocalWithBits(factory, 16, 0x01));
    Bitfield* upper = factory.MakeShared((dir / "FILE").c_str(), 16, LocalWithBits(factory, 16, 0x02));
    // 24 bits take 3 bytes against 2 for 16 bits, so the same path gives another name. All three
    // stay open together; a wrongly joined segment would show an earlier opener's first byte.
    Bitfield* longer = factory.MakeShared((dir / "file").c_str(), 24, LocalWithBits(factory, 24, 0x03));
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(lower->m_bits[0], 0x01);
    EXPECT_EQ(upper->m_bits[0], 0x02);
    EXPECT_EQ(longer->m_bits[0], 0x03);
    factory.DestroyBitfield(lower);
    factory.DestroyBitfield(upper);
    factory.DestroyBitfield(longer);
}

TEST(SharedLocalityFactory, ASegmentLeftByADeadProcessIsTakenOverAsFresh)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "Orphan.bin";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, and _exit skips destructors, so neither its
    // bitfield nor its copy of the temporary folder is cleaned up.
    if (child == 0)
    {
        SharedLocalityFactory factory;
        Bitfield* bits = factory.MakeShared(path.c_str(), 8, LocalWithBits(factory, 8, 0x7F));
        ::_exit(bits != nullptr && bits->m_bits[0] == 0x7F ? 0 : 1); // never released
    }
    int status = 0;
    // Waiting also reaps the child, so its process is gone before the segment is opened again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a leftover segment the rest would only repeat the case of a first opener.
    ASSERT_TRUE(SegmentExists(path, 8));

    SharedLocalityFactory factory;
    Bitfield* bits = factory.MakeShared(path.c_str(), 8, LocalWithBits(factory, 8, 0x11));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->m_bits[0], 0x11) << "no live user: fresh, filled from this opener";
    factory.DestroyBitfield(bits);
    EXPECT_FALSE(SegmentExists(path, 8));
}
