// Split partial files: the data file holds only the data, the meta file the header and
// bitfield; a meta file that says anything else starts over, and only the lock holder
// may start over.
#include "streaming/partial/SplitPartialFile.h"

#include "streaming/partial/PartialFile.h"
#include "streaming/partial/PartialFileFormat.h"

#include "tests/streaming/partial/PartialFileTestStack.h"
#include "tests/support/HoldingChild.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace
{
// Tests for the split partial file, run against real files in a temporary directory. Each test
// opens through the fixture's Open, then compares the raw bytes on disk with what MetaBytes
// builds, so both the returned object and the stored format are checked. Objects are destroyed
// before a reopen or a final look at the files. The 40000 bytes make three chunks, the last one
// short, so the bitfield fits in one byte.
constexpr u32 kChunk = 16384;
constexpr u64 kSize = 40000;

// Header followed by the raw bitfield, lowest bit first: "\x07" marks all three chunks present. An
// empty bitfield needs std::string(1, '\0'), since the literal "" would add no byte at all.
std::string MetaBytes(u64 size, u32 version, u32 chunk, const std::string& bits)
{
    u8 head[kMetaHeaderSize];
    EncodeMetaHeader(MetaHeader{size, version, chunk}, head);
    return std::string(reinterpret_cast<char*>(head), kMetaHeaderSize) + bits;
}

class SplitPartialFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SetPartialOpenQuickRetries(true); }
    void TearDown() override
    {
        SetPartialOpenQuickRetries(false);
        ClearSavedChunkProgress();
    }

    std::unique_ptr<SplitPartialFile> Open(u32 version = 7)
    {
        return std::unique_ptr<SplitPartialFile>(
            OpenSplitPartialFile(m_stack.Holder(), m_path.c_str(), kSize, version, kChunk, nullptr));
    }

    // Declared before m_path, whose initializer reads it.
    TestSupport::TempDir m_dir;
    std::string m_path = m_dir / "Data.bin";
    PartialTesting::HeldStack m_stack;
};
} // namespace

TEST_F(SplitPartialFileTest, DataAndMetaFilesHoldTheirBytes)
{
    {
        auto partial = Open();
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(ReadFile(m_path).size(), kSize);
        EXPECT_EQ(ReadFile(m_path + ".meta"), MetaBytes(kSize, 7, kChunk, std::string(1, '\0')));
        // The last chunk starts at 2 * 16384 = 32768 and holds the remaining 40000 - 32768 = 7232
        // bytes.
        const std::string last(7232, 'z');
        ASSERT_TRUE(partial->Write(last.data(), 32768, 7232));
        // Chunk 2 sets bit 2, hence 0x04.
        EXPECT_EQ(ReadFile(m_path + ".meta"), MetaBytes(kSize, 7, kChunk, "\x04")) << "rewritten after every chunk";
        // 7000 bytes fall short of the chunk's 7232, so the write is refused.
        EXPECT_FALSE(partial->Write(last.data(), 32768, 7000));
    }
    EXPECT_EQ(ReadFile(m_path).substr(32768), std::string(7232, 'z'));
    auto partial = Open();
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(partial->IsRangeLocal(32768, 7232));
    EXPECT_FALSE(partial->IsRangeLocal(0, 1));
}

TEST_F(SplitPartialFileTest, AMetaFileForAnythingElseStartsOver)
{
    struct Case
    {
        const char* what;
        std::string meta;
    };
    // Each case departs from the expected meta file in one respect. Where there is a bitfield it
    // claims every chunk, so a meta file accepted by mistake would show up as local data.
    const Case cases[] = {
        {"another version", MetaBytes(kSize, 8, kChunk, "\x07")},
        {"another size", MetaBytes(kSize + 1, 7, kChunk, "\x07")},
        {"another chunk size", MetaBytes(kSize, 7, 8192, "\x07")},
        {"no tag", "PARTIAL2" + MetaBytes(kSize, 7, kChunk, "\x07").substr(8)},
        {"a short bitfield", MetaBytes(kSize, 7, kChunk, "")},
        {"no meta file", ""},
    };
    for (const Case& c : cases)
    {
        WriteFile(m_path, std::string(kSize, 'o'));
        // An empty string stands for an absent file, which also removes the meta file left by the
        // previous case.
        if (c.meta.empty())
        {
            ::unlink((m_path + ".meta").c_str());
        }
        else
        {
            WriteFile(m_path + ".meta", c.meta);
        }
        auto partial = Open();
        ASSERT_NE(partial, nullptr) << c.what;
        EXPECT_FALSE(partial->IsComplete()) << c.what;
        EXPECT_EQ(partial->GetLocalAmount(), 0u) << c.what << ": old bytes are never served";
        partial.reset();
        EXPECT_EQ(ReadFile(m_path + ".meta"), MetaBytes(kSize, 7, kChunk, std::string(1, '\0'))) << c.what;
    }
}

TEST_F(SplitPartialFileTest, WithoutTheLockAMismatchFailsTheOpen)
{
    {
        // Leaves a version 7 pair on disk and closes it before the child takes the lock.
        auto partial = Open(7);
        ASSERT_NE(partial, nullptr);
    }
    TestSupport::HoldingChild child([this](const std::function<void()>& keep) {
        File::StackLayer* stack = nullptr;
        File::AcquireFileStack(&stack);
        {
            // The inner scope destroys the lock before the stack layer it was built on is
            // released.
            PartialFileLock lock(&stack, m_path + ".lock");
            keep();
        }
        (void)File::ReleaseLayer(stack);
        return 0;
    });
    ASSERT_TRUE(child.Holding());
    EXPECT_EQ(Open(8), nullptr) << "a new version, and no lock to start over with";
    auto same = Open(7);
    ASSERT_NE(same, nullptr) << "the same version opens read-only";
    EXPECT_TRUE(same->IsReadOnly());
    same.reset();
    ASSERT_GE(child.Release(), 0);
    // Still version 7 with no chunks: neither open changed the meta file.
    EXPECT_EQ(ReadFile(m_path + ".meta"), MetaBytes(kSize, 7, kChunk, std::string(1, '\0')));
}

TEST_F(SplitPartialFileTest, ALinkInThePlaceOfAnyOfItsFilesIsNeverWrittenThrough)
{
    const std::string target = m_dir / "target";
    for (const char* suffix : {"", ".meta", ".lock"})
    {
        SCOPED_TRACE(std::string("Data.bin") + suffix);
        WriteFile(target, "precious");
        const std::string link = m_path + suffix;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(ReadFile(target), "precious");
        // Clears all three names, whichever was the link, because symlink fails on an existing
        // name; unlink removes the link and leaves its target.
        for (const char* name : {"", ".meta", ".lock"})
        {
            (void)::unlink((m_path + name).c_str());
        }
    }
}
