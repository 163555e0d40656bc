/*
 * Checks how temporary names are drawn and how folders and files are made from them. Names come
 * from a seeded generator kept for the whole process, so a test seeds it, works out the coming
 * names with Expected and Name, occupies them, and seeds again before the call under test. Folders
 * go into a private parent below TMPDIR, which the fixture points at a fresh folder.
 * MakeTemporaryFile is tested apart from that, as it takes its folder from the caller.
 */
#include "core/file/TemporaryFiles.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Process;
using namespace TestSupport;

namespace
{
// The generator's rule, written out for the expected values.
u32 Expected(u32* state)
{
    // Two steps per value: the high half of the first becomes the high half of the result, the
    // high half of the second its low half. From state 0 the steps give 12345 and 3554416254
    // (0xD3DC in the high half), so the value is 0x0000D3DC and the state moves on to 3554416254.
    const u32 first = *state * 1103515245u + 12345u;
    const u32 second = first * 1103515245u + 12345u;
    *state = second;
    return (first & 0xFFFF0000u) | (second >> 16);
}

// The name is the base, an underscore and eight upper-case digits padded with zeros, such as
// "Temp_0000D3DC".
std::string Name(const char* base, u32 value)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s_%08X", base, value);
    return name;
}

// The listing's own descriptor is counted too. That does no harm, because two counts are compared
// and both include it.
int OpenDescriptorCount()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(folder))
    {
        count += entry->d_name[0] != '.';
    }
    closedir(folder);
    return count;
}

class TemporaryFolders : public ::testing::Test
{
protected:
    void SetUp() override { m_environment.Set("TMPDIR", m_dir.Path()); }

    // One parent per effective user, such as "Halvorne-1000" for user 1000. It does not exist
    // until a call makes it.
    std::string Parent() const { return m_dir / ("Halvorne-" + std::to_string(geteuid())); }

    TempDir m_dir;
    ScopedEnvironment m_environment;
};

TEST(TemporaryNames, TwoStepsOfTheRulePerValue)
{
    SeedTemporaryNames(0x12345678);
    u32 state = 0x12345678;
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(NextTemporaryNameValue(), Expected(&state)) << i;
    }
    // Zero is a seed like others and is not replaced by a default.
    SeedTemporaryNames(0);
    state = 0;
    EXPECT_EQ(NextTemporaryNameValue(), Expected(&state));
}

TEST_F(TemporaryFolders, NamedInsideThePrivateParent)
{
    char path[1024];
    // A null base name stands for "Temp".
    ASSERT_TRUE(CreateTemporaryFolder(nullptr, path, sizeof path));
    const std::filesystem::path made = path;
    EXPECT_EQ(made.parent_path(), Parent());
    EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex("Temp_[0-9A-F]{8}"))) << path;
    EXPECT_TRUE(std::filesystem::is_directory(made));

    // lstat looks at the entry itself, so a link in the parent's place would not pass by the mode
    // of its target.
    struct stat info;
    ASSERT_EQ(lstat(Parent().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    ASSERT_TRUE(CreateTemporaryFolder("Extract", path, sizeof path));
    EXPECT_TRUE(
        std::regex_match(std::filesystem::path(path).filename().string(), std::regex("Extract_[0-9A-F]{8}")));
    EXPECT_TRUE(CreateTemporaryFolder("Quiet", nullptr, 0)) << "the path need not be asked for";
}

TEST_F(TemporaryFolders, ExistingNameIsNeverAdopted)
{
    char path[1024];
    // Makes the parent, without which the mkdir below would fail. It happens before seeding, so
    // the draws that count start at a known state.
    ASSERT_TRUE(GetPrivateTemporaryFolder(path, sizeof path));
    SeedTemporaryNames(77);
    u32 state = 77;
    // The two calls to Expected advance the same state, giving the first and the second name that
    // the generator will draw after seeding with 77.
    const std::string taken = Parent() + "/" + Name("Temp", Expected(&state));
    const std::string next = Parent() + "/" + Name("Temp", Expected(&state));
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    WriteFile(taken + "/planted", "x");

    SeedTemporaryNames(77);
    ASSERT_TRUE(CreateTemporaryFolder(nullptr, path, sizeof path));
    EXPECT_EQ(std::string(path), next) << "a new name is drawn";
    EXPECT_TRUE(std::filesystem::exists(taken + "/planted"));

    // Three names in a row taken: no folder.
    SeedTemporaryNames(1000);
    state = 1000;
    for (int i = 0; i < kTemporaryFolderTries; ++i)
    {
        ASSERT_EQ(mkdir((Parent() + "/" + Name("Temp", Expected(&state))).c_str(), 0700), 0);
    }
    // Back to the start of the sequence, so that the call meets exactly the names just taken. One
    // try more than kTemporaryFolderTries would find a free name and succeed.
    SeedTemporaryNames(1000);
    EXPECT_FALSE(CreateTemporaryFolder(nullptr, path, sizeof path));
}

TEST_F(TemporaryFolders, UnsafeParentIsRefused)
{
    TempDir other;
    // Each case puts something unacceptable at the parent's path; elsewhere is a second folder,
    // used as the target of the link.
    struct Case
    {
        const char* what;
        void (*make)(const std::string& parent, const std::string& elsewhere);
        bool rootOnly;
    } cases[] = {
        {"a link",
         [](const std::string& parent, const std::string& elsewhere)
         { ASSERT_EQ(symlink(elsewhere.c_str(), parent.c_str()), 0); },
         false},
        {"open to others",
         [](const std::string& parent, const std::string&)
         {
             ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
             // A separate chmod, since the mode given to mkdir is cut by the process's mask.
             ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
         },
         false},
        {"a file", [](const std::string& parent, const std::string&) { WriteFile(parent, "x"); }, false},
        {"another user's",
         [](const std::string& parent, const std::string&)
         {
             ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
             ASSERT_EQ(chown(parent.c_str(), 4242, 4242), 0);
         },
         true},
    };
    for (const Case& c : cases)
    {
        // Giving a folder to another user needs root. The case is passed over rather than the test
        // skipped, so the other cases still count.
        if (c.rootOnly && geteuid() != 0)
        {
            continue;
        }
        // Clears what the previous case left. A link is removed as a link, so the folder it leads
        // to stays.
        std::filesystem::remove_all(Parent());
        c.make(Parent(), other.Path());
        char path[1024] = "";
        EXPECT_FALSE(GetPrivateTemporaryFolder(path, sizeof path)) << c.what;
        EXPECT_FALSE(CreateTemporaryFolder(nullptr, path, sizeof path)) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(other.Path())) << c.what << ": nothing made through it";
    }
}

// Folders are made 0755 before the process's mask, as every folder the core makes;
// whatever the mask allows is still never more than that.
TEST_F(TemporaryFolders, MadeWithTheFolderMode)
{
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}})
    {
        // The mask belongs to the whole process, so it is put back before the first assertion,
        // which could otherwise leave the test with the mask still changed.
        const mode_t previous = umask(mask);
        char path[1024];
        const bool made = CreateTemporaryFolder(nullptr, path, sizeof path);
        umask(previous);
        ASSERT_TRUE(made);
        struct stat info;
        ASSERT_EQ(lstat(path, &info), 0);
        // Masks 0 and 022 both leave 0755, while 077 leaves 0700.
        EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask) << std::oct << mask;
    }
}

TEST_F(TemporaryFolders, BadNamesAndShortBuffers)
{
    char path[1024];
    // Both kinds of slash are refused in a base name, as it has to stay a single component below
    // the parent.
    EXPECT_FALSE(CreateTemporaryFolder("../escape", path, sizeof path));
    EXPECT_FALSE(CreateTemporaryFolder("a\\b", path, sizeof path));
    // Longer than the path buffer and than a file name may be.
    EXPECT_FALSE(CreateTemporaryFolder(std::string(1100, 'n').c_str(), path, sizeof path));
    char small[16];
    EXPECT_FALSE(CreateTemporaryFolder(nullptr, small, sizeof small)) << "never a cut path";
    ASSERT_TRUE(GetPrivateTemporaryFolder(path, sizeof path));
    EXPECT_TRUE(std::filesystem::is_empty(path)) << "the folder that did not fit is removed again";
    EXPECT_FALSE(GetPrivateTemporaryFolder(small, sizeof small));
}

TEST(TemporaryFile, CreatedClosedAndPrivate)
{
    TempDir dir;
    // Taken before the files are made; a descriptor left open by either call would raise the later
    // count.
    const int before = OpenDescriptorCount();
    // With and without a trailing slash: the resulting path must have the same parent in both
    // cases.
    for (const std::string& folder : {dir.Path(), dir.Path() + "/"})
    {
        // kTemporaryFilePathLength does not count the terminator, hence the extra byte.
        char path[kTemporaryFilePathLength + 1];
        ASSERT_TRUE(MakeTemporaryFile(folder.c_str(), "dl-", path));
        const std::filesystem::path made = path;
        EXPECT_EQ(made.parent_path(), dir.Path());
        EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex("dl-[A-Za-z0-9]{8}"))) << path;
        struct stat info;
        ASSERT_EQ(stat(path, &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // Private to the owner, since the name may lie in a folder that others can read.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(OpenDescriptorCount(), before) << "the descriptor is closed";

    char path[kTemporaryFilePathLength + 1];
    ASSERT_TRUE(MakeTemporaryFile(dir.Path().c_str(), nullptr, path));
    // A null prefix adds nothing, leaving just the eight random characters.
    EXPECT_EQ(std::filesystem::path(path).filename().string().size(), 8u);
}

TEST(TemporaryFile, Failures)
{
    TempDir dir;
    char path[kTemporaryFilePathLength + 1];
    EXPECT_FALSE(MakeTemporaryFile((dir / "missing").c_str(), "x", path));
    EXPECT_FALSE(MakeTemporaryFile(nullptr, "x", path));
    EXPECT_FALSE(MakeTemporaryFile(dir.Path().c_str(), "x", nullptr));

    // A folder whose path leaves room for exactly one prefix character.
    std::string folder = dir.Path();
    // The longest path less the separator, one prefix character and eight random ones. With prefix
    // "p" the path then has exactly kTemporaryFilePathLength characters, and with "pp" one too
    // many.
    const std::size_t wanted = kTemporaryFilePathLength - 1 - 1 - 8;
    // Nests folders until the path has the wanted length, in parts of at most 200 characters
    // because one file name may not be arbitrarily long.
    while (folder.size() < wanted)
    {
        const std::size_t remaining = wanted - folder.size(); // separator included
        std::size_t part = remaining > 201 ? 200 : remaining - 1;
        // Applies when 202 characters remain: a part of 200 and its slash would leave one, enough
        // for a slash but no name. With 198 three are left, which the next round fills with "/ff".
        if (remaining > 201 && remaining - 201 < 2)
        {
            part = 198; // never leave a remainder too short for "/" and a name
        }
        folder += "/" + std::string(part, 'f');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    ASSERT_EQ(folder.size(), wanted);
    EXPECT_FALSE(MakeTemporaryFile(folder.c_str(), "pp", path)) << "never cut";
    // On failure the caller's buffer holds an empty string, not part of a path, and no file is
    // left in the folder.
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ASSERT_TRUE(MakeTemporaryFile(folder.c_str(), "p", path));
    EXPECT_EQ(std::string(path).size(), kTemporaryFilePathLength);
}
} // namespace
