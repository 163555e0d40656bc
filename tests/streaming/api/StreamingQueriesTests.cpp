// Locality queries by manifest path and by open file, over the storage stub.
#include "streaming/api/StreamingQueries.h"

#include "streaming/api/Streaming.h"
#include "streaming/manifest/FileManifest.h"

#include "tests/streaming/StorageStub.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::OpenFile;
using StreamingTesting::StubStorageFile;

namespace
{
// Checks what the locality queries answer for streamed, unopened, plain and null files. The
// fixture installs the stub service first and then starts streaming from a two-file text manifest,
// a.bin with 1000 bytes and b.bin with 100. Tests change the stub's local ranges and backing store
// flag, then ask by path and by open handle, which have to agree.
class StreamingQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Storage::SetStorageService(&m_service);
        TestSupport::WriteFile(m_dir / "manifest.txt", "file=a.bin\nsize=1000\nfile=b.bin\nsize=100\n");
        ASSERT_TRUE(InitializeStreaming("manifest.txt", m_dir.Path().c_str(), nullptr, nullptr));
    }
    void TearDown() override
    {
        ShutdownStreaming();
        Storage::SetStorageService(nullptr);
    }

    TestSupport::TempDir m_dir;
    StreamingTesting::StubStorageService m_service;
};

TEST_F(StreamingQueries, ByPathTheRangeIsLocalUntilAStorageFileSaysOtherwise)
{
    const std::string a = m_dir / "a.bin";
    const std::string b = m_dir / "b.bin";
    EXPECT_EQ(IsManifestFileRangeLocal(nullptr, 0, 1), -1);
    EXPECT_EQ(IsManifestFileRangeLocal(b.c_str(), 0, 10), 1) << "no storage file is opened for the question";
    // The order of these queries matters: this call changes the state, so the same question that
    // gave 1 above gives 0 below.
    EXPECT_EQ(GetManifestFileLocalAmountInRange(b.c_str(), 0, 10), 0u) << "this one opens it";
    EXPECT_EQ(IsManifestFileRangeLocal(b.c_str(), 0, 10), 0);
    EXPECT_EQ(IsManifestFileRangeLocal(b.c_str(), 0, 0), 1);
    EXPECT_EQ(GetManifestFileLocalAmountInRange(nullptr, 0, 10), 10u);

    OpenFile handle(a);
    StubStorageFile* storage = new StubStorageFile(1000);
    m_service.Stream(handle.Get(), FileManifest::FileId(a.c_str()), storage);
    storage->MarkLocal(0, 500);
    EXPECT_EQ(IsManifestFileRangeLocal(a.c_str(), 100, 400), 1);
    // The range runs from 400 to 600 but local data ends at 500, which leaves 100 bytes.
    EXPECT_EQ(GetManifestFileLocalAmountInRange(a.c_str(), 400, 200), 100u);
    EXPECT_TRUE(MarkManifestFileRangeRemote(a.c_str(), 0, 100));
    EXPECT_EQ(IsManifestFileRangeLocal(a.c_str(), 0, 200), 0);
    // Of the 500 bytes marked local, the first 100 were made remote again, which leaves 400.
    EXPECT_EQ(GetFileLocalAmount(handle.Get()), 400);
    EXPECT_EQ(GetFileLocalAmountInRange(handle.Get(), 0, 200), 100);
    EXPECT_FALSE(IsFileWithoutBackingStore(handle.Get()));

    // Nonzero starting values show that the totals are added to what the caller passes in, giving
    // 7 + 1100 = 1107 and 5 + 400 = 405.
    u64 local = 5;
    u64 total = 7;
    GetStreamingLocalTotals(&local, &total);
    EXPECT_EQ(total, 7u + 1000 + 100);
    EXPECT_EQ(local, 5u + 400);

    // The 400 local bytes stop counting once the backing store is gone, and marking a range remote
    // is refused.
    storage->backingStore = false;
    EXPECT_EQ(IsManifestFileRangeLocal(a.c_str(), 0, 10), 0);
    EXPECT_EQ(GetManifestFileLocalAmountInRange(a.c_str(), 0, 10), 0u);
    EXPECT_FALSE(MarkManifestFileRangeRemote(a.c_str(), 0, 10));
    EXPECT_EQ(GetFileLocalAmount(handle.Get()), 0);
    EXPECT_TRUE(IsFileWithoutBackingStore(handle.Get()));

    // TearDown calls this again, so shutting down twice has to be tolerated.
    ShutdownStreaming();
    EXPECT_EQ(IsManifestFileRangeLocal(a.c_str(), 0, 10), 1) << "not initialised";
}

TEST_F(StreamingQueries, FilesThatAreNotStreamedAnswerMinusOne)
{
    OpenFile plain(m_dir / "plain.bin");
    // -1 sets a file that is not streamed apart from a streamed file with nothing local, which
    // gives 0.
    EXPECT_EQ(GetFileLocalAmount(plain.Get()), -1);
    EXPECT_EQ(GetFileLocalAmountInRange(plain.Get(), 0, 10), -1);
    EXPECT_TRUE(IsFileWithoutBackingStore(plain.Get()));
    EXPECT_FALSE(MarkManifestFileRangeRemote(nullptr, 0, 1));
}
} // namespace
