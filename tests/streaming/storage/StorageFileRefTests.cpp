// References to storage files through the storage service: taken by key (an open one
// only, or made), from another reference, reset, and the test whether an open file has
// a storage file at all.
#include "streaming/storage/StorageService.h"

#include "tests/streaming/StorageStub.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Storage;
using StreamingTesting::OpenFile;
using StreamingTesting::StubStorageFile;
using StreamingTesting::StubStorageService;

namespace
{
// Installs a stub service for each test and takes it out again afterwards. The service is
// registered by address and m_service dies with the fixture, so leaving it installed would give
// later tests a dangling pointer.
class StorageFileRefTest : public ::testing::Test
{
protected:
    void SetUp() override { SetStorageService(&m_service); }
    void TearDown() override { SetStorageService(nullptr); }

    StubStorageService m_service;
    TestSupport::TempDir m_dir;
};
} // namespace

TEST_F(StorageFileRefTest, AReferenceIsTakenByKeyOpenOnlyOrMade)
{
    StorageFileRef ref;
    EXPECT_TRUE(ref.IsEmpty()) << "a new reference holds nothing";
    // The second argument asks for a file that is already open. With true, key 5 gives nothing
    // while no one has made its file; with false, the next call makes it.
    ref.Acquire(5, true);
    EXPECT_TRUE(ref.IsEmpty()) << "no storage file is open for 5";
    ref.Acquire(5, false);
    ASSERT_FALSE(ref.IsEmpty());
    EXPECT_EQ(ref.key, 5u);
    EXPECT_EQ(ref.file->Size(), m_service.acquiredSize);
    // Kept as a plain address to compare with; it takes no part in keeping the file alive.
    StorageFile* made = ref.file.Get();

    StorageFileRef same = StorageFileRef::FromKey(5);
    EXPECT_EQ(same.file.Get(), made);
    const StorageFileRef copy = StorageFileRef::FromRef(ref);
    EXPECT_EQ(copy.key, 5u);
    EXPECT_EQ(copy.file.Get(), made);
    // FromKey only finds open files: it returned the one made for 5 and returns nothing for 6.
    EXPECT_TRUE(StorageFileRef::FromKey(6).IsEmpty());

    ref.Acquire(5, true); // the same file again: it stays alive across the change
    EXPECT_EQ(ref.file.Get(), made);
    // Acquiring replaces what the reference held, so a key that names no file empties it instead
    // of leaving file 5 in place.
    ref.Acquire(0, false);
    EXPECT_TRUE(ref.IsEmpty()) << "key 0 names no file";
    EXPECT_EQ(ref.key, 0u);
    same.Reset();
    EXPECT_TRUE(same.IsEmpty());
    EXPECT_EQ(same.key, 0u);
    EXPECT_EQ(copy.file.Get(), made) << "other references keep theirs";
}

TEST_F(StorageFileRefTest, WithoutAServiceEveryReferenceIsEmpty)
{
    SetStorageService(nullptr);
    // Clearing the stub does not have to leave the program without a service: a built-in one may
    // still answer, and then the checks below would not hold.
    if (GetStorageService() != nullptr)
    {
        GTEST_SKIP() << "the built-in service is known in this program";
    }
    StorageFileRef ref;
    ref.Acquire(5, false);
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_TRUE(StorageFileRef::FromKey(5).IsEmpty());
    OpenFile file(m_dir / "plain.bin");
    File::File* handle = file.Get();
    EXPECT_FALSE(FileHasStorage(&handle));
}

TEST_F(StorageFileRefTest, OnlyAnOpenStreamedFileHasStorage)
{
    OpenFile plain(m_dir / "plain.bin");
    OpenFile streamed(m_dir / "streamed.bin");
    ASSERT_NE(plain.Get(), nullptr);
    ASSERT_NE(streamed.Get(), nullptr);
    // Ties the open handle to key 9 and a storage file, which is what sets it apart from the plain
    // file.
    m_service.Stream(streamed.Get(), 9, new StubStorageFile(10));

    File::File* handle = streamed.Get();
    EXPECT_TRUE(FileHasStorage(&handle));
    handle = plain.Get();
    EXPECT_FALSE(FileHasStorage(&handle)) << "a file that is not streamed";
    handle = nullptr;
    // Both forms of nothing are covered: a pointer to a null handle here, and a null pointer on
    // the next line.
    EXPECT_FALSE(FileHasStorage(&handle)) << "no file";
    EXPECT_FALSE(FileHasStorage(nullptr));
    // Looking up by key and by open handle has to end at the same storage file.
    EXPECT_EQ(StorageFileRef::FromKey(9).file.Get(), m_service.FromFile(streamed.Get()).file.Get());
}
