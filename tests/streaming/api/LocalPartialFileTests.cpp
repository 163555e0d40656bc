// A partial file already on disk taken into the manifest: its trailer gives the item,
// which serves nothing until enabled; then reads and the locality queries see its
// local chunks. Files that are missing, not partial files, damaged or laid out with
// another chunk size are refused without an item.
#include "streaming/api/LocalPartialFile.h"

#include "streaming/api/Streaming.h"
#include "streaming/api/StreamingQueries.h"
#include "streaming/layer/StreamingLayer.h"
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/manifest/FileManifest.h"
#include "streaming/partial/PartialFile.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
constexpr u32 kChunk = kDefaultChunkSize;
// With the short chunk the cases cover a tail of 1000 bytes, which a count in whole chunks would
// get wrong.
constexpr u64 kSize = 6 * kChunk + 1000; // seven chunks, the last one short
constexpr u32 kVersion = 5;

// The i / 251 term keeps the bytes from repeating every 256, so data read from a wrong offset
// shows up: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::string Pattern(u64 size)
{
    std::string bytes(size, '\0');
    for (u64 i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// Starts streaming with an empty manifest in a fresh folder for each test, so an item found later
// can come from nowhere but the registration under test.
class LocalPartialFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Storage::SetPartialOpenQuickRetries(true);
        ASSERT_TRUE(InitializeStreaming(nullptr, m_dir.Path().c_str(), nullptr, nullptr));
    }
    void TearDown() override
    {
        ShutdownStreaming();
        // The setting belongs to the process and not to the fixture, so it is put back for the
        // tests that follow.
        Storage::SetPartialOpenQuickRetries(false);
    }

    // A partial file at path holding the given chunks of the pattern.
    void WritePartial(const std::string& path, const std::vector<u64>& chunks, u32 chunkSize = kChunk,
                      u32 version = kVersion)
    {
        // The size passed is the whole file's, kSize, whatever chunks are written; the others stay
        // missing. An ASSERT that fails in here ends this helper but not the calling test.
        std::unique_ptr<Storage::PartialFile> partial(
            Storage::OpenPartialFileLocally(path.c_str(), kSize, version, chunkSize, nullptr));
        ASSERT_NE(partial, nullptr);
        for (u64 chunk : chunks)
        {
            const u64 offset = chunk * chunkSize;
            // Cuts the last chunk to what is left: for chunk 6 of the default size that is kSize -
            // 6 * kChunk = 1000 bytes.
            const u64 count = std::min<u64>(chunkSize, kSize - offset);
            ASSERT_TRUE(partial->Write(m_bytes.data() + offset, offset, static_cast<u32>(count)));
        }
        // Registration reads the file from disk, so the record of which chunks are local must be
        // written out before the partial file is destroyed at the end of this function.
        ASSERT_TRUE(partial->FlushBitfield());
    }

    // Looks the item up by the id made from the path, the same way the tests enable it. Null means
    // that no item was made, which the refusal tests rely on.
    static const Manifests::FileItem* ItemOf(const std::string& path)
    {
        return GetManifest().GetFile(FileManifest::FileId(path.c_str()));
    }

    TestSupport::TempDir m_dir;
    const std::string m_bytes = Pattern(kSize);
};

TEST_F(LocalPartialFile, ARegisteredFileServesItsLocalChunksOnceEnabled)
{
    const std::string path = m_dir / "kept/Agent.bin";
    // Two adjacent full chunks and the short last one are local; chunks 2 to 5 are missing. This
    // gives a range across a chunk border, a short tail and a gap to test.
    WritePartial(path, {0, 1, 6});
    u32 chunkSize = 0;
    u64 size = 0;
    u32 version = 0;
    ASSERT_TRUE(RegisterLocalPartialFile(path.c_str(), &chunkSize, &size, &version));
    EXPECT_EQ(chunkSize, kChunk);
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(version, kVersion);

    const Manifests::FileItem* item = ItemOf(path);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, path);
    EXPECT_EQ(item->remoteName, path);
    EXPECT_EQ(item->localPath, path) << "already absolute";
    EXPECT_EQ(item->remotePath, "old-version1-base");
    EXPECT_EQ(item->transportName, path);
    EXPECT_EQ(item->size, static_cast<i64>(kSize));
    EXPECT_EQ(item->fileversion, static_cast<int>(kVersion));
    EXPECT_EQ(item->priority, -1);
    EXPECT_EQ(item->flags, 0);
    EXPECT_FALSE(item->enabled);

    // Disabled, it serves nothing: the path is the plain file on disk.
    u64 served = 1;
    EXPECT_FALSE(GetManifestFileSize(path.c_str(), &served));
    EXPECT_FALSE(IsManifestFile(path.c_str()));

    // Registration alone leaves the item disabled; this step makes the path a manifest file, and
    // the open below has to come after it to get the streamed view.
    GetManifest().SetFileEnabled(FileManifest::FileId(path.c_str()), true);
    EXPECT_TRUE(GetManifestFileSize(path.c_str(), &served));
    EXPECT_EQ(served, kSize);
    ASSERT_TRUE(IsManifestFile(path.c_str()));

    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_EXISTING | File::OPEN_READ, &file));
    // Two chunks in one read, so the read crosses the border between chunks 0 and 1.
    std::string head(2 * kChunk, '\0');
    ASSERT_TRUE(File::ReadAtExact(file, head.data(), 0, static_cast<u32>(head.size()), 0));
    EXPECT_EQ(head, m_bytes.substr(0, head.size()));
    std::string tail(kSize - 6 * kChunk, '\0');
    ASSERT_TRUE(File::ReadAtExact(file, tail.data(), 6 * kChunk, static_cast<u32>(tail.size()), 0));
    EXPECT_EQ(tail, m_bytes.substr(6 * kChunk));

    // Two full chunks plus the 1000 bytes of the last one. The count by path and the count by open
    // handle must both give this.
    const u64 local = 2 * kChunk + (kSize - 6 * kChunk);
    EXPECT_EQ(IsManifestFileRangeLocal(path.c_str(), 0, 2 * kChunk), 1);
    // The two bytes are the last of chunk 1 and the first of chunk 2, so a single missing byte
    // makes the range not local.
    EXPECT_EQ(IsManifestFileRangeLocal(path.c_str(), 2 * kChunk - 1, 2), 0) << "chunk 2 is missing";
    EXPECT_EQ(GetManifestFileLocalAmountInRange(path.c_str(), 0, kSize), local);
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(local));
    EXPECT_TRUE(IsValidPartialFile(path.c_str())) << "the file on disk, not the streamed view of it";
    // A missing chunk has no server to come from: its read fails with the read error.
    const i64 marker = Debug::ChainDepth();
    std::string missing(100, '\0');
    // The read starts at the first byte of chunk 2, inside the gap, and the manifest was started
    // without any source to fetch from.
    EXPECT_FALSE(File::ReadAtExact(file, missing.data(), 2 * kChunk, 100, 0));
    EXPECT_TRUE(TestSupport::PushedSince(marker, 104, "FetchData - fail to fetch remote", Debug::FACILITY_ARCHIVE));
    (void)File::Close(file);

    // Registered again: a new item, disabled once more.
    ASSERT_TRUE(RegisterLocalPartialFile(path.c_str(), &chunkSize, &size, &version));
    EXPECT_FALSE(GetManifestFileSize(path.c_str(), &served));
}

// Each damaged file is made from one sound partial file with a single change, so a refusal can be
// put down to that change.
TEST_F(LocalPartialFile, FilesThatAreNoSoundPartialFileAreRefused)
{
    const std::string missing = m_dir / "missing.bin";
    const std::string plain = m_dir / "plain.bin";
    TestSupport::WriteFile(plain, m_bytes);
    const std::string cut = m_dir / "cut.bin";
    WritePartial(cut, {0});
    // Kept in memory before the file is cut, since the two variants below are built from the sound
    // bytes.
    const std::string whole = TestSupport::ReadFile(cut);
    TestSupport::WriteFile(cut, whole.substr(0, whole.size() - 1));
    const std::string badTag = m_dir / "tag.bin";
    std::string tagged = whole;
    // Flips one bit of the byte 24 places from the end. The xor changes the byte whatever it held,
    // and the length stays right, so the contents alone must give the file away.
    tagged[tagged.size() - 24] ^= 0x20;
    TestSupport::WriteFile(badTag, tagged);
    const std::string longer = m_dir / "longer.bin";
    // One byte too many at the end, the counterpart of the cut file: the trailer is intact but no
    // longer ends the file.
    TestSupport::WriteFile(longer, whole + "x");

    for (const std::string& path : {missing, plain, cut, badTag, longer})
    {
        SCOPED_TRACE(path);
        u32 chunkSize = 0;
        u64 size = 0;
        u32 version = 0;
        EXPECT_FALSE(RegisterLocalPartialFile(path.c_str(), &chunkSize, &size, &version));
        EXPECT_EQ(ItemOf(path), nullptr);
        // The stand-alone check must agree with the registration on each of these files.
        EXPECT_FALSE(IsValidPartialFile(path.c_str()));
    }
    EXPECT_FALSE(TestSupport::Exists(missing)) << "asking creates nothing";
    EXPECT_FALSE(RegisterLocalPartialFile(nullptr, nullptr, nullptr, nullptr));

    // Another chunk size: the storage side would start it over, so it is refused, and
    // the outputs say why.
    const std::string other = m_dir / "other-chunks.bin";
    // Chunks 0 and 1 of 4096 bytes each. The file is sound in itself, as the next check shows, so
    // the chunk size is what gets it refused.
    WritePartial(other, {0, 1}, 4096);
    ASSERT_TRUE(IsValidPartialFile(other.c_str()));
    u32 chunkSize = 0;
    u64 size = 0;
    u32 version = 0;
    EXPECT_FALSE(RegisterLocalPartialFile(other.c_str(), &chunkSize, &size, &version));
    // The outputs are filled although the call returned false, so a caller can tell a chunk size
    // that does not match from a damaged file.
    EXPECT_EQ(chunkSize, 4096u);
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(ItemOf(other), nullptr);
    EXPECT_TRUE(IsValidPartialFile(other.c_str())) << "its chunks are still on disk";
}

TEST_F(LocalPartialFile, ANegativeManifestVersionIsKept)
{
    // The trailer holds the manifest's signed version in 32 bits.
    const std::string path = m_dir / "signed.bin";
    // As unsigned 32 bits, -3 is 4294967293. The output keeps this form, while the manifest item
    // must turn it back into -3.
    const u32 stored = static_cast<u32>(-3);
    WritePartial(path, {0}, kChunk, stored);
    u32 chunkSize = 0;
    u64 size = 0;
    u32 version = 0;
    ASSERT_TRUE(RegisterLocalPartialFile(path.c_str(), &chunkSize, &size, &version));
    EXPECT_EQ(version, stored);
    ASSERT_NE(ItemOf(path), nullptr);
    EXPECT_EQ(ItemOf(path)->fileversion, -3);
    GetManifest().SetFileEnabled(FileManifest::FileId(path.c_str()), true);
    File::File* file = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_EXISTING | File::OPEN_READ, &file));
    // Chunk 0 was the one written, so one full chunk still local shows that opening accepted the
    // stored version; a file started over would count 0.
    EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(kChunk)) << "not started over";
    (void)File::Close(file);
}
} // namespace
