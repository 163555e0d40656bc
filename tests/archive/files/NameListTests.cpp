// The name list: splitting listfile text, the build against the hash table with its
// special names, unknown and missing names, and the listfile name iterator.
#include "archive/files/NameList.h"
#include "tests/archive/support/ArchiveTesting.h"
#include "tests/archive/support/NameListTesting.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ArchiveTest;
using namespace System_Vorna;

namespace
{
// Exercises the splitting of listfile text, the building of name and block pairs, the walk over
// names, the pool that stores them and the paired hash. Text goes through Split into a NamePool,
// whose names are compared as plain strings. The archive tests build a small archive in memory,
// open it from a temporary directory, give it names and let ListOf acquire, copy and release the
// list under the archive's lock. Stderr is captured around ListOf, because complaints about the
// listfile are printed during that call.
std::vector<std::string> Split(std::string text)
{
    NamePool pool;
    SplitListfileLines(text.data(), &pool, text.size());
    return std::vector<std::string>(pool.names.begin(), pool.names.end());
}

// Owns a copy of the name, so a pair outlives the release of the archive's list.
struct Pair
{
    std::string name;
    Halvorne::i32 block;
    friend bool operator==(const Pair&, const Pair&) = default;
};

std::vector<Pair> ListOf(ArchiveHandle handle, bool* complete)
{
    ArchiveLock lock(handle);
    *complete = AcquireArchiveNames(lock.Get());
    // The entries are copied out before the release, which is expected to leave the list empty.
    std::vector<Pair> pairs;
    for (const NamePair& pair : lock->names.list)
    {
        pairs.push_back({pair.name, pair.blockIndex});
    }
    ReleaseArchiveNames(lock.Get());
    EXPECT_TRUE(lock->names.list.empty());
    return pairs;
}
} // namespace

TEST(NameListTest, ListfileLinesEndAtEveryKindOfBreak)
{
    // A line counts once its break is reached, so "b.txt" without one is dropped. In
    // "a\r\n\r\nb\r\n" the first CR LF ends "a"; the next CR is then taken as text and its LF ends
    // the name "\r".
    const struct
    {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"a.txt\r\nb.txt\r\n", {"a.txt", "b.txt"}},
        {"a.txt\nb.txt", {"a.txt"}},
        {"a\rb\nc\r\n", {"a", "b", "c"}},
        {"a\r\n\r\nb\r\n", {"a", "\r", "b"}},
        {"", {}},
        {"\n", {""}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Split(c.text), c.names) << c.text;
    }
}

TEST(NameListTest, TheListPairsNamesWithBlocksAndKnowsTheSpecialFiles)
{
    TestSupport::TempDir dir;
    const Bytes bytes =
        BuildArchive({{"b.txt", "b"}, {"A.txt", "a"}, {"(attributes)", std::string(8, '\0')}, {"c.txt", "c"}},
                     Options{})
            .bytes;
    const ArchiveHandle h = OpenBytes(dir, "n.vnq", bytes, 0);
    ASSERT_NE(h, 0u);
    GiveNames(h, {"c.txt", "b.txt", "a.txt", "ghost.txt", "C.TXT"});
    testing::internal::CaptureStderr();
    bool complete = false;
    const std::vector<Pair> pairs = ListOf(h, &complete);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(complete);
    // Blocks follow the build order: b.txt 0, A.txt 1, c.txt 3. Lookup ignores case, so "a.txt"
    // finds A.txt and both spellings of c.txt stay with block 3. The special file carries -1
    // instead of its index 2, and ghost.txt is left out without making the list incomplete.
    EXPECT_EQ(pairs, (std::vector<Pair>{{"(attributes)", -1}, {"a.txt", 1}, {"b.txt", 0}, {"c.txt", 3}, {"C.TXT", 3}}));
    EXPECT_NE(errors.find("Listfile references unknown file \"ghost.txt\"!"), std::string::npos);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(NameListTest, AMissingNameMakesTheListIncomplete)
{
    TestSupport::TempDir dir;
    const Bytes bytes = BuildArchive({{"one", "1"}, {"two", "2"}}, Options{}).bytes;
    const ArchiveHandle h = OpenBytes(dir, "n.vnq", bytes, 0);
    ASSERT_NE(h, 0u);
    GiveNames(h, {"one"});
    testing::internal::CaptureStderr();
    // Starts as true so that the false expected below must come from the call.
    bool complete = true;
    EXPECT_EQ(ListOf(h, &complete), (std::vector<Pair>{{"one", 0}}));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(complete);
    EXPECT_NE(errors.find("has an incomplete listfile!"), std::string::npos);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST(NameListTest, TheIteratorProducesSpecialNamesOnceEach)
{
    NamePool pool;
    for (const char* name : {"x", "(listfile)", "y", "(listfile)"})
    {
        ASSERT_NE(pool.Intern(name), nullptr);
    }
    ListfileNameIterator it;
    it.Init(&pool);
    std::vector<std::string> names;
    std::vector<bool> special;
    // Next returns true at the end, and has to run before the first name is read.
    while (!it.Next())
    {
        names.push_back(it.CurrentName());
        special.push_back(it.IsSpecial());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "(listfile)", "y", "(listfile)", "(attributes)", "(signature)"}));
    // Just the first "(listfile)" is marked special; the two special names absent from the pool
    // follow at the end.
    EXPECT_EQ(special, (std::vector<bool>{false, true, false, false, true, true}));
    it.Rewind();
    ASSERT_FALSE(it.Next());
    EXPECT_STREQ(it.CurrentName(), "x");
    it.Destroy();
}

TEST(NameListTest, ThePoolGrowsByBlocksForLongNames)
{
    NamePool pool;
    const std::string longName(kNamePoolBlockBytes + 10, 'n');
    ASSERT_NE(pool.Intern("short"), nullptr);
    const char* copy = pool.Intern(longName.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::strlen(copy), longName.size());
    EXPECT_EQ(pool.blocks.size(), 2u);
    // A short name after the oversized one still finds room, so the count stays at two blocks.
    EXPECT_STREQ(pool.Intern("fits-in-first"), "fits-in-first");
    EXPECT_EQ(pool.blocks.size(), 2u);
    EXPECT_EQ(pool.names.size(), 3u);
}

TEST(NameListTest, HashPairsCarryHashAInTheLowWord)
{
    EXPECT_EQ(HashStringPair("a\\b.txt") & 0xFFFFFFFFu, NameHash("a\\b.txt", 1));
    EXPECT_EQ(HashStringPair("a\\b.txt") >> 32, NameHash("a\\b.txt", 2));
}

TEST(NameListTest, ABreakTakesOneLineFeedAfterItAlong)
{
    // Found by fuzzing the splitter: LF LF is one break, as CR LF is.
    EXPECT_EQ(Split("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
    // The second LF goes with the first; the third is not tested as a break and starts the next
    // name.
    EXPECT_EQ(Split("a\n\n\nb\n"), (std::vector<std::string>{"a", "\nb"}));
    // The explicit length 6 keeps the text behind the null character, which cuts the first name to
    // "x".
    std::string embedded("x\0y\nz\n", 6);
    EXPECT_EQ(Split(embedded), (std::vector<std::string>{"x", "z"}));
}
