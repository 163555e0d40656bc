// Bundles at crash time: which bundle an executable lies in, and the name and version a
// bundle's Info.plist gives.
#include "diagnostics/inspection/Bundles.h"
#include "diagnostics/inspection/ProcessMaps.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
// Puts entries unescaped into the one dict of a plist, so a case can hand in keys with values of
// whatever type it needs. Neither a MacOS folder nor an executable is made: the executable paths
// in the cases below name files that do not exist.
void WriteInfo(const TestSupport::TempDir& dir, const std::string& bundle, const std::string& entries)
{
    std::filesystem::create_directories(dir / (bundle + "/Contents"));
    TestSupport::WriteFile(dir / (bundle + "/Contents/Info.plist"),
                           "<plist><dict>" + entries + "</dict></plist>");
}

TEST(Bundles, AnExecutableLiesInTheBundleWhoseMacOSFolderHoldsIt)
{
    // The rows after the match each break one condition: the executable sits a folder below MacOS,
    // the outer folder has no .app ending, the path has no bundle folders, or the path has no
    // folder at all.
    const struct
    {
        const char* executable;
        const char* bundle; // null: none
    } cases[] = {
        {"/x/Setup.app/Contents/MacOS/Setup", "/x/Setup.app"},
        {"/x/Setup.app/Contents/MacOS/Helpers/proxy", nullptr},
        {"/x/Setup/Contents/MacOS/Setup", nullptr},
        {"/usr/bin/sleep", nullptr},
        {"Setup", nullptr},
    };
    for (const auto& test : cases)
    {
        Bundle bundle;
        EXPECT_EQ(FindBundleOf(test.executable, &bundle), test.bundle != nullptr) << test.executable;
        // The path is compared just where a bundle is expected; after a false result nothing is
        // assumed about what it holds.
        if (test.bundle)
        {
            EXPECT_STREQ(bundle.path, test.bundle);
        }
    }
    Bundle bundle;
    // The bundle's path would be 1 + 1100 + 4 = 1105 characters. The call has to fail then, since
    // a cut path would name another folder.
    EXPECT_FALSE(FindBundleOf(("/" + std::string(1100, 'a') + ".app/Contents/MacOS/a").c_str(), &bundle))
        << "a bundle path that does not fit";
}

TEST(Bundles, OnlyAModuleOfThisProcessInABundleIsALoadedBundle)
{
    // Asserted before the lookups, so that a false below speaks of the path asked for and not of a
    // failed copy of the maps.
    ASSERT_TRUE(SnapshotProcessMaps());
    Bundle bundle;
    EXPECT_FALSE(FindLoadedBundle(std::filesystem::read_symlink("/proc/self/exe").c_str(), &bundle)) << "this test program lies in no bundle";
    // FindBundleOf accepts this same path in the test above, so it is the missing module that
    // makes the answer false here. The program's own path is the opposite case: loaded, but in no
    // bundle.
    EXPECT_FALSE(FindLoadedBundle("/x/Setup.app/Contents/MacOS/Setup", &bundle)) << "not loaded";
    EXPECT_FALSE(FindLoadedBundle("", &bundle));
}

TEST(Bundles, TheNameIsTheIdentifierOrTheFileName)
{
    TestSupport::TempDir dir;
    WriteInfo(dir, "Named.app", "<key>CFBundleIdentifier</key><string>net.wyndmoor.setup</string>");
    // An empty identifier and one that is not text count as no identifier, so both of these
    // bundles are named after the executable.
    WriteInfo(dir, "Empty.app", "<key>CFBundleIdentifier</key><string></string>");
    WriteInfo(dir, "Number.app", "<key>CFBundleIdentifier</key><integer>5</integer>");
    std::filesystem::create_directories(dir / "Broken.app/Contents");
    // Written without WriteInfo, which would close the dict and the plist. The key has no value
    // and the text ends early, and the name still has to come out as the file name.
    TestSupport::WriteFile(dir / "Broken.app/Contents/Info.plist",
                           "<plist><dict><key>CFBundleIdentifier</key>");
    const struct
    {
        // Goes into Bundle::path below the temporary folder. Missing.app is not created on disk,
        // which covers a bundle without an Info.plist.
        const char* bundle; // null: without a bundle
        std::string path;
        const char* name;
    } cases[] = {
        {"Named.app", dir / "Named.app/Contents/MacOS/Named", "net.wyndmoor.setup"},
        {"Empty.app", dir / "Empty.app/Contents/MacOS/Empty", "Empty"},
        {"Number.app", dir / "Number.app/Contents/MacOS/Number", "Number"},
        {"Broken.app", dir / "Broken.app/Contents/MacOS/Broken", "Broken"},
        {"Missing.app", dir / "Missing.app/Contents/MacOS/Missing", "Missing"},
        // Without a bundle, a bundle folder's own Info.plist, else the file name.
        {nullptr, dir / "Named.app", "net.wyndmoor.setup"},
        {nullptr, dir / "Named.app/Contents/MacOS/Named", "Named"},
        {nullptr, "/usr/lib/libz.so.1", "libz.so.1"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path);
        Bundle bundle{};
        if (test.bundle)
        {
            std::snprintf(bundle.path, sizeof bundle.path, "%s", (dir / test.bundle).c_str());
        }
        char name[64];
        // With a null bundle just the path counts: Named.app itself leads to its Info.plist, while
        // the executable inside it gives "Named", as the bundle around a path is not searched for.
        GetBundleName(test.bundle ? &bundle : nullptr, test.path.c_str(), name, sizeof name);
        EXPECT_STREQ(name, test.name);
    }
    // Four bytes hold three characters and the terminator, so "libz.so.1" is cut to "lib".
    char small[4];
    GetBundleName(nullptr, "/usr/lib/libz.so.1", small, sizeof small);
    EXPECT_STREQ(small, "lib");
}

TEST(Bundles, TheVersionIsTheFirstVersionKeyThatIsATextOrANumber)
{
    TestSupport::TempDir dir;
    const struct
    {
        // The order of preference is the function's own, not the file's: HalvorneFileVersion wins
        // although CFBundleVersion stands before it. A value of another type, such as true, or an
        // integer that is no number, such as x, is passed over for the next key.
        const char* entries;
        // An integer is split into its low byte, the byte above it and the rest. 66051 is 0x010203
        // and gives 1.2.3; 16909060 is 0x01020304 and gives 258.3.4, because the upper part,
        // 0x0102, is not cut to a byte.
        const char* version;
        const char* folderVersion; // from the bundle folder's path alone, without a bundle
    } cases[] = {
        {"<key>CFBundleVersion</key><string>9</string>"
         "<key>HalvorneFileVersion</key><string>1.0.0.2810</string>",
         "1.0.0.2810", "1.0.0.2810"},
        {"<key>CFBundleVersion</key><integer>66051</integer>", "1.2.3", "1.2.3"},
        {"<key>CFBundleVersion</key><integer>16909060</integer>", "258.3.4", "258.3.4"},
        {"<key>CFBundleShortVersionString</key><true/><key>Bundle version</key><string>4.5</string>", "4.5",
         "4.5"},
        {"<key>CFBundleShortVersion</key><string>2.0</string>"
         "<key>CFBundleShortVersionString</key><string>3.0</string>",
         "2.0", "2.0"},
        {"<key>Bundle versions string, short</key><integer>x</integer>"
         "<key>CFBundleVersion</key><string>7</string>",
         "7", "7"},
        // No version key: a bundle's own number, 0; a folder's name carries none.
        {"<key>CFBundleName</key><string>Setup</string>", "0.0.0", ""},
    };
    int index = 0;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.entries);
        // Each case has a folder of its own, Case0.app and so on, so no case can read the plist of
        // another.
        const std::string name = "Case" + std::to_string(index++) + ".app";
        WriteInfo(dir, name, test.entries);
        Bundle bundle{};
        std::snprintf(bundle.path, sizeof bundle.path, "%s", (dir / name).c_str());
        char version[32];
        GetModuleVersion(&bundle, (dir / name).c_str(), version, sizeof version);
        EXPECT_STREQ(version, test.version);
        // The same path without the bundle. Where no version is found the buffer has to be
        // emptied, or the "0.0.0" of the call before would still stand in it.
        GetModuleVersion(nullptr, (dir / name).c_str(), version, sizeof version);
        EXPECT_STREQ(version, test.folderVersion);
    }
    // No Info.plist: "0.0.0" for a bundle, the file name's version for anything else.
    Bundle missing{};
    std::snprintf(missing.path, sizeof missing.path, "%s", (dir / "Missing.app").c_str());
    char version[32];
    GetModuleVersion(&missing, "/x/Missing.app/Contents/MacOS/Missing", version, sizeof version);
    EXPECT_STREQ(version, "0.0.0");
    // Digits and dots after ".so." are the version; a name without them, like sleep, gives an
    // empty string.
    GetModuleVersion(nullptr, "/usr/lib/x86_64-linux-gnu/libz.so.1.2.13", version, sizeof version);
    EXPECT_STREQ(version, "1.2.13");
    GetModuleVersion(nullptr, "/usr/bin/sleep", version, sizeof version);
    EXPECT_STREQ(version, "");
}
} // namespace
