/*
 * Checks the mapping between an application bundle folder and the executable inside it, in both
 * directions. The layout tests compare path strings and then ask about the running test program,
 * while the fixture tests build small bundles in a temporary folder and search them for the
 * program to start. Where a path does not fit the layout, the expected answer is the folder
 * holding the executable; where a search has no single answer, it is failure.
 */
#include "platform/Bundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace Halvorne::Platform;

namespace
{
TEST(BundleLayout, BundleOfAnExecutablePath)
{
    // In the first row, dropping "Contents/MacOS/Setup" leaves "/x/Setup.app". The third row shows
    // that the executable need not share the bundle's name.
    struct Case
    {
        const char* executable;
        const char* bundle;
    } cases[] = {
        {"/x/Setup.app/Contents/MacOS/Setup", "/x/Setup.app"},
        {"/Setup.app/Contents/MacOS/Setup", "/Setup.app"},
        {"/a/b/Agent.app/Contents/MacOS/anything", "/a/b/Agent.app"},
        // Not the layout: the folder holding the executable.
        {"/usr/bin/tool", "/usr/bin"},
        {"/x/Setup.app/Contents/Tools/Setup", "/x/Setup.app/Contents/Tools"},
        {"/x/Setup/Contents/MacOS/Setup", "/x/Setup/Contents/MacOS"},
        {"/x/.app/Contents/MacOS/Setup", "/x/.app/Contents/MacOS"}, // no name before ".app"
        {"/x/Setup.app/Contents/MacOS", "/x/Setup.app/Contents"},
        {"/tool", "/"},
        {"tool", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(BundlePathForExecutable(c.executable), c.bundle) << c.executable;
    }
}

TEST(BundleLayout, BundlePathNames)
{
    EXPECT_TRUE(IsBundlePath("/x/Setup.app"));
    // A trailing slash is accepted, but the last component still needs a name before ".app" and
    // nothing after it.
    EXPECT_TRUE(IsBundlePath("/x/Setup.app/"));
    EXPECT_FALSE(IsBundlePath("/x/.app"));
    EXPECT_FALSE(IsBundlePath("/x/Setup.apps"));
    EXPECT_FALSE(IsBundlePath("/x/Setup.app/Contents"));
}

TEST(BundleLayout, RunningProgramIsNotInABundle)
{
    std::string executable;
    ASSERT_TRUE(ReadSelfExecutable(&executable));
    EXPECT_EQ(executable, std::filesystem::canonical("/proc/self/exe").string());
    std::string bundle;
    ASSERT_TRUE(GetRunningBundlePath(&bundle));
    // The test binary does not sit in a bundle layout, so the fallback applies and its own folder
    // is expected.
    EXPECT_EQ(bundle, std::filesystem::path(executable).parent_path().string());
}

class BundleExecutable : public ::testing::Test
{
protected:
    void MakeFile(const std::string& path, mode_t mode)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        TestSupport::WriteFile(path, "#!/bin/sh\n");
        // chmod sets the exact mode after the write, whatever the umask made of the new file.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    TestSupport::TempDir m_dir;
};

TEST_F(BundleExecutable, NamedAfterTheBundle)
{
    MakeFile(m_dir / "Setup.app/Contents/MacOS/Setup", 0755);
    MakeFile(m_dir / "Setup.app/Contents/MacOS/Helper", 0755);
    std::string executable;
    // Two executables are present, so the bundle's name has to decide; the trailing slash must not
    // spoil that name.
    ASSERT_TRUE(FindBundleExecutable(m_dir / "Setup.app/", &executable));
    EXPECT_EQ(executable, m_dir / "Setup.app/Contents/MacOS/Setup");
}

TEST_F(BundleExecutable, TheOnlyExecutableOtherwise)
{
    MakeFile(m_dir / "Setup.app/Contents/MacOS/Runner", 0755);
    // Without an execute bit this file does not count, which leaves Runner as the single
    // candidate.
    MakeFile(m_dir / "Setup.app/Contents/MacOS/notes.txt", 0644);
    std::string executable;
    ASSERT_TRUE(FindBundleExecutable(m_dir / "Setup.app", &executable));
    EXPECT_EQ(executable, m_dir / "Setup.app/Contents/MacOS/Runner");
}

TEST_F(BundleExecutable, NoneOrAmbiguous)
{
    std::string executable;
    EXPECT_FALSE(FindBundleExecutable(m_dir / "Missing.app", &executable));
    MakeFile(m_dir / "Plain.app/Contents/MacOS/Plain", 0644); // not executable
    EXPECT_FALSE(FindBundleExecutable(m_dir / "Plain.app", &executable));
    MakeFile(m_dir / "Two.app/Contents/MacOS/A", 0755);
    MakeFile(m_dir / "Two.app/Contents/MacOS/B", 0755);
    // Neither A nor B matches the name "Two", so the search must refuse rather than pick one.
    EXPECT_FALSE(FindBundleExecutable(m_dir / "Two.app", &executable));
}
} // namespace
