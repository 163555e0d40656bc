// The error handlers a file stream consults, and repair on demand over a small fake of
// streaming storage (it answers that the storage is writable and records what
// MarkFileRangeRemote was asked to fetch again).
#include "archive/errors/RepairSteps.h"
#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/Archive.h"
#include "archive/index/ArchiveHooks.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ArchiveTest;
using namespace Halvorne::Vorna;
using System_Vorna::Archive;
using System_Vorna::IOStream;

namespace
{
// A range the handlers asked to have fetched again. The offset counts from the start of the
// archive file, not of the stored file: position 4 of data that starts at 1000 is recorded as
// 1004.
struct Mark
{
    Halvorne::u64 offset;
    Halvorne::u32 length;
};

// The hooks and callbacks are plain functions with no context argument, so what they see goes into
// globals. These outlast a test, which is why SetUp empties them.
std::vector<Mark> g_marks;
bool g_markFails = false;
std::vector<std::string> g_events;
std::vector<std::string> g_deleted;

// Answers yes for any stream. Without this hook the on-demand handler refuses before it marks
// anything.
bool Writable(IOStream*)
{
    return true;
}

// The range is recorded even when the answer is a failure, so a test can check what was asked for
// in both cases.
bool RecordMark(Halvorne::File::File*, Halvorne::u64 offset, Halvorne::u32 length, Halvorne::u32)
{
    g_marks.push_back({offset, length});
    return !g_markFails;
}

// The three callbacks flatten their arguments into one line of text in a shared list, so a single
// comparison checks kinds, numbers and order, as in "corrupted Section_corrupted 4 8".
void OnCorrupted(const char* kind, Halvorne::u64 position, Halvorne::u32 amount)
{
    g_events.push_back(std::string("corrupted ") + kind + " " + std::to_string(position) + " " + std::to_string(amount));
}

void OnFailed(const char* tag, Halvorne::u64 position, Halvorne::u32 amount, const char* reason)
{
    g_events.push_back(std::string("failed ") + tag + " " + std::to_string(position) + " " + std::to_string(amount) +
                       " " + reason);
}

void OnRepaired(const char* tag, Halvorne::u64 position, Halvorne::u32 amount)
{
    g_events.push_back(std::string("repaired ") + tag + " " + std::to_string(position) + " " +
                       std::to_string(amount));
}

// Claims success without touching the disk, so a test sees only which name was to be deleted.
bool RecordDelete(Halvorne::u64, const char* name, Halvorne::u32)
{
    g_deleted.push_back(name);
    return true;
}

// An archive record named a.vnq over a disk file of the given bytes, and a stream of
// a file x of it whose data starts at dataOffset.
class RepairFixture : public ::testing::Test
{
protected:
    // Installs the fakes before each test. The cache file deleter is only remembered here, since a
    // single test replaces it.
    void SetUp() override
    {
        g_marks.clear();
        g_events.clear();
        g_deleted.clear();
        g_markFails = false;
        System_Vorna::Hooks::SetRepairableQuery(Writable);
        System_Vorna::Hooks::SetRangeRemoteMarker(RecordMark);
        SetRepairCallbacks(OnCorrupted, OnFailed, OnRepaired);
        m_deleter = GetCacheFileDeleter();
    }

    void TearDown() override
    {
        // The stream was allocated with a pointer to m_archive, so it goes while that member still
        // exists.
        IOStream::Discard(m_stream);
        System_Vorna::Hooks::SetRepairableQuery(nullptr);
        System_Vorna::Hooks::SetRangeRemoteMarker(nullptr);
        SetRepairCallbacks(nullptr, nullptr, nullptr);
        SetCacheFileDeleter(m_deleter); // the services' own, when they were installed
    }

    // Puts the archive record together by hand instead of opening an archive, so the bytes need no
    // valid header and dataOffset may point past their end. The header has no chunk size until a
    // test sets one.
    void Build(const std::string& bytes, Halvorne::u64 dataOffset, const char* name = "x.bin")
    {
        TestSupport::WriteFile(m_dir / "a.vnq", bytes);
        m_archive.stream = System_Vorna::OpenDiskStream((m_dir / "a.vnq").c_str(), System_Vorna::IO_LAYER_FILE, 4101);
        ASSERT_NE(m_archive.stream, nullptr);
        std::strcpy(m_archive.name, "a.vnq");
        System_Vorna::BlockEntry entry{};
        entry.filePosition = dataOffset;
        m_stream = IOStream::Allocate(name, &m_archive, &entry, 0);
        ASSERT_NE(m_stream, nullptr);
    }

    TestSupport::TempDir m_dir;
    Archive m_archive;
    IOStream* m_stream = nullptr;
    CacheFileDeleter m_deleter = nullptr;
};

// Counts the messages pushed since the marker that begin with the prefix. The marker has to be
// taken from ChainDepth before the call under test. rfind from position 0 can match only at the
// start, and records without a message are skipped.
int CountText(int marker, const std::string& prefix)
{
    int count = 0;
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(marker))
    {
        count += record->message != nullptr && std::string(record->message).rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}
} // namespace

TEST_F(RepairFixture, ThePlainHandlerReportsThatItIsDisabled)
{
    Build("0123456789", 0);
    VnqErrorHandler plain;
    char buffer[16];
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(plain.HandleInitSectorTableError(m_stream, buffer, 0, 8));
    EXPECT_TRUE(PushedText(marker, "'HandleInitSectorTableError' error handler disabled for 'a.vnq # x.bin'."));
    EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{104});
    Halvorne::u32 amount = 4;
    EXPECT_FALSE(plain.HandleReadVNQFileError(m_stream, buffer, 0, &amount));
    EXPECT_FALSE(plain.HandleReadChecksumError(m_stream, buffer, 0, 4));
    EXPECT_FALSE(plain.HandleWriteFileError(m_stream, buffer, 0));
    // With no stream there are no names to print, so the message says '<invalid handle>'.
    EXPECT_FALSE(plain.HandleNonStreamableFileError(nullptr, buffer, 0, 4));
    EXPECT_TRUE(PushedText(marker, "'HandleNonStreamableFileError' error handler disabled for '<invalid handle>'."));
    // A new marker leaves out the reports above, so the empty list shows that this handler refuses
    // without pushing a code.
    const int quiet = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(plain.HandleSectorTransformError(3));
    EXPECT_TRUE(ArchiveCodesSince(quiet).empty());
    std::vector<Halvorne::i32> sectors;
    EXPECT_FALSE(plain.GetFailedSectors(&sectors));
}

TEST(ErrorHandlerTest, TheStandaloneHandlerRecordsFailedSectorsInOrder)
{
    VnqStandaloneRepairErrorHandler standalone;
    // Unsorted on purpose: the sectors must come back in the order they were reported.
    for (Halvorne::i32 sector : {7, 2, 9})
    {
        EXPECT_TRUE(standalone.HandleSectorTransformError(sector));
    }
    std::vector<Halvorne::i32> sectors;
    ASSERT_TRUE(standalone.GetFailedSectors(&sectors));
    EXPECT_EQ(sectors, (std::vector<Halvorne::i32>{7, 2, 9}));
}

TEST(ErrorHandlerTest, TheHandlerChoiceFollowsFlagsChunkSizeAndTheRepairSwitch)
{
    Archive chunked;
    // A chunk size in the header is what makes an archive count as chunked for the choice. The
    // other archive keeps its default header and gets the plain handler even with repair enabled.
    chunked.header.SetU32(System_Vorna::Header::OFFSET_RAW_CHUNK, 16384);
    Archive plain;
    SFileDisableRepair(false);
    // Flag 0x800 selects the standalone handler for the same archive that otherwise gets repair on
    // demand.
    EXPECT_EQ(ChooseErrorHandler(0x800, &chunked), ERROR_HANDLER_STANDALONE_REPAIR);
    EXPECT_EQ(ChooseErrorHandler(0, &chunked), ERROR_HANDLER_REPAIR_ON_DEMAND);
    EXPECT_EQ(ChooseErrorHandler(0, &plain), ERROR_HANDLER_PLAIN);
    SFileDisableRepair(true);
    EXPECT_EQ(ChooseErrorHandler(0, &chunked), ERROR_HANDLER_PLAIN);
    // The switch is global, so it is turned back for the tests that follow.
    SFileDisableRepair(false);
    for (ErrorHandlerKind kind : {ERROR_HANDLER_PLAIN, ERROR_HANDLER_STANDALONE_REPAIR, ERROR_HANDLER_REPAIR_ON_DEMAND})
    {
        EXPECT_NE(CreateErrorHandler(kind), nullptr);
    }
}

TEST_F(RepairFixture, ASectionThatStaysUnreadableFailsAfterThreeReReads)
{
    Build("0123456789", 1000); // the file's data lies past the end of the archive file
    VnqRepairOnDemandErrorHandler handler;
    char buffer[8];
    const int marker = Halvorne::Debug::ChainDepth();
    // The section is marked once, at 1000 + 4 = 1004, and then read three times in vain. Each
    // failed read leaves a message, but the callbacks hear of a single failure.
    EXPECT_FALSE(handler.HandleInitSectorTableError(m_stream, buffer, 4, 8));
    ASSERT_EQ(g_marks.size(), 1u);
    EXPECT_EQ(g_marks[0].offset, 1004u);
    EXPECT_EQ(g_marks[0].length, 8u);
    EXPECT_EQ(CountText(marker, "RepairFile - Failed to re-read the bad section: file = a.vnq # x.bin"), 3);
    // Events give the position within the stored file, 4, while the mark above used the position
    // in the archive file.
    EXPECT_EQ(g_events, (std::vector<std::string>{"corrupted Section_corrupted 4 8",
                                                  "failed S-A-a.vnq;F-x.bin; 4 8 read_error"}));
}

TEST_F(RepairFixture, ASectionMarkedRemoteIsReadAgain)
{
    Build("0123456789", 2);
    VnqRepairOnDemandErrorHandler handler;
    char buffer[4] = {};
    // Position 1 of data that starts at 2 is byte 3 of the archive file, so four bytes from there
    // are "3456".
    EXPECT_TRUE(handler.HandleInitSectorTableError(m_stream, buffer, 1, 4));
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(g_events, (std::vector<std::string>{"corrupted Section_corrupted 1 4",
                                                  "repaired S-A-a.vnq;F-x.bin; 1 4"}));
}

TEST_F(RepairFixture, ReadOnlyStorageAndChunkedArchivesAreNotRepairedHere)
{
    Build("0123456789", 0);
    VnqRepairOnDemandErrorHandler handler;
    char buffer[4];
    // The first refusal comes from the missing query, the second from the chunk size set below.
    // Both must come before any range is marked.
    System_Vorna::Hooks::SetRepairableQuery(nullptr);
    EXPECT_FALSE(handler.HandleInitSectorTableError(m_stream, buffer, 0, 4));
    // RepairSection takes a file handle, so the stream is wrapped in a record for it.
    HSFILERecord file{m_stream};
    EXPECT_FALSE(RepairSection(&file, 0, 4));
    EXPECT_TRUE(g_marks.empty());
    System_Vorna::Hooks::SetRepairableQuery(Writable);
    m_archive.header.SetU32(System_Vorna::Header::OFFSET_RAW_CHUNK, 16);
    EXPECT_FALSE(handler.HandleInitSectorTableError(m_stream, buffer, 0, 4));
    EXPECT_TRUE(g_marks.empty());
}

TEST_F(RepairFixture, AFailedMarkFallsBackToTheCacheFileRepair)
{
    Build("0123456789", 0, "voice.WAV");
    m_archive.handle = 0x4200000001ull; // the deleter is asked by the owner's handle
    SetCacheFileDeleter(RecordDelete);
    // The failed mark sends the handler to the deleter, which gets the file's name as the stream
    // holds it, capitals included.
    g_markFails = true;
    VnqRepairOnDemandErrorHandler handler;
    char buffer[4];
    const int marker = Halvorne::Debug::ChainDepth();
    // A cached WAV file is deleted and not read again.
    EXPECT_FALSE(handler.HandleInitSectorTableError(m_stream, buffer, 0, 4));
    EXPECT_EQ(g_deleted, std::vector<std::string>{"voice.WAV"});
    EXPECT_EQ(CountText(marker, "RepairFile - Failed to make remote the section"), 1);
    // This path ends with neither a failed nor a repaired event.
    EXPECT_EQ(g_events, std::vector<std::string>{"corrupted Section_corrupted 0 4"});
}

TEST_F(RepairFixture, AChunkThatFailedItsMd5IsFetchedAndReadAgainWithItsDigest)
{
    // Chunks of 4 bytes from position 0; the MD5 table at 12.
    std::string bytes = "abcdefghijkl";
    // Each digest is one letter repeated 16 times, so its first byte tells which one was read:
    // chunk 1's starts at 12 + 16 = 28 and is all 'n'.
    bytes += std::string(16, 'm') + std::string(16, 'n') + std::string(16, 'o');
    Build(bytes, 0);
    VnqRepairOnDemandErrorHandler handler;
    char chunk[4] = {};
    Halvorne::u8 md5[16] = {};
    // Table at 12, chunk index 1, chunks of 4 bytes, 4 bytes to read. The data comes from 1 * 4 =
    // 4 and the digest from 28, each after its own mark. The handler returns both without
    // comparing them: 'n' repeated is not the MD5 of "efgh", yet the call succeeds.
    EXPECT_TRUE(handler.HandleMD5BlockError(m_stream, chunk, 12, 1, 4, 4, md5));
    EXPECT_EQ(std::string(chunk, 4), "efgh");
    EXPECT_EQ(md5[0], 'n');
    ASSERT_EQ(g_marks.size(), 2u);
    EXPECT_EQ(g_marks[0].offset, 4u);
    EXPECT_EQ(g_marks[1].offset, 28u);
    EXPECT_EQ(g_marks[1].length, 16u);
    // These events carry the chunk's index, 1, as their position. The last one stands for the
    // digest, hence its 16 bytes.
    EXPECT_EQ(g_events, (std::vector<std::string>{"corrupted MD5block_corrupted 1 4", "repaired M-A-a.vnq;F-x.bin; 1 4",
                                                  "repaired MD5block_repaired 1 16"}));
    // Past the end nothing can be read again.
    g_events.clear();
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(handler.HandleMD5BlockError(m_stream, chunk, 12, 100, 4, 4, md5));
    EXPECT_EQ(CountText(marker, "HandleMD5BlockError - Failed to re-read data"), 1);
    // Here the position is in bytes, 100 * 4 = 400, not the chunk's index.
    EXPECT_EQ(g_events.back(), "failed M-A-a.vnq;F-x.bin; 400 4 read_data_error");
}

namespace
{
// The header and table checks of an opening archive repair a damaged section through
// the section repair: its callbacks, and its record when the mark fails.
TEST_F(RepairFixture, HeaderAndTableChecksRepairTheirSectionThroughTheSectionRepair)
{
    // Crosses the two damaged places with both answers of the marker.
    struct Row
    {
        const char* what;
        bool header; // the header's digest, else the block table's
        bool markFails;
    };
    const Row rows[] = {
        {"table, marked", false, false},
        {"table, mark fails", false, true},
        {"header, marked", true, false},
        {"header, mark fails", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // SetUp runs once for the whole test, so each row has to empty the records itself.
        g_marks.clear();
        g_events.clear();
        g_markFails = row.markFails;
        Options o;
        o.version = 3;
        o.rawChunkSize = 0x4000;
        Built built = BuildArchive({{"one.txt", "1111"}, {"two.txt", "22222222"}}, o);
        std::uint64_t position = 0;
        // The header's window is the whole small file.
        auto length = static_cast<std::uint32_t>(built.bytes.size());
        if (row.header)
        {
            built.bytes[192] ^= 0xFF; // the header's own digest
        }
        else
        {
            // Only the stored digest is damaged, not the table. The header has to be resealed
            // after the change, or its own digest would fail first and the table's check would not
            // be the one tested.
            built.bytes[112] ^= 0xFF; // the block table's digest
            ResealHeader(built.bytes, 0);
            position = built.blockPosition;
            // Two files give two block entries of 16 bytes, so the section is 32 bytes long.
            length = 16 * 2;
        }
        const std::string path = m_dir / "damaged.vnq";
        const int marker = Halvorne::Debug::ChainDepth();
        bool opened = true;
        (void)OpenBytes(m_dir, "damaged.vnq", built.bytes, 0x800, &opened);
        EXPECT_FALSE(opened); // the section reads back as damaged as before
        ASSERT_FALSE(g_marks.empty());
        EXPECT_EQ(g_marks[0].offset, position);
        EXPECT_EQ(g_marks[0].length, length);
        ASSERT_GE(g_events.size(), 2u);
        const std::string span = std::to_string(position) + " " + std::to_string(length);
        EXPECT_EQ(g_events[0], "corrupted Section_corrupted " + span);
        // The archive part of the tag is empty here, and the path of the archive file stands where
        // a stored file's name would.
        const std::string tag = "S-A-;F-" + path + ";";
        // The marker's answer alone decides the second event. After a successful mark it says
        // "repaired" even though the fake fetched nothing and the open still fails.
        if (row.markFails)
        {
            EXPECT_EQ(g_events[1], "failed " + tag + " " + span + " make_remote_error");
            EXPECT_TRUE(PushedText(marker, "RepairChunk - Failed to repair bad section: file = " + path +
                                               ", offset = " + std::to_string(position) +
                                               ", length = " + std::to_string(length)));
        }
        else
        {
            EXPECT_EQ(g_events[1], "repaired " + tag + " " + span);
        }
    }
}
} // namespace
