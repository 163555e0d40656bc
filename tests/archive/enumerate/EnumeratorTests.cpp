// Enumerating a name list (name and block order, directories, deletion markers, short
// buffers, incomplete lists) and a directory archive on disk.
#include "archive/enumerate/Enumerator.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/NameListTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ArchiveTest;
using Halvorne::Vorna::Enumerator;

namespace
{
// One step of an enumeration: the code it returned, and the name when the code carries one. Code
// -1 is the tests' own mark for an enumerator that could not be opened. The defaulted equality
// lets a test compare a whole run, ending code included, in one vector.
struct Result
{
    int code;
    std::string name;
    friend bool operator==(const Result&, const Result&) = default;
};

// Runs an enumeration to its end and returns each step, the ending code 0, 1 or 6 included. The
// size is what the enumerator is told, so it must not exceed the 256 bytes of the local buffer.
std::vector<Result> Enumerate(ArchiveHandle h, const char* prefix, Halvorne::u32 flags, Halvorne::u32 size = 256)
{
    Enumerator* e = nullptr;
    std::vector<Result> results;
    if (!SFileOpenArchiveEnumerator(h, prefix, flags, &e))
    {
        results.push_back({-1, ""});
        return results;
    }
    char buffer[256];
    // The limit turns an enumerator that never ends into a failed comparison, not a hang.
    for (int guard = 0; guard < 100; ++guard)
    {
        // Cleared so that a step that writes nothing cannot show the name of the step before.
        buffer[0] = '\0';
        const int code = SFileEnumerateNext(e, buffer, size);
        results.push_back({code, code == 2 || code == 3 || code == 4 ? buffer : ""});
        if (code == 0 || code == 1 || code == 6)
        {
            break;
        }
    }
    EXPECT_TRUE(SFileCloseEnumerator(e));
    return results;
}

// Names reach the archive through GiveNames, so a test can leave a stored file unnamed. The caller
// closes the handle.
ArchiveHandle Listed(const TestSupport::TempDir& dir, const std::vector<FileSpec>& files,
                     const std::vector<std::string>& names)
{
    const ArchiveHandle h = OpenBytes(dir, "e.vnq", BuildArchive(files, Options{}).bytes, 0);
    EXPECT_NE(h, 0u);
    GiveNames(h, names);
    return h;
}
} // namespace

TEST(EnumeratorTest, DirectoriesAreReportedOnlyBelowAPrefix)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Listed(dir, {{"a\\b\\x.txt", "x"}, {"y.txt", "y"}}, {"a\\b\\x.txt", "y.txt"});
    EXPECT_EQ(Enumerate(h, "", 7), (std::vector<Result>{{2, "a\\b\\x.txt"}, {2, "y.txt"}, {0, ""}}));
    EXPECT_EQ(Enumerate(h, "a", 7), (std::vector<Result>{{3, "b"}, {2, "b\\x.txt"}, {0, ""}}));
    EXPECT_EQ(Enumerate(h, "a", 6), (std::vector<Result>{{3, "b"}, {0, ""}}));
    // Without 0x1 only names directly under the prefix count, and b\x.txt lies one level deeper.
    EXPECT_EQ(Enumerate(h, "a/", 2), (std::vector<Result>{{0, ""}}));
    EXPECT_EQ(Enumerate(h, "a", 3), (std::vector<Result>{{2, "b\\x.txt"}, {0, ""}}));
    // 0x1 alone asks for neither files (0x2) nor directories (0x4), so the open is refused.
    EXPECT_EQ(Enumerate(h, "", 0x1), (std::vector<Result>{{-1, ""}}));
    EXPECT_EQ(SFileGetLastError(), 87u);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(EnumeratorTest, ShortBuffersEndTheEnumeration)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Listed(dir, {{"abcd.txt", "x"}, {"z", "z"}}, {"abcd.txt", "z"});
    EXPECT_EQ(Enumerate(h, "", 3, 4), (std::vector<Result>{{6, ""}}));
    Enumerator* e = nullptr;
    ASSERT_TRUE(SFileOpenArchiveEnumerator(h, "", 3, &e));
    char small[4];
    // Three characters and the terminator fit. The next call returns 0 although "z" would fit,
    // because code 6 ends the run.
    EXPECT_EQ(SFileEnumerateNext(e, small, sizeof(small)), 6);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(SFileEnumerateNext(e, small, sizeof(small)), 0);
    EXPECT_TRUE(SFileCloseEnumerator(e));
    // Without a buffer the codes are the same and nothing is written.
    ASSERT_TRUE(SFileOpenArchiveEnumerator(h, "", 3, &e));
    EXPECT_EQ(SFileEnumerateNext(e, nullptr, 0), 2);
    EXPECT_EQ(SFileEnumerateNext(e, nullptr, 0), 2);
    EXPECT_EQ(SFileEnumerateNext(e, nullptr, 0), 0);
    EXPECT_TRUE(SFileCloseEnumerator(e));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(EnumeratorTest, DeletionMarkersAndIncompleteListsAndBlockOrder)
{
    TestSupport::TempDir dir;
    FileSpec marker{"m.txt", ""};
    // An entry with 0x02000000 is reported as code 4, and only when the enumeration asks for it
    // with 0x8.
    marker.flags = 0x80000000u | 0x02000000u;
    // No name is given for "unlisted", which is why the runs below end with 1 and not 0.
    const ArchiveHandle h = Listed(dir, {{"z.txt", "z"}, marker, {"a.txt", "a"}, {"unlisted", "u"}},
                                   {"a.txt", "m.txt", "z.txt"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Enumerate(h, "", 3), (std::vector<Result>{{2, "a.txt"}, {2, "z.txt"}, {1, ""}}));
    EXPECT_EQ(Enumerate(h, "", 0x8 | 0x2 | 0x1), (std::vector<Result>{{2, "a.txt"}, {4, "m.txt"}, {2, "z.txt"}, {1, ""}}));
    // 0x10 follows the stored order, where z.txt comes before a.txt.
    EXPECT_EQ(Enumerate(h, "", 0x10 | 3), (std::vector<Result>{{2, "z.txt"}, {2, "a.txt"}, {1, ""}}));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(EnumeratorTest, SetDirectoryRestartsBelowAnotherPrefix)
{
    TestSupport::TempDir dir;
    const ArchiveHandle h = Listed(dir, {{"p\\q\\r.txt", "r"}, {"s\\t.txt", "t"}}, {"p\\q\\r.txt", "s\\t.txt"});
    Enumerator* e = nullptr;
    ASSERT_TRUE(SFileOpenArchiveEnumerator(h, "p", 7, &e));
    char buffer[64];
    EXPECT_EQ(SFileEnumerateNext(e, buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "q");
    // The new prefix drops what was still to come below "p", here q\r.txt, and keeps the flags
    // from the open.
    ASSERT_TRUE(SFileEnumeratorSetDirectory(e, "s\\"));
    EXPECT_EQ(SFileEnumerateNext(e, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, "t.txt");
    EXPECT_EQ(SFileEnumerateNext(e, buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(SFileCloseEnumerator(e));
    EXPECT_FALSE(SFileEnumeratorSetDirectory(nullptr, "x"));
    EXPECT_TRUE(SFileCloseEnumerator(nullptr));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(EnumeratorTest, ADirectoryArchiveIsListedFromTheDisk)
{
    TestSupport::TempDir dir;
    ::mkdir((dir / "root").c_str(), 0755);
    ::mkdir((dir / "root/sub").c_str(), 0755);
    TestSupport::WriteFile(dir / "root/top.txt", "t");
    TestSupport::WriteFile(dir / "root/sub/deep.txt", "d");
    ArchiveHandle h = 0;
    ASSERT_TRUE(SFileOpenDirectoryArchive((dir / "root").c_str(), 0, 0, &h));
    // Unlike a name list, the disk reports directories without a prefix too. Here 0x1 means
    // descending into them, so the next run stops at "sub".
    EXPECT_EQ(Enumerate(h, "", 7), (std::vector<Result>{{2, "top.txt"}, {3, "sub"}, {2, "sub\\deep.txt"}, {0, ""}}));
    EXPECT_EQ(Enumerate(h, "", 6), (std::vector<Result>{{2, "top.txt"}, {3, "sub"}, {0, ""}}));
    EXPECT_EQ(Enumerate(h, "sub", 2), (std::vector<Result>{{2, "deep.txt"}, {0, ""}}));
    // "top.txt" needs 8 bytes with its terminator.
    EXPECT_EQ(Enumerate(h, "", 2, 5), (std::vector<Result>{{6, ""}}));
    EXPECT_EQ(Enumerate(h, "missing", 2), (std::vector<Result>{{-1, ""}}));
    EXPECT_TRUE(SFileCloseArchive(h));
}
