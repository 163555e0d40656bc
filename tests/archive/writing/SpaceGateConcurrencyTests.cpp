// The archive's space gate between writers: a sector writer holds it from its first
// stored sector to its commit; a whole-file writer on another thread waits for it; a
// second writer on the holding thread is refused instead of overwriting the first; and
// the gate may be released by a thread other than the one that took it.
#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/open/ArchiveOpen.h"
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

std::string Load(ArchiveHandle archive, const char* name)
{
    return ArchiveTest::LoadedText(archive, name);
}

// Looks at the gate without taking it, so it can report a gate that another thread holds. A handle
// that does not lock reads as not held.
bool GateHeld(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    return lock && lock->spaceGate.Held();
}

struct Fixture
{
    Fixture() : path(dir / "gate.vnq")
    {
        ArchiveCreateParams params;
        params.sectorSize = 4096;
        EXPECT_TRUE(SFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
    }
    // Declared before path, whose initializer uses it, and destroyed after it.
    TestSupport::TempDir dir;
    std::string path;
    ArchiveHandle archive = 0;
};

// The main thread stops after one sector to hold the gate open while a second thread tries to
// store a whole file.
TEST(SpaceGateConcurrencyTest, AWholeFileWriterWaitsForTheSectorWriter)
{
    Fixture f;
    // 12388 bytes make three full sectors and a last one of 100, so the final commit also covers a
    // partial sector.
    const std::string sectored(3 * 4096 + 100, 's');
    const std::string whole(5000, 'w');
    HSFILERecord* first = nullptr;
    ASSERT_TRUE(SFileCreateFile(f.archive, "sectored", static_cast<u32>(sectored.size()), 0x200, &first));
    ASSERT_TRUE(SFileWriteFile(first, sectored.data(), 4096)); // one sector stored: the gate is held
    EXPECT_TRUE(GateHeld(f.archive));
    std::atomic<bool> done{false};
    // Create, write and close all run in this thread, and done is set after them, so a wait in one
    // of them keeps it false.
    std::thread other([&] {
        HSFILERecord* second = nullptr;
        bool ok = SFileCreateFile(f.archive, "whole", static_cast<u32>(whole.size()), 0, &second);
        ok = ok && SFileWriteFile(second, whole.data(), static_cast<u32>(whole.size()));
        // The close stands first in the expression so that it runs even when the create or write
        // has failed.
        ok = SFileCloseFile(second) && ok;
        EXPECT_TRUE(ok);
        done.store(true);
    });
    // Time for the other thread to reach the gate. If it starts late, done is false anyway, so the
    // check cannot fail by timing alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()); // waiting for the gate
    // The remaining 8292 bytes reach the declared size, which commits the file and frees the gate.
    // Joining before the close shows that the write alone was enough.
    ASSERT_TRUE(SFileWriteFile(first, sectored.data() + 4096, static_cast<u32>(sectored.size() - 4096)));
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(SFileCloseFile(first));
    EXPECT_EQ(Load(f.archive, "sectored"), sectored);
    EXPECT_EQ(Load(f.archive, "whole"), whole);
    ASSERT_TRUE(SFileCloseArchive(f.archive));
    ArchiveHandle again = 0;
    // Loading both again from a fresh open checks the positions that were saved: overlapping files
    // would damage one of the texts.
    ASSERT_TRUE(SFileOpenArchive(f.path.c_str(), 0, 0, &again));
    EXPECT_EQ(Load(again, "sectored"), sectored);
    EXPECT_EQ(Load(again, "whole"), whole);
    EXPECT_TRUE(SFileCloseArchive(again));
}

// Waiting would hang here, since the thread that would wait is the one that must finish the first
// file. The write has to fail instead.
TEST(SpaceGateConcurrencyTest, ASecondWriterOnTheHoldingThreadIsRefused)
{
    Fixture f;
    const std::string sectored(2 * 4096 + 10, 'x');
    HSFILERecord* first = nullptr;
    ASSERT_TRUE(SFileCreateFile(f.archive, "first", static_cast<u32>(sectored.size()), 0x200, &first));
    ASSERT_TRUE(SFileWriteFile(first, sectored.data(), 4096));
    // Flag 0 stores the file whole and 0x200 by sectors, so both ways of asking for space are
    // refused.
    for (u32 flags : {0u, 0x200u})
    {
        HSFILERecord* nested = nullptr;
        // The flag is printed in decimal, so the names are nested0 and nested512.
        const std::string name = "nested" + std::to_string(flags);
        ASSERT_TRUE(SFileCreateFile(f.archive, name.c_str(), 8192, flags, &nested));
        const std::string data(8192, 'n');
        EXPECT_FALSE(SFileWriteFile(nested, data.data(), 8192)) << flags; // would land where the first one goes
        (void)SFileCloseFile(nested);
    }
    // The first writer goes on where it stopped, with 4106 of its 8202 bytes left, to show that
    // the refusals did not disturb it or its gate.
    ASSERT_TRUE(SFileWriteFile(first, sectored.data() + 4096, static_cast<u32>(sectored.size() - 4096)));
    EXPECT_TRUE(SFileCloseFile(first));
    EXPECT_EQ(Load(f.archive, "first"), sectored);
    // A file whose write was refused cannot be loaded from the archive afterwards.
    EXPECT_EQ(Load(f.archive, "nested0"), "<missing>");
    ASSERT_TRUE(SFileCloseArchive(f.archive));
}

// Three threads take part: one takes the gate and ends, the main thread closes the file, and a
// third needs the gate afterwards.
TEST(SpaceGateConcurrencyTest, TheGateIsReleasedByTheThreadThatClosesTheWriter)
{
    Fixture f;
    HSFILERecord* file = nullptr;
    const std::string data(3 * 4096, 'g');
    std::thread writer([&] {
        // Ten sectors are declared but three are written, so the file is unfinished and the gate
        // is still held when the thread ends.
        ASSERT_TRUE(SFileCreateFile(f.archive, "short", 10 * 4096, 0x200, &file));
        ASSERT_TRUE(SFileWriteFile(file, data.data(), static_cast<u32>(data.size())));
    });
    // The join also makes the file pointer set by the thread visible here.
    writer.join();
    EXPECT_TRUE(GateHeld(f.archive));
    EXPECT_TRUE(SFileCloseFile(file)); // a short file, finished and committed here
    EXPECT_FALSE(GateHeld(f.archive));
    // A new thread has to get the gate for its own file; had the close left it held, this one
    // would not finish.
    std::thread later([&] {
        HSFILERecord* next = nullptr;
        ASSERT_TRUE(SFileCreateFile(f.archive, "later", 100, 0, &next));
        EXPECT_TRUE(SFileWriteFile(next, data.data(), 100));
        EXPECT_TRUE(SFileCloseFile(next));
    });
    later.join();
    // The file loads with the 12288 bytes written, not the 40960 declared.
    EXPECT_EQ(Load(f.archive, "short"), data);
    EXPECT_EQ(Load(f.archive, "later"), data.substr(0, 100));
    ASSERT_TRUE(SFileCloseArchive(f.archive));
}
} // namespace
