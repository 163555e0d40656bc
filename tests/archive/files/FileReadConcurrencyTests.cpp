// Several threads looking names up, opening, reading, loading and enumerating the same
// archives at once; each thread keeps its own file handles.
#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ArchiveTest;

// Runs four threads for twenty rounds each; every round loads a file, opens one and lists a
// folder. The archives, the name list and an atomic failure counter are shared, while blocks, file
// records and enumerators belong to one round of one thread. Mismatches are only counted in the
// threads and are asserted once all have been joined.
TEST(FileReadConcurrencyTest, ThreadsReadTheSameArchivesTogether)
{
    TestSupport::TempDir dir;
    std::vector<FileSpec> files;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
    {
        names.push_back("f\\" + std::to_string(i));
        files.push_back({names.back(), std::string(1000 + i, static_cast<char>('a' + i))});
    }
    files.push_back({"(listfile)", ListfileOf(names)});
    const ArchiveHandle low = OpenBytes(dir, "low.vnq", BuildArchive(files, Options{}).bytes, 0);
    const ArchiveHandle high = OpenBytes(dir, "high.vnq", BuildArchive({{"f\\0", "override"}}, Options{}).bytes, 0);
    ASSERT_NE(low, 0u);
    ASSERT_NE(high, 0u);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
            {
                // Each thread starts one file further on, so in step they work on different files.
                // Thread 3 in round 6 takes (3 + 6) % 8 = 1.
                const int i = (t + round) % 8;
                void* block = nullptr;
                Halvorne::u32 size = 0;
                // Archive 0 searches both archives, so f\0 comes from high with the 8 bytes of
                // "override". The others come from low: file 3 has 1003.
                if (!SFileLoadFile(0, names[i].c_str(), &block, &size, 0, 0) ||
                    size != (i == 0 ? 8u : 1000u + i))
                {
                    ++failures;
                }
                (void)SFileFreeBuffer(block);
                HSFILERecord* file = nullptr;
                // Opened through low itself, so the override does not apply and file 0 has its own
                // 1000 bytes.
                if (SFileOpenFile(low, names[i].c_str(), 0, &file) != OPEN_ARCHIVE_FILE ||
                    SFileGetFileSize(file) != 1000u + i)
                {
                    ++failures;
                }
                (void)SFileCloseFile(file);
                Halvorne::Vorna::Enumerator* e = nullptr;
                int count = 0;
                if (SFileOpenArchiveEnumerator(low, "f", 3, &e))
                {
                    char buffer[64];
                    while (SFileEnumerateNext(e, buffer, sizeof buffer) == 2)
                    {
                        ++count;
                    }
                    (void)SFileCloseEnumerator(e);
                }
                // Also catches an enumerator that failed to open, since the count then stays 0.
                if (count != 8)
                {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        // All threads must end before the counter is read and the archives are closed.
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(SFileCloseArchive(high));
    EXPECT_TRUE(SFileCloseArchive(low));
}
