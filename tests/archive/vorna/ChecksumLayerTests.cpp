// Read verification by the checksum layer: files read in order verify at their last
// byte, small gaps are filled and large ones leave the file unverified, a closed
// stream's hash resumes, and a mismatch is silent once and reported after a repair.
// Store mode over a memory stream computes the CRC32 and MD5 of what was written.
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/ChecksumLayer.h"
#include "core/hash/HashChecksum.h"
#include "core/hash/HashMD5.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ArchiveTest;

namespace
{
std::vector<std::string> g_reports;

void Record(const char* name, const char* report)
{
    g_reports.push_back(std::string(name) + "|" + report);
}

// A memory stream over entry under the checksum layer, allocated and opened; false when
// it cannot be made or opened.
[[nodiscard]] bool OpenChecksummedMemoryStream(const char* name, System_Vorna::Archive* owner,
                                               System_Vorna::BlockEntry* entry, System_Vorna::IOStream** stream)
{
    System_Vorna::IOStackManager::SetLayerDescriptor(System_Vorna::IO_LAYER_CHECKSUM, &System_Vorna::ChecksumLayer());
    *stream = System_Vorna::IOStream::Allocate(name, owner, entry, 0);
    if (*stream == nullptr)
    {
        return false;
    }
    (*stream)->stack =
        System_Vorna::IOStackManager::GetLayerStack(System_Vorna::IO_LAYER_MEMORY | System_Vorna::IO_LAYER_CHECKSUM);
    System_Vorna::IORequest open{};
    open.op = System_Vorna::IO_OPEN;
    open.stream = *stream;
    return System_Vorna::IssueRequest(*stream, &open);
}

class ChecksumLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_reports.clear();
        SFileSetVerifyReportCallback(Record);
        SFileSetVerifyOnRead(1);
    }
    void TearDown() override
    {
        SFileSetVerifyOnRead(0);
        if (m_archive != 0)
        {
            (void)SFileCloseArchive(m_archive);
        }
    }

    // One whole file of size bytes whose entry expects the given MD5 (its own when
    // null) and is registered for verification.
    void Open(std::size_t size, bool wrongDigest = false)
    {
        m_data.resize(size);
        for (std::size_t i = 0; i < size; ++i)
        {
            m_data[i] = static_cast<char>(i * 31 + i / 7);
        }
        m_archive = OpenBytes(m_dir, "v.vnq", BuildArchive({FileSpec{"f.bin", m_data}}, Options{}).bytes, 0);
        ASSERT_NE(m_archive, 0u);
        System_Vorna::ArchiveLock lock(m_archive);
        ASSERT_TRUE(lock);
        ASSERT_TRUE(System_Vorna::InitializeTables(lock.Get()));
        System_Vorna::BlockEntry entry = System_Vorna::GetArchiveFileEntry(lock.Get(), 0);
        Halvorne::Hash::MD5(entry.md5, m_data.data(), static_cast<Halvorne::u32>(size));
        if (wrongDigest)
        {
            entry.md5[0] ^= 1;
        }
        entry.signatureRegistered = 1;
        ASSERT_TRUE(System_Vorna::SetArchiveFileEntry(lock.Get(), 0, entry));
    }

    bool StillRegistered()
    {
        System_Vorna::ArchiveLock lock(m_archive);
        return System_Vorna::GetArchiveFileEntry(lock.Get(), 0).signatureRegistered != 0;
    }

    HSFILERecord* OpenFile()
    {
        HSFILERecord* file = nullptr;
        EXPECT_EQ(SFileOpenFile(m_archive, "f.bin", 0, &file), OPEN_ARCHIVE_FILE);
        return file;
    }

    bool Read(HSFILERecord* file, std::size_t offset, std::size_t amount)
    {
        std::string buffer(amount, '\0');
        return System_Vorna::StreamReadAt(file->stream, buffer.data(), offset, static_cast<Halvorne::u32>(amount),
                                          nullptr) &&
               buffer == m_data.substr(offset, amount);
    }

    TestSupport::TempDir m_dir;
    ArchiveHandle m_archive = 0;
    std::string m_data;
};

TEST_F(ChecksumLayerTest, InOrderReadsVerifyAtTheLastByte)
{
    Open(10000);
    HSFILERecord* file = OpenFile();
    for (std::size_t at = 0; at < 10000; at += 4096)
    {
        EXPECT_TRUE(Read(file, at, std::min<std::size_t>(4096, 10000 - at)));
    }
    EXPECT_FALSE(StillRegistered());
    EXPECT_TRUE(g_reports.empty());
    SFileCloseFile(file);
}

TEST_F(ChecksumLayerTest, GapsUpToTheLimitAreFilled)
{
    struct Case
    {
        std::size_t start;
        bool verified;
    };
    // 5000 bytes: a tenth is 500, so only gaps of up to 1024 bytes are read.
    for (const Case& c : {Case{1024, true}, Case{1025, false}})
    {
        Open(5000);
        HSFILERecord* file = OpenFile();
        EXPECT_TRUE(Read(file, c.start, 5000 - c.start));
        EXPECT_EQ(!StillRegistered(), c.verified) << c.start;
        SFileCloseFile(file);
        (void)SFileCloseArchive(m_archive);
        m_archive = 0;
    }
}

TEST_F(ChecksumLayerTest, ReadingTheEndFirstThenTheWholeFileVerifies)
{
    Open(100000);
    HSFILERecord* file = OpenFile();
    EXPECT_TRUE(Read(file, 100000 - 100, 100));
    EXPECT_TRUE(StillRegistered());
    EXPECT_TRUE(Read(file, 0, 100000));
    EXPECT_FALSE(StillRegistered());
    SFileCloseFile(file);
}

TEST_F(ChecksumLayerTest, AClosedStreamsHashResumesOnTheNextOpen)
{
    Open(100000);
    HSFILERecord* file = OpenFile();
    EXPECT_TRUE(Read(file, 0, 50000));
    SFileCloseFile(file);
    file = OpenFile();
    EXPECT_TRUE(Read(file, 50000, 50000)); // a gap of half the file without the record
    EXPECT_FALSE(StillRegistered());
    SFileCloseFile(file);
}

TEST_F(ChecksumLayerTest, AMismatchIsSilentOnceAndReportedAfterARepair)
{
    Open(3000, true);
    HSFILERecord* file = OpenFile();
    EXPECT_FALSE(Read(file, 0, 3000));
    EXPECT_TRUE(g_reports.empty());
    EXPECT_TRUE(StillRegistered());
    file->stream->repaired = 1;
    EXPECT_FALSE(Read(file, 0, 3000));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("f.bin|"), std::string::npos);
    EXPECT_NE(g_reports[0].find(" 3000 0\n"), std::string::npos);
    EXPECT_NE(g_reports[0].find("v.vnq\n"), std::string::npos);
    EXPECT_FALSE(StillRegistered());
    SFileCloseFile(file);
}

TEST_F(ChecksumLayerTest, AReportedMismatchIsReportedOnceHoweverOftenTheFileIsReadAgain)
{
    Open(3000, true);
    HSFILERecord* file = OpenFile();
    file->stream->repaired = 1;
    EXPECT_FALSE(Read(file, 0, 3000));
    ASSERT_EQ(g_reports.size(), 1u);
    // The read path's own retry (no repair to be had, the read fallback on) and later
    // reads: the end keeps failing, what comes before it still reads.
    std::string buffer(3000, '\0');
    Halvorne::u32 count = 0;
    ASSERT_EQ(SFileSetFilePointer(file, 0, 0), 0u);
    EXPECT_FALSE(SFileReadFile(file, buffer.data(), 3000, &count));
    EXPECT_FALSE(Read(file, 2000, 1000));
    EXPECT_TRUE(Read(file, 0, 2000));
    EXPECT_EQ(g_reports.size(), 1u);
    SFileCloseFile(file);
}

TEST_F(ChecksumLayerTest, AMismatchOfAStreamWithoutArchiveNamesADirectFile)
{
    System_Vorna::BlockEntry entry;
    entry.fileSize = 1000;
    entry.signatureRegistered = 1; // and an all-zero expected MD5
    System_Vorna::IOStream* stream = nullptr;
    ASSERT_TRUE(OpenChecksummedMemoryStream("direct.bin", nullptr, &entry, &stream));
    HSFILERecord* box = System_Vorna::BoxStream(stream);
    stream->repaired = 1;
    std::string buffer(1000, '\0');
    EXPECT_FALSE(System_Vorna::StreamReadAt(stream, buffer.data(), 0, 1000, nullptr));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("direct.bin|"), std::string::npos);
    EXPECT_NE(g_reports[0].find(" 1000 0\n<<Direct File>>\n"), std::string::npos);
    System_Vorna::FreeFileRecord(box);
}

// A memory stream with the checksum layer, owned by an archive record that keeps the
// given checksums (no entry index: only the stream's entry is updated).
TEST(ChecksumLayerStore, WritesStoreTheArchivesChecksumsAtTheDeclaredSize)
{
    struct Case
    {
        Halvorne::u32 keeps;
        Halvorne::u64 grownTo; // 0: the size stays 2000
        bool crc;
        bool md5;
    };
    const std::string data(3000, 'q');
    for (const Case& c : {Case{5, 0, true, true}, Case{1, 0, true, false}, Case{4, 0, false, true}, Case{5, 3000, true, true}})
    {
        System_Vorna::Archive owner;
        owner.checksumFlags = c.keeps;
        System_Vorna::BlockEntry entry;
        entry.fileSize = 2000;
        System_Vorna::IOStream* stream = nullptr;
        ASSERT_TRUE(OpenChecksummedMemoryStream("m", &owner, &entry, &stream));
        HSFILERecord* box = System_Vorna::BoxStream(stream);
        const Halvorne::u64 size = c.grownTo != 0 ? c.grownTo : 2000;
        if (c.grownTo != 0)
        {
            ASSERT_TRUE(System_Vorna::StreamSetSize(stream, c.grownTo));
        }
        ASSERT_TRUE(System_Vorna::StreamWriteAt(stream, data.data(), 0, 1000));
        EXPECT_EQ(stream->entry.crc32, 0u) << "nothing is stored before the last byte";
        ASSERT_TRUE(System_Vorna::StreamWriteAt(stream, data.data() + 1000, 1000, static_cast<Halvorne::u32>(size - 1000)));
        Halvorne::u8 digest[16];
        Halvorne::Hash::MD5(digest, data.data(), static_cast<Halvorne::u32>(size));
        const Halvorne::u8 zero[16] = {};
        EXPECT_EQ(std::memcmp(stream->entry.md5, c.md5 ? digest : zero, 16), 0) << c.keeps;
        EXPECT_EQ(stream->entry.crc32, c.crc ? Halvorne::Hash::CRC32(data.data(), static_cast<Halvorne::u32>(size), 0) : 0u)
            << c.keeps;
        System_Vorna::FreeFileRecord(box);
    }
}
} // namespace
