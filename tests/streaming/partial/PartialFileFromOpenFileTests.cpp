// A partial file wrapped around a data file that is already open: set up fresh or taken
// from its trailer, with the lock or read-only without it, and the caller's file left
// open and untouched by every wrap that fails.
#include "streaming/partial/PartialFile.h"

#include "streaming/partial/PartialFileFormat.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/streaming/partial/PartialFileTestBytes.h"
#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Storage;
using PartialTesting::Pattern;
using PartialTesting::TrailerBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace
{
constexpr u32 kChunk = 16384;
constexpr u64 kSize = 40000; // three chunks, the last 7232 bytes
// Write access is the default because a fresh wrap with the lock writes a bitfield and trailer
// behind the data. The last test leaves OPEN_WRITE out to make exactly that step fail.
constexpr u32 kReadWrite = File::OPEN_READ | File::OPEN_WRITE | File::OPEN_EXISTING;

bool Exists(const std::string& path)
{
    struct stat data;
    return ::stat(path.c_str(), &data) == 0;
}

// m_file belongs to the test while it is non-null. A successful Wrap hands it to the partial file
// and clears it; a failed one leaves it set, so ExpectStillOpen can read through it and TearDown
// can close it.
class FromOpenFile : public ::testing::Test
{
protected:
    // The switch is global rather than tied to an object, so it would carry over into later tests
    // if TearDown did not set it back.
    void SetUp() override { SetPartialOpenQuickRetries(true); }
    void TearDown() override
    {
        if (m_file != nullptr)
        {
            (void)File::Close(m_file);
        }
        SetPartialOpenQuickRetries(false);
        ClearSavedChunkProgress();
    }

    // Opens the data file for the test; the test closes it unless a wrap took it.
    File::File* OpenData(u32 mode = kReadWrite)
    {
        // The handle in m_file is overwritten without being closed, so an earlier one must have
        // been closed or handed over first. A failure is recorded here, and callers stop on the
        // returned pointer.
        EXPECT_TRUE(File::Open(m_path.c_str(), mode, &m_file));
        return m_file;
    }
    std::unique_ptr<PartialFile> Wrap(bool fresh, bool takeLock, u32 chunk = kChunk)
    {
        std::unique_ptr<PartialFile> partial(PartialFile::FromOpenFile(m_stack.Holder(), m_file, fresh, takeLock, chunk));
        // Clearing on success alone keeps ownership single: a handle left here after a successful
        // wrap would be closed by the partial file and again by TearDown.
        if (partial != nullptr)
        {
            m_file = nullptr; // the partial file's now
        }
        return partial;
    }
    // A partial file of version 7 on disk with the chunks given written.
    void MakePartialOnDisk(std::initializer_list<u64> chunks)
    {
        // The partial file lives until this helper returns. Its destruction puts the bitfield on
        // disk and gives up the lock, so the test can then open the same path and take the lock
        // itself.
        std::unique_ptr<PartialFile> partial(OpenPartialFile(m_stack.Holder(), m_path.c_str(), kSize, 7, kChunk, nullptr));
        ASSERT_NE(partial, nullptr);
        for (u64 chunk : chunks)
        {
            const u64 offset = chunk * kChunk;
            // Chunks 0 and 1 give 16384 bytes, and chunk 2 starts at 32768 and gives 40000 - 32768
            // = 7232. Numbers above 2 must not be passed, since the unsigned subtraction would
            // wrap.
            const u32 count = static_cast<u32>(std::min<u64>(kChunk, kSize - offset));
            const std::string bytes = Pattern(offset, count);
            ASSERT_TRUE(partial->Write(bytes.data(), offset, count));
        }
    }
    // The caller's file still works: it reads the first bytes of the data.
    void ExpectStillOpen(const std::string& start)
    {
        ASSERT_NE(m_file, nullptr);
        std::string bytes(start.size(), '\0');
        u32 count = static_cast<u32>(bytes.size());
        ASSERT_TRUE(File::ReadAt(m_file, bytes.data(), 0, &count, 0));
        EXPECT_EQ(bytes, start);
    }

    // Declaration order matters: m_path is built from m_dir, and destruction runs backwards, so
    // the stack is released before the folder goes. Partial files are locals of the test bodies
    // and are gone before either.
    TestSupport::TempDir m_dir;
    std::string m_path = m_dir / "Data.bin";
    PartialTesting::HeldStack m_stack;
    File::File* m_file = nullptr;
};
} // namespace

// The file already holds the right bytes everywhere, yet a fresh wrap counts none of them as
// local. Chunks become local through Write, not through what happens to lie on disk.
TEST_F(FromOpenFile, AFreshWrapWithTheLockSetsTheFileUpAndKeepsWhatIsWritten)
{
    WriteFile(m_path, Pattern(0, kSize));
    ASSERT_NE(OpenData(), nullptr);
    auto partial = Wrap(true, true);
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(partial->IsReadOnly());
    EXPECT_TRUE(Exists(m_path + ".lock"));
    EXPECT_EQ(partial->Size(), kSize) << "the whole file is the data";
    EXPECT_EQ(partial->GetChunkSize(), kChunk);
    EXPECT_EQ(partial->GetLocalAmount(), 0u) << "every chunk is missing";
    EXPECT_FALSE(partial->IsComplete());
    // The expected trailer carries version 0, because a fresh wrap is given no version. The byte
    // before it is the bitfield of three chunks, all clear.
    EXPECT_EQ(ReadFile(m_path).substr(kSize), std::string(1, '\0') + TrailerBytes(0, kSize, kChunk));

    const std::string chunk = Pattern(0, kChunk);
    ASSERT_TRUE(partial->Write(chunk.data(), 0, kChunk));
    // The bitfield is compared after the partial file is gone, when the bit for chunk 0 must have
    // reached the disk as 0x01.
    partial.reset();
    EXPECT_EQ(ReadFile(m_path).substr(kSize), std::string(1, '\x01') + TrailerBytes(0, kSize, kChunk));
    EXPECT_FALSE(Exists(m_path + ".lock")) << "the holder deletes its lock file";

    // Version 0 has to be passed to match the trailer the fresh wrap wrote; another version would
    // start the file over and lose chunk 0.
    std::unique_ptr<PartialFile> again(OpenPartialFile(m_stack.Holder(), m_path.c_str(), kSize, 0, kChunk, nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsRangeLocal(0, kChunk)) << "an ordinary open resumes it";
    EXPECT_FALSE(again->IsRangeLocal(kChunk, 1));
}

TEST_F(FromOpenFile, ATrailerWrapTakesSizeVersionAndBitfieldFromTheFile)
{
    MakePartialOnDisk({1});
    ASSERT_NE(OpenData(), nullptr);
    auto partial = Wrap(false, true, 999); // the trailer's chunk size holds
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(partial->IsReadOnly());
    EXPECT_EQ(partial->Size(), kSize);
    EXPECT_EQ(partial->GetChunkSize(), kChunk);
    EXPECT_EQ(partial->FileVersion(), 7u);
    EXPECT_TRUE(partial->MatchesVersion(7));
    EXPECT_TRUE(partial->IsRangeLocal(kChunk, kChunk));
    EXPECT_FALSE(partial->IsRangeLocal(0, 1));
    std::string bytes(kChunk, '\0');
    ASSERT_TRUE(partial->Read(bytes.data(), kChunk, kChunk));
    EXPECT_EQ(bytes, Pattern(kChunk, kChunk));

    // The last chunk runs from 32768 to 40000, so 7232 bytes complete it although it is shorter
    // than kChunk.
    const std::string last = Pattern(2 * kChunk, kSize - 2 * kChunk);
    ASSERT_TRUE(partial->Write(last.data(), 2 * kChunk, static_cast<u32>(last.size())));
    partial.reset();
    // Chunk 1 was there before the wrap (0x02) and chunk 2 was written through it (0x04), which
    // makes 0x06. Version 7 is carried over from the old trailer.
    EXPECT_EQ(ReadFile(m_path).substr(kSize), std::string(1, '\x06') + TrailerBytes(7, kSize, kChunk));
}

TEST_F(FromOpenFile, WithoutTheLockAWrapIsReadOnlyAndWritesNoBitfield)
{
    MakePartialOnDisk({0});
    const std::string before = ReadFile(m_path);
    ASSERT_NE(OpenData(), nullptr);
    auto partial = Wrap(false, false);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsReadOnly());
    EXPECT_FALSE(Exists(m_path + ".lock")) << "no lock file was made";
    std::string bytes(kChunk, '\0');
    ASSERT_TRUE(partial->Read(bytes.data(), 0, kChunk)) << "local chunks are served";
    EXPECT_EQ(bytes, Pattern(0, kChunk));
    // Marking everything complete would turn the bitfield from 0x01 into 0x07 if it were ever
    // written back, so the comparison after the reset would notice a read-only wrap that writes.
    partial->MarkComplete();
    partial.reset();
    EXPECT_EQ(ReadFile(m_path), before) << "the bitfield on disk stays as it was";

    WriteFile(m_path, Pattern(0, kSize));
    ASSERT_NE(OpenData(), nullptr);
    auto fresh = Wrap(true, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->IsReadOnly());
    EXPECT_EQ(fresh->Size(), kSize);
    // The bytes of chunk 0 are in the file, but a fresh wrap without the lock still reports them
    // missing, as one with the lock does.
    EXPECT_FALSE(fresh->IsRangeLocal(0, 1));
    fresh.reset();
    EXPECT_EQ(ReadFile(m_path), Pattern(0, kSize)) << "nothing is set up on disk without the lock";
}

TEST_F(FromOpenFile, AnotherHolderOfTheLockFailsAFreshWrapAndMakesATrailerWrapReadOnly)
{
    MakePartialOnDisk({2});
    // MakePartialOnDisk has closed its partial file by now, so the lock is free to take. Holding
    // it in this same process is enough to make the wraps below lose it.
    File::File* held = CreateLockFile(m_stack.Holder(), (m_path + ".lock").c_str());
    ASSERT_NE(held, nullptr);
    const std::string before = ReadFile(m_path);

    ASSERT_NE(OpenData(), nullptr);
    // The depth of the error chain before the call marks where its own records begin, so errors
    // left by earlier steps are not mistaken for its result.
    const int marker = static_cast<int>(Debug::ChainDepth());
    EXPECT_EQ(Wrap(true, true), nullptr);
    const std::vector<std::string> records = StreamingTesting::RecordsSince(marker);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "2/3/CreateLockFile - Fail to create lock: " + m_path + ".lock");
    ExpectStillOpen(before.substr(0, 64));
    EXPECT_EQ(ReadFile(m_path), before);

    // The same open handle is used again: the failed fresh wrap left it in m_file, so no second
    // OpenData is needed.
    auto partial = Wrap(false, true);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsReadOnly());
    EXPECT_TRUE(partial->IsRangeLocal(2 * kChunk, kSize - 2 * kChunk));
    partial.reset();
    EXPECT_TRUE(Exists(m_path + ".lock")) << "only the holder deletes the lock file";
    (void)File::Close(held);
}

TEST_F(FromOpenFile, AFileThatCannotBeWrappedStaysTheCallers)
{
    struct Case
    {
        const char* what;
        std::string content;
        bool fresh;
        u32 chunk;
    };
    // The damaged trailer claims 40001 data bytes, which with the bitfield and trailer is one byte
    // more than the file has. The third case is a bare trailer claiming 40000 bytes of data that
    // are not there.
    const Case cases[] = {
        {"plain data has no trailer", Pattern(0, kSize), false, kChunk},
        {"a damaged trailer", Pattern(0, kSize) + std::string(1, '\0') + TrailerBytes(7, kSize + 1, kChunk), false,
         kChunk},
        {"a trailer longer than the file", TrailerBytes(7, kSize, kChunk), false, kChunk},
        {"a fresh file needs a chunk size", Pattern(0, kSize), true, 0},
    };
    for (const Case& c : cases)
    {
        WriteFile(m_path, c.content);
        ASSERT_NE(OpenData(), nullptr) << c.what;
        EXPECT_EQ(Wrap(c.fresh, true, c.chunk), nullptr) << c.what;
        ExpectStillOpen(c.content.substr(0, 16));
        EXPECT_TRUE(File::Close(m_file)) << c.what;
        // Cleared by hand because the test closed the file itself; otherwise TearDown would close
        // the last one a second time.
        m_file = nullptr;
        EXPECT_EQ(ReadFile(m_path), c.content) << c.what;
        // Each of these wraps asked for the lock, so a lock file left behind would show that a
        // failed wrap did not clean up.
        EXPECT_FALSE(Exists(m_path + ".lock")) << c.what;
    }
    EXPECT_EQ(PartialFile::FromOpenFile(m_stack.Holder(), nullptr, true, true, kChunk), nullptr);
}

// The lock is a separate file and can be taken even though the data file is open for reading only.
// The wrap then fails when it writes the bitfield and trailer, and has to undo the lock.
TEST_F(FromOpenFile, AFreshWrapOfAFileOpenedForReadingFailsWithTheReason)
{
    WriteFile(m_path, Pattern(0, kSize));
    ASSERT_NE(OpenData(File::OPEN_READ | File::OPEN_EXISTING), nullptr);
    const int marker = static_cast<int>(Debug::ChainDepth());
    EXPECT_EQ(Wrap(true, true), nullptr);
    const std::vector<std::string> records = StreamingTesting::RecordsSince(marker);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "22/0/Storage::PartialFile::RebuildHeader - Failed to write to disk");
    ExpectStillOpen(Pattern(0, 16));
    EXPECT_FALSE(Exists(m_path + ".lock")) << "the lock taken for the wrap goes with it";
}
