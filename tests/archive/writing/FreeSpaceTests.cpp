// Committing a file's space by hand: a file placed at the position LockArchiveSpace
// gave moves the next free position by its stored size, returns its reservation and
// releases the gate to a waiting thread; the refusals leave the tracker alone.
#include "archive/writing/FreeSpace.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/vorna/IOHandler.h"
#include "archive/writing/FileCreate.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
using namespace System_Vorna;
using Halvorne::u32;
using Halvorne::u64;

constexpr u32 kSector = 4096;

std::string Load(ArchiveHandle archive, const char* name)
{
    return ArchiveTest::LoadedText(archive, name);
}

// A copy of three of the archive record's space fields, taken at one moment, so a test can compare
// the state before and after a step.
struct Tracker
{
    u64 next;
    u64 reserved;
    bool held;
};

// Copies the fields while ArchiveLock is held and lets the lock go on return, so the result does
// not change with later calls. A handle that does not lock gives 0, 0 and false.
Tracker TrackerOf(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock ? Tracker{lock->nextFreePosition, lock->reservedBytes, lock->spaceGate.Held()} : Tracker{0, 0, false};
}

// dir is declared before path because path's initializer uses it, and members are built in
// declaration order. It is also destroyed last.
struct Fixture
{
    Fixture() : path(dir / "space.vnq")
    {
        ArchiveCreateParams params;
        params.sectorSize = kSector;
        EXPECT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
        ArchiveLock lock(archive);
        // The pointer is kept after the lock ends because LockArchiveSpace and CommitArchiveSpace
        // take the record, not the handle. It is good only while the archive stays open.
        record = lock.Get();
    }
    TestSupport::TempDir dir;
    std::string path;
    ArchiveHandle archive = 0;
    Archive* record = nullptr;
};

// The file's writer stores at the given position instead of asking the tracker.
void PlaceAt(HSFILERecord* file, u64 position)
{
    // The entry is changed first: UpdateBaseOffset takes no argument, so the new position has to
    // be in place before the call. The cast below is unchecked and needs a stream whose handler is
    // an IOHandler.
    file->stream->entry.filePosition = position;
    static_cast<IOHandler*>(file->stream->handler)->UpdateBaseOffset();
}

TEST(FileSpaceCommitTest, CommittingAPlacedFileMovesTheEndAndReleasesTheGate)
{
    Fixture f;
    ASSERT_TRUE(f.record != nullptr);
    HSFILERecord* before = nullptr;
    // An ordinary file of 3000 bytes goes in first, so the placed file has to land behind stored
    // data that must survive it.
    const std::string first(3000, 'a');
    ASSERT_TRUE(SFileCreateFile(f.archive, "first", static_cast<u32>(first.size()), 0, &before));
    ASSERT_TRUE(SFileWriteFile(before, first.data(), static_cast<u32>(first.size())));
    ASSERT_TRUE(SFileCloseFile(before));

    const std::string data(5000, 'p');
    HSFILERecord* file = nullptr;
    ASSERT_TRUE(SFileCreateFile(f.archive, "placed", static_cast<u32>(data.size()), 0, &file));
    // Creating the file has reserved its 5000 declared bytes but has not moved the next position,
    // which is why the gate hands out the same position below.
    const Tracker reserved = TrackerOf(f.archive);
    EXPECT_EQ(reserved.reserved, data.size());
    u64 position = 0;
    ASSERT_TRUE(LockArchiveSpace(f.record, &position));
    EXPECT_EQ(position, reserved.next);
    PlaceAt(file, position);
    // All declared bytes are written here, yet the gate stays with this thread: a hand-placed file
    // is committed by the explicit call further down.
    ASSERT_TRUE(SFileWriteFile(file, data.data(), static_cast<u32>(data.size())));

    // Atomic because this thread reads it while the other runs. secondPosition can be a plain
    // integer, as it is read after the join.
    std::atomic<bool> locked{false};
    u64 secondPosition = 0;
    std::thread second([&] {
        u64 at = 0;
        ASSERT_TRUE(LockArchiveSpace(f.record, &at));
        secondPosition = at;
        locked.store(true);
        // Committing 0 and 0 gives the gate back without moving the next position, so the final
        // check still finds position + 5000.
        CommitArchiveSpace(f.record, 0, 0);
    });
    // Gives the second thread time to reach the gate. A slow start cannot fail the check below,
    // since the flag is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(locked.load()); // the gate is still this thread's
    // This has to come before the join, because the second thread waits for the gate until the
    // commit releases it.
    ASSERT_TRUE(SFileCommitFileSpace(file));
    second.join();
    EXPECT_TRUE(locked.load());
    // The waiter is given its position after the commit, so it sees the end already moved by 5000
    // bytes.
    EXPECT_EQ(secondPosition, position + data.size());

    const Tracker after = TrackerOf(f.archive);
    EXPECT_EQ(after.next, position + data.size());
    EXPECT_EQ(after.reserved, 0u);
    EXPECT_FALSE(after.held);
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_EQ(Load(f.archive, "placed"), data);
    ASSERT_TRUE(SFileCloseArchive(f.archive));
    // Reopening reads both files through what was written to disk rather than through the record
    // that made them.
    ArchiveHandle again = 0;
    ASSERT_TRUE(SFileOpenArchive(f.path.c_str(), 0, 0, &again));
    EXPECT_EQ(Load(again, "first"), first);
    EXPECT_EQ(Load(again, "placed"), data);
    EXPECT_TRUE(SFileCloseArchive(again));
}

// Each refusal is set up so that one condition is wrong at a time, and the tracker is compared
// with its state at the start.
TEST(FileSpaceCommitTest, CommitsThatWouldNotBeTheCallersAreRefused)
{
    Fixture f;
    ASSERT_TRUE(f.record != nullptr);
    HSFILERecord* file = nullptr;
    // This file stays open and unwritten until the end, so its 100 reserved bytes are part of the
    // start snapshot.
    ASSERT_TRUE(SFileCreateFile(f.archive, "whole", 100, 0, &file));
    const Tracker start = TrackerOf(f.archive);

    // The gate is not held at all, or held by another thread.
    EXPECT_FALSE(SFileCommitFileSpace(file));
    // The thread takes the gate and ends without releasing it, so the refusal after the join comes
    // from the gate belonging to another thread, not from its being free.
    std::thread other([&] {
        u64 at = 0;
        ASSERT_TRUE(LockArchiveSpace(f.record, &at));
    });
    other.join();
    EXPECT_FALSE(SFileCommitFileSpace(file));
    // Releases the gate the ended thread left held; without this the next LockArchiveSpace here
    // could not get it.
    CommitArchiveSpace(f.record, 0, 0);

    // Files without an archive's space.
    HSFILERecord* compressor = nullptr;
    ASSERT_TRUE(SFileOpenVornaCompressor(f.archive, 100, 0, &compressor));
    HSFILERecord* disk = nullptr;
    const std::string diskPath = f.dir / "disk.bin";
    ASSERT_TRUE(SFileCreateFile(0, diskPath.c_str(), 10, 0x2, &disk));
    u64 position = 0;
    // This thread now holds the gate itself, which leaves the file argument as the reason for the
    // next three refusals.
    ASSERT_TRUE(LockArchiveSpace(f.record, &position));
    EXPECT_FALSE(SFileCommitFileSpace(nullptr));
    EXPECT_FALSE(SFileCommitFileSpace(compressor));
    EXPECT_FALSE(SFileCommitFileSpace(disk));
    const Tracker held = TrackerOf(f.archive);
    EXPECT_EQ(held.next, start.next);
    EXPECT_EQ(held.reserved, start.reserved);
    EXPECT_TRUE(held.held);
    CommitArchiveSpace(f.record, 0, 0);
    EXPECT_TRUE(SFileCloseFile(compressor));
    EXPECT_TRUE(SFileCloseFile(disk));

    // A sector writer that took the gate itself commits at its own end.
    HSFILERecord* sectored = nullptr;
    const std::string data(3 * kSector, 's');
    // With 0x200 the writer stores sector by sector: 12288 bytes are declared, and the first write
    // of 4096 leaves it holding the gate.
    ASSERT_TRUE(SFileCreateFile(f.archive, "sectored", static_cast<u32>(data.size()), 0x200, &sectored));
    ASSERT_TRUE(SFileWriteFile(sectored, data.data(), kSector));
    // Refused although this thread holds the gate, because the sector writer took it and still has
    // 8192 bytes to store.
    EXPECT_FALSE(SFileCommitFileSpace(sectored));
    EXPECT_TRUE(TrackerOf(f.archive).held);
    ASSERT_TRUE(SFileWriteFile(sectored, data.data() + kSector, static_cast<u32>(data.size() - kSector)));
    // The gate is already free before the close: the write that reached the declared size made the
    // commit.
    EXPECT_FALSE(TrackerOf(f.archive).held);
    EXPECT_TRUE(SFileCloseFile(sectored));
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_EQ(Load(f.archive, "sectored"), data);
    ASSERT_TRUE(SFileCloseArchive(f.archive));
}
} // namespace
