// The handle table: slots, stale and invalid handles, listing, views, directory
// archives, and closing.
#include "archive/handles/ArchiveQueries.h"
#include "archive/index/TableLoad.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

using namespace ArchiveTest;

namespace
{
// The tests fix how a handle resolves to an archive and how long that archive lives after a close.
// The fixture writes a one-file archive into a temporary directory for each test, and Open adds
// one more handle to it. A pointer taken with GetArchivePtr(h, true) holds a reference that must
// go back through ReleaseArchivePtr, and open views hold on to their archive in the same way. The
// handle table is reached through free functions and outlives the fixture, so tests close what
// they open: others count on all 256 slots being free.
class ArchiveTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestSupport::WriteFile(m_dir / "a.vnq", AsString(BuildArchive({{"x\\file", "data"}}, Options{}).bytes));
    }

    // A failed open is recorded without stopping the test, so a caller that depends on the handle
    // has to check it.
    ArchiveHandle Open(Halvorne::u32 priority = 0)
    {
        ArchiveHandle h = 0;
        EXPECT_TRUE(SFileOpenArchive((m_dir / "a.vnq").c_str(), priority, 0, &h));
        return h;
    }

    TestSupport::TempDir m_dir;
};

TEST_F(ArchiveTableTest, HandleLayoutCarriesSlotSerialAndPriority)
{
    // The slot fills bits 0 to 7, the serial starts at bit 8 and the priority at bit 48. A serial
    // with its top bit set is sign-extended through bits 40 to 47: slot 7, serial 0x80000001 and
    // priority 3 give 0x0003'FF80'0000'0107, while serial 2 leaves those bits zero.
    EXPECT_EQ(System_Vorna::MakeArchiveHandle(5, 0x80000000u, 0), 0x0000'FF80'0000'0005ull);
    EXPECT_EQ(System_Vorna::MakeArchiveHandle(7, 0x80000001u, 3), 0x0003'FF80'0000'0107ull);
    EXPECT_EQ(System_Vorna::MakeArchiveHandle(1, 0x00000002u, 1), 0x0001'0000'0000'0201ull);
}

TEST_F(ArchiveTableTest, FullTableRefusesTheNextOpen)
{
    std::vector<ArchiveHandle> handles;
    for (int i = 0; i < 256; ++i)
    {
        handles.push_back(Open());
        ASSERT_NE(handles.back(), 0u);
    }
    // Starts non-zero so that the check for 0 below proves that a refused open clears the caller's
    // handle.
    ArchiveHandle extra = 5;
    // The chain depth taken beforehand limits the text check to errors pushed by the refused open.
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_FALSE(SFileOpenArchive((m_dir / "a.vnq").c_str(), 0, 0, &extra));
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(Halvorne::Debug::GetLastError(), 2201);
    EXPECT_TRUE(PushedText(marker, "SFileOpenArchive - Out of Archive Handles - " + (m_dir / "a.vnq")));
    ArchiveHandle listed[300];
    // With room for 300 the array is not filled, so 256 is the true count here and not the value
    // returned for a filled array.
    EXPECT_EQ(ListArchiveHandles(listed, 300), 256u);
    for (ArchiveHandle h : handles)
    {
        EXPECT_TRUE(SFileCloseArchive(h));
    }
    EXPECT_EQ(ListArchiveHandles(listed, 300), 0u);
}

TEST_F(ArchiveTableTest, StaleAndReusedHandlesFail)
{
    const ArchiveHandle h = Open();
    EXPECT_TRUE(SFileCloseArchive(h));
    int marker = Halvorne::Debug::ChainDepth();
    EXPECT_EQ(System_Vorna::GetArchivePtr(h, true), nullptr);
    EXPECT_EQ(SFileGetLastError(), 6u);
    EXPECT_TRUE(PushedText(marker, "GetArchivePtr - SFILE_ERROR_INVALID_HANDLE"));

    // Handle 0 differs from a stale handle: the lookup fails without pushing an error, though
    // closing it still returns false.
    marker = Halvorne::Debug::ChainDepth();
    EXPECT_EQ(System_Vorna::GetArchivePtr(0, true), nullptr);
    EXPECT_TRUE(Halvorne::Debug::ErrorsSince(marker).empty());
    EXPECT_FALSE(SFileCloseArchive(0));

    // Claim every slot once more: the old handle's slot is reused with a new serial.
    std::vector<ArchiveHandle> handles;
    for (int i = 0; i < 256; ++i)
    {
        handles.push_back(Open());
    }
    // The old value now names an occupied slot, so the serial alone tells it from the handle that
    // lives there.
    EXPECT_EQ(System_Vorna::GetArchivePtr(h, false), nullptr);
    for (ArchiveHandle other : handles)
    {
        EXPECT_NE(other, h);
        EXPECT_TRUE(SFileCloseArchive(other));
    }
}

TEST_F(ArchiveTableTest, SecondCloseIsStaleWhileAReferenceLives)
{
    const ArchiveHandle h = Open();
    // This reference keeps the record alive past the close, which lets the second close still find
    // it.
    System_Vorna::Archive* held = System_Vorna::GetArchivePtr(h, true);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(SFileCloseArchive(h));
    const int marker = Halvorne::Debug::ChainDepth();
    EXPECT_TRUE(SFileCloseArchive(h)); // the release of its own lookup succeeds
    EXPECT_EQ(Halvorne::Debug::GetLastError(), 6);
    EXPECT_TRUE(PushedText(marker, "SFileCloseArchive - Stale Archive Handle - " + (m_dir / "a.vnq")));
    // Giving back the last reference deletes the archive, and from then on the handle no longer
    // resolves.
    EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(held));
    EXPECT_EQ(System_Vorna::GetArchivePtr(h, false), nullptr);
}

TEST_F(ArchiveTableTest, NextArchiveVisitsByPriorityAndListingCountsWhatItCopiedUnlessItFilled)
{
    // Opened in the order 1, 9, 4, so neither the order of opening nor its reverse gives the
    // expected walk of 9, 4, 1.
    const ArchiveHandle low = Open(1);
    const ArchiveHandle high = Open(9);
    const ArchiveHandle middle = Open(4);
    // Passing 0 starts the walk at the highest priority, and a result of 0 marks its end.
    EXPECT_EQ(SFileGetNextArchive(0), high);
    EXPECT_EQ(SFileGetNextArchive(high), middle);
    EXPECT_EQ(SFileGetNextArchive(middle), low);
    EXPECT_EQ(SFileGetNextArchive(low), 0u);
    // One element more than the open handles, so the array is not filled and the result is the
    // exact count, 3.
    ArchiveHandle four[4] = {};
    EXPECT_EQ(ListArchiveHandles(four, 4), 3u);
    EXPECT_EQ(four[0], high);
    EXPECT_EQ(four[1], middle);
    EXPECT_EQ(four[2], low);
    // An array it fills says so: 256, whether more are open or not.
    ArchiveHandle three[3] = {};
    EXPECT_EQ(ListArchiveHandles(three, 3), 256u);
    EXPECT_EQ(three[0], high);
    ArchiveHandle two[2] = {};
    EXPECT_EQ(ListArchiveHandles(two, 2), 256u);
    // This checks the order of the two handles copied, not which two they are. The priority sits
    // in the top bits, so a handle of higher priority is also the larger number.
    EXPECT_GT(two[0], two[1]);
    // A capacity of 0 counts as filled, so the result is 256 though nothing is copied. A caller
    // must not take 256 as the number of valid elements.
    EXPECT_EQ(ListArchiveHandles(nullptr, 0), 256u);
    EXPECT_EQ(ListArchiveHandles(two, 0), 256u);
    for (ArchiveHandle h : {low, high, middle})
    {
        EXPECT_TRUE(SFileCloseArchive(h));
    }
}

TEST_F(ArchiveTableTest, ViewsHangOffTheRealArchive)
{
    const ArchiveHandle h = Open();
    ArchiveHandle view = 0;
    ASSERT_TRUE(SFileOpenArchiveView(h, "x", 0, &view));
    ArchiveHandle inner = 0;
    // A view of a view attaches to the real archive, not to the outer view. The roots are joined,
    // slashes become backslashes and one separator ends the result: "x" and "sub/dir" give
    // "x\sub\dir\".
    ASSERT_TRUE(SFileOpenArchiveView(view, "sub/dir", 0, &inner));
    bool isView = false;
    ASSERT_TRUE(SFileIsArchiveView(inner, &isView));
    EXPECT_TRUE(isView);
    {
        // The scope ends both locks before the closes below, so that neither can keep the archive
        // in use when its removal is checked.
        System_Vorna::ArchiveLock lock(inner);
        EXPECT_EQ(lock->parentHandle, h);
        EXPECT_EQ(lock->root, "x\\sub\\dir\\");
        // Loading through the innermost view must load the tables of the archive itself, which the
        // parent's flag shows.
        EXPECT_TRUE(System_Vorna::InitializeTables(lock.Get()));
        System_Vorna::ArchiveLock parent(h);
        EXPECT_TRUE(parent->tablesLoaded.load());
    }
    char name[600];
    ASSERT_TRUE(SFileGetArchiveDisplayName(view, name, sizeof(name)));
    // A view's display name is the archive's path, a '#' and the view's root.
    EXPECT_EQ(std::string(name), m_dir / "a.vnq" + "#x\\");
    // Both the path and the root match without regard to case. Without a root the search finds the
    // archive itself, with one the view that has it.
    EXPECT_EQ(System_Vorna::FindOpenArchive((m_dir / "A.VNQ").c_str()), h);
    EXPECT_EQ(System_Vorna::FindOpenArchive((m_dir / "a.vnq").c_str(), "X\\"), view);
    // Closing the archive first keeps the record alive for its views.
    EXPECT_TRUE(SFileCloseArchive(h));
    // Passing false takes no reference: this pointer is never released, yet the record goes once
    // both views are closed.
    EXPECT_NE(System_Vorna::GetArchivePtr(h, false), nullptr);
    EXPECT_TRUE(SFileCloseArchive(view));
    EXPECT_TRUE(SFileCloseArchive(inner));
    EXPECT_EQ(System_Vorna::GetArchivePtr(h, false), nullptr);
}

TEST_F(ArchiveTableTest, DirectoryArchivesAndTheirViews)
{
    TestSupport::WriteFile(m_dir / "inner.vnq", AsString(BuildArchive({{"f", "1"}}, Options{}).bytes));
    ArchiveHandle folder = 0;
    ASSERT_TRUE(SFileOpenArchive(m_dir.Path().c_str(), 0, 0, &folder));
    // Starts true, so the false checked below must have been written by the call.
    bool hasStream = true;
    EXPECT_TRUE(SFileHasArchiveStream(folder, &hasStream));
    EXPECT_FALSE(hasStream);
    {
        System_Vorna::ArchiveLock lock(folder);
        // Fatal if empty, because back() on an empty string is undefined.
        ASSERT_FALSE(lock->root.empty());
        // The folder as the file API makes it absolute, ending in one separator.
        EXPECT_EQ(lock->root.back(), '/');
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(lock->root.rfind(m_dir.Path(), 0), 0u);
    }
    // A view of a folder archive is the archive below it.
    ArchiveHandle view = 0;
    ASSERT_TRUE(SFileOpenArchiveView(folder, "inner.vnq", 0, &view));
    ASSERT_TRUE(SFileHasArchiveStream(view, &hasStream));
    EXPECT_TRUE(hasStream);
    EXPECT_TRUE(SFileCloseArchive(view));
    EXPECT_TRUE(SFileCloseArchive(folder));

    // folder still holds the closed handle's non-zero value, so the 0 below shows that the
    // over-long path cleared it.
    const std::string longPath(1100, 'd');
    EXPECT_FALSE(SFileOpenDirectoryArchive(("/" + longPath).c_str(), 0, 0, &folder));
    EXPECT_EQ(folder, 0u);
}

TEST_F(ArchiveTableTest, AFolderArchiveIsNamedByThePathItWasOpenedUnder)
{
    ASSERT_EQ(mkdir((m_dir / "sub").c_str(), 0755), 0);
    TestSupport::WriteFile(m_dir / "sub/inner.vnq", AsString(BuildArchive({{"f", "1"}}, Options{}).bytes));
    // A failed query yields "<invalid>", so it shows up in the comparison instead of passing for a
    // name.
    auto nameOf = [](ArchiveHandle handle) {
        char name[1024] = "<none>";
        return SFileGetArchiveName(handle, name, sizeof(name)) ? std::string(name) : std::string("<invalid>");
    };
    auto displayNameOf = [](ArchiveHandle handle) {
        char name[1024] = "<none>";
        return SFileGetArchiveDisplayName(handle, name, sizeof(name)) ? std::string(name) : std::string("<invalid>");
    };
    const std::string folderPath = m_dir / "sub";
    ArchiveHandle direct = 0;
    ASSERT_TRUE(SFileOpenDirectoryArchive(folderPath.c_str(), 0, 0, &direct));
    EXPECT_EQ(nameOf(direct), folderPath);
    EXPECT_EQ(displayNameOf(direct), folderPath);
    // Through the path kind, and relative to the base path: the name is the path given.
    ArchiveHandle byKind = 0;
    ASSERT_TRUE(SFileOpenArchive(folderPath.c_str(), 0, 0, &byKind));
    EXPECT_EQ(nameOf(byKind), folderPath);
    // The base path is not tied to a handle, so it is cleared right after the one open that needs
    // it. The name is read after that and is still "sub", not the joined path.
    ASSERT_TRUE(SFileSetBasePath(m_dir.Path().c_str()));
    ArchiveHandle relative = 0;
    ASSERT_TRUE(SFileOpenArchive("sub", 0, 0, &relative));
    EXPECT_TRUE(SFileSetBasePath(""));
    EXPECT_EQ(nameOf(relative), "sub");
    // A view of a folder archive opens the path below it, under that path.
    ArchiveHandle below = 0;
    ASSERT_TRUE(SFileOpenArchiveView(direct, "inner.vnq", 0, &below));
    const std::string belowName = nameOf(below);
    // The start and the last 9 characters, the length of "inner.vnq", are checked; the separator
    // between them is left open.
    EXPECT_EQ(belowName.rfind(folderPath, 0), 0u) << belowName;
    EXPECT_EQ(belowName.substr(belowName.size() - 9), "inner.vnq");
    for (ArchiveHandle h : {direct, byKind, relative, below})
    {
        EXPECT_TRUE(SFileCloseArchive(h));
    }
    // Too long a name to find the archive by is refused, as for an archive file.
    ArchiveHandle tooLong = 7;
    // The slash and 1022 letters make 1023 characters, which is already too long.
    EXPECT_FALSE(SFileOpenDirectoryArchive(("/" + std::string(1022, 'd')).c_str(), 0, 0, &tooLong));
    EXPECT_EQ(tooLong, 0u);
    EXPECT_EQ(SFileGetLastError(), 161u);
}

TEST_F(ArchiveTableTest, DeletionIsLoggedWhenTheLastReferenceGoes)
{
    ASSERT_TRUE(SFileSetArchiveLogFile((m_dir / "archive.log").c_str()));
    const ArchiveHandle h = Open();
    System_Vorna::Archive* held = System_Vorna::GetArchivePtr(h, true);
    EXPECT_TRUE(SFileCloseArchive(h));
    // The close writes nothing yet, because the held reference keeps the archive from being
    // deleted.
    EXPECT_EQ(TestSupport::ReadFile(m_dir / "archive.log"), "");
    EXPECT_TRUE(System_Vorna::ReleaseArchivePtr(held));
    // The log setting outlives the fixture while its path lies in the fixture's temporary
    // directory, so it is cleared before the test ends.
    EXPECT_TRUE(SFileSetArchiveLogFile(nullptr));
    const std::string log = TestSupport::ReadFile(m_dir / "archive.log");
    EXPECT_EQ(log.rfind("Deleting archive '" + (m_dir / "a.vnq") + "'\n", 0), 0u);
    EXPECT_NE(log.find("--------------------------\n"), std::string::npos);
}

TEST_F(ArchiveTableTest, QueriesOfAnInvalidHandle)
{
    // The answers for a bad handle differ by query: the sector size falls back to 4096, header
    // size and version are 0, and the priority call returns false.
    EXPECT_EQ(SFileGetArchiveSectorSize(0x1234), 4096u);
    EXPECT_EQ(SFileGetArchiveHeaderSize(0x1234), 0u);
    EXPECT_EQ(SFileGetArchiveFormatVersion(0x1234), 0u);
    Halvorne::u32 value = 0;
    EXPECT_FALSE(SFileGetArchivePriority(0x1234, &value));
    bool has = true;
    // Unlike the priority query, this call succeeds for an invalid handle and reports that there
    // is no stream.
    EXPECT_TRUE(SFileHasArchiveStream(0x1234, &has));
    EXPECT_FALSE(has);
    const ArchiveHandle h = Open();
    EXPECT_EQ(SFileGetArchiveHeaderSize(h), 44u);
    EXPECT_EQ(SFileGetArchiveBlockCount(h), 1u);
    EXPECT_TRUE(SFileArchiveHasTables(h));
    ASSERT_TRUE(SFileGetChecksumFlags(h, &value));
    EXPECT_EQ(value, 5u);
    SFileSetArchiveUserValue(h, 77);
    EXPECT_EQ(SFileGetArchiveUserValue(h), 77u);
    char buffer[8];
    // Eight bytes hold seven characters and the terminator, so the copy is cut after "cde" and
    // still ends properly.
    CopyPathBackslashes("a/b/cdefgh", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "a\\b\\cde");
    EXPECT_TRUE(SFileCloseArchive(h));
}
} // namespace
