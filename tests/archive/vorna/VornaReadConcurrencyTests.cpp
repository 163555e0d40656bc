// Many threads reading compressed files of one archive at once: each through its own
// stream, and all through one stream opened with the lock layer (whose first reads
// race to load the sector table).
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/stream/PhysicalAddressSpan.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/SectorPacking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace ArchiveTest;

namespace
{
// Two tests build an archive of zlib-packed sector files, start threads that read it, and compare
// the results with the plain text the files were built from. Worker lambdas count mismatches in an
// atomic, which the main thread checks after joining. The first test mixes handles owned by a
// thread with one shared stream; the second reopens its shared handle every round, so that the
// stream starts unread each time. Shared handles stay open until the joins are done, and the
// archive is closed last.
constexpr std::uint32_t kSector = 4096;

// The seed shifts the text and is XORed into the bytes at multiples of 97, so files built from
// different seeds differ at equal offsets and data from the wrong file shows up. Seed 0 leaves the
// repeating text unchanged.
std::string Content(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
    {
        s[i] = static_cast<char>("concurrent sector reads "[(i + seed) % 24] ^ (i % 97 == 0 ? seed : 0));
    }
    return s;
}

TEST(VornaReadConcurrency, ThreadsReadOwnAndSharedStreams)
{
    TestSupport::TempDir dir;
    std::vector<FileSpec> files;
    std::vector<std::string> plains;
    for (unsigned i = 0; i < 4; ++i)
    {
        plains.push_back(Content(20 * kSector + 123 * i, i));
        // Odd-numbered files get sector checksums, in the stored bytes and in the flags alike; the
        // two choices must agree.
        FileSpec spec{"f" + std::to_string(i), SectorFile(plains[i], kSector, PackZlibSector<6>, i % 2 == 1, 0, AdlerFromZero), 0, 0,
                      0x80000200u | (i % 2 == 1 ? 0x04000000u : 0u)};
        spec.fileSize = plains[i].size();
        files.push_back(spec);
    }
    const ArchiveHandle archive = OpenBytes(dir, "c.vnq", BuildArchive(files, Options{}).bytes, 0);
    ASSERT_NE(archive, 0u);
    HSFILERecord* shared = nullptr;
    ASSERT_EQ(SFileOpenFile(archive, "f0", FILE_OPEN_LOCKED, &shared), OPEN_ARCHIVE_FILE);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
    {
        // The loop changes t, so it is copied; everything else is captured by reference and must
        // outlive the joins.
        threads.emplace_back([&, t] {
            const unsigned which = t % 4;
            for (int round = 0; round < 5; ++round)
            {
                HSFILERecord* own = nullptr;
                if (SFileOpenFile(archive, ("f" + std::to_string(which)).c_str(), 0, &own) != OPEN_ARCHIVE_FILE)
                {
                    ++failures;
                    continue;
                }
                std::string out(plains[which].size(), '\0');
                Halvorne::u32 read = 0;
                if (!SFileReadFile(own, out.data(), static_cast<Halvorne::u32>(out.size()), &read) ||
                    out != plains[which])
                {
                    ++failures;
                }
                SFileCloseFile(own);
                // Unaligned pieces of the shared stream.
                const std::uint64_t at = (t * 7919 + round * 104729) % (plains[0].size() - 5000);
                // The start offset stays below 76920, so 5000 bytes fit within the 81920 of f0,
                // and a piece longer than a sector must cross a boundary. Thread 1 in round 1
                // starts at 112648 % 76920 = 35728 and reads from sectors 8 and 9.
                std::string piece(5000, '\0');
                if (!System_Vorna::StreamReadAt(shared->stream, piece.data(), at, 5000, nullptr) ||
                    piece != plains[0].substr(at, 5000))
                {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    SFileCloseFile(shared);
    (void)SFileCloseArchive(archive);
}

TEST(VornaReadConcurrency, SpansAndFirstReadsRaceToLoadTheSectorTable)
{
    TestSupport::TempDir dir;
    const std::string plain = Content(30 * kSector, 9);
    FileSpec spec{"f", SectorFile(plain, kSector, PackZlibSector<6>, true, 0, AdlerFromZero), 0, 0, 0x84000200u};
    spec.fileSize = plain.size();
    const ArchiveHandle archive = OpenBytes(dir, "s.vnq", BuildArchive({spec}, Options{}).bytes, 0);
    ASSERT_NE(archive, 0u);
    for (int round = 0; round < 10; ++round)
    {
        HSFILERecord* shared = nullptr;
        ASSERT_EQ(SFileOpenFile(archive, "f", FILE_OPEN_LOCKED, &shared), OPEN_ARCHIVE_FILE);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < 6; ++t)
        {
            threads.emplace_back([&, t] {
                if (t % 2 == 0)
                {
                    // Streaming storage asks for spans without the stream's lock.
                    Halvorne::u64 offset = (t + 1) * kSector + 3;
                    Halvorne::u32 amount = 100;
                    // The condition groups before ?:, so a failed call or an empty span adds 1.
                    // The call overwrites amount, which is tested afterwards.
                    failures += SFileGetPhysicalAddressSpan(shared, &offset, &amount, false) && amount > 0 ? 0 : 1;
                    return;
                }
                std::string piece(3000, '\0');
                // Offsets are 5000, 15000 and 25000; only the middle read crosses a sector
                // boundary, at 16384.
                const std::uint64_t at = t * 5000;
                failures += System_Vorna::StreamReadAt(shared->stream, piece.data(), at, 3000, nullptr) &&
                                    piece == plain.substr(at, 3000)
                                ? 0
                                : 1;
            });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0);
        SFileCloseFile(shared);
    }
    (void)SFileCloseArchive(archive);
}
} // namespace
