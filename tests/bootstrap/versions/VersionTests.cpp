/*
 * Checks the value types that identify a component and its version. Versions are parsed from text,
 * compared part by part and read from the property list of an application bundle; four-character
 * codes are built, compared and used as keys of records in an ordered set. Bundles are written
 * into a temporary folder, so the reading runs against real files.
 */
#include "bootstrap/versions/FourCC.h"
#include "bootstrap/versions/Version.h"
#include "bootstrap/versions/VersionRecord.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace Bootstrapper;

TEST(Version, ParseKeepsItsPrefixRules)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // All four numbers are needed, or the whole version becomes invalid with -1 in every part;
    // "1.2.3" does not keep its first three. Text after the fourth number is ignored.
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4extra", "1.2.3.4"},
        {" 1. 2.+3. 4", "1.2.3.4"},           // blanks and a sign before each number, as "%d" reads
        {"1.2.3", "-1.-1.-1.-1"},
        {"", "-1.-1.-1.-1"},
        {"1.-2.3.4", "-1.-1.-1.-1"},
        {"1 .2.3.4", "-1.-1.-1.-1"},          // the dot must follow the number at once
        {"2147483647.0.0.0", "2147483647.0.0.0"},
        {"2147483648.0.0.0", "-1.-1.-1.-1"}, // beyond int32 is invalid, not undefined
        {"1.0.0.99999999999999999999", "-1.-1.-1.-1"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Version::Parse(c.text).ToString(), c.expected) << c.text;
    }
    EXPECT_FALSE(Version::Parse(nullptr).IsValid());
}

TEST(Version, ComparesPartByPartAsSignedNumbers)
{
    // As text "10" would sort before "4"; as numbers 4 is the smaller, hence -1.
    EXPECT_EQ(Version::Compare(Version(1, 2, 3, 4), Version(1, 2, 3, 10)), -1);
    EXPECT_EQ(Version::Compare(Version(2, 0, 0, 0), Version(1, 9, 9, 9)), 1);
    EXPECT_EQ(Version::Compare(Version(1, 2, 3, 4), Version(1, 2, 3, 4)), 0);
    EXPECT_LT(InvalidVersion, Version(0, 0, 0, 0));
    EXPECT_TRUE(Version(1, 0, 0, 1) >= Version(1, 0, 0, 0));
    EXPECT_TRUE(Version(1, 0, 0, 1) != Version(1, 0, 0, 0));
    Version v;
    v.Fill(7);
    v[3] = 8;
    EXPECT_EQ(v.ToString(), "7.7.7.8");
}

TEST(Version, ReadFromBundleUsesTheOwnVersionThenTheBundleVersion)
{
    TestSupport::TempDir dir;
    const auto bundle = [&](const std::string& name, const std::string& entries) {
        const std::string path = dir.Path() + "/" + name + ".app";
        std::filesystem::create_directories(path + "/Contents");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller reads the bundle.
        std::ofstream(path + "/Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << entries << "</dict></plist>";
        return path;
    };
    struct Case
    {
        std::string entries;
        bool read;
        const char* expected;
    };
    // The own version has to have all four parts; "1.2.3" does not, so the bundle version is used.
    // That one may be shorter and is filled up with zeros: 42 gives 42.0.0.0. It has to be a
    // string element, and text without a number fails.
    const Case cases[] = {
        {"<key>HalvorneFileVersion</key><string>1.0.0.2810</string>", true, "1.0.0.2810"},
        {"<key>HalvorneFileVersion</key><string>1.2.3</string><key>CFBundleVersion</key><string>42</string>", true,
         "42.0.0.0"},
        {"<key>CFBundleVersion</key><string>5.6</string>", true, "5.6.0.0"},
        {"<key>CFBundleVersion</key><integer>5</integer>", false, "9.9.9.9"},
        {"<key>CFBundleVersion</key><string>x</string>", false, "9.9.9.9"},
        {"", false, "9.9.9.9"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // The running number gives each case its own bundle, so no property list from an earlier
        // case is read.
        const std::string path = bundle("B" + std::to_string(n++), c.entries);
        // Preset to a value found in none of the bundles, which shows that a failed read leaves
        // the output unchanged.
        Version version(9, 9, 9, 9);
        EXPECT_EQ(Version::ReadFromBundle(path, &version), c.read) << c.entries;
        EXPECT_EQ(version.ToString(), c.expected) << c.entries;
    }
    Version untouched(9, 9, 9, 9);
    EXPECT_FALSE(Version::ReadFromBundle(dir.Path() + "/Missing.app", &untouched));
    EXPECT_FALSE(Version::ReadFromBundle("", &untouched));
    EXPECT_FALSE(Version::ReadFromBundle(dir.Path(), nullptr));
    EXPECT_EQ(untouched.ToString(), "9.9.9.9");
}

TEST(FourCC, CodesAndTheirOrder)
{
    const FourCC mac("Mac");
    EXPECT_EQ(mac.ToString(), "Mac");
    // The first character takes the highest byte: 'A' is 0x41, 'g' 0x67, 'n' 0x6E and 't' 0x74.
    EXPECT_EQ(FourCC("Agnt").ToUInt32(), 0x41676E74u);
    EXPECT_TRUE(FourCC("cdn").EqualsText("cdn"));
    EXPECT_TRUE(FourCC("cdn").EqualsText("cdnx")); // the code ends at its first 0
    EXPECT_FALSE(FourCC("cdn").EqualsText("cdnxy"));
    EXPECT_FALSE(FourCC("Agnt").EqualsText("Agnx"));
    EXPECT_TRUE(FourCC("Agnt") == FourCC('A', 'g', 'n', 't'));
    FourCC copy("x");
    copy.Assign(mac);
    EXPECT_TRUE(copy == mac);

    std::set<VersionRecord> records;
    records.insert(VersionRecord(FourCC("Agnt"), FourCC("cdn"), "", "1"));
    records.insert(VersionRecord(FourCC("Agnt"), FourCC("Mac"), "label", "2"));
    // Refused although label and version differ: program and component alone decide whether two
    // records are the same in a set.
    EXPECT_FALSE(records.insert(VersionRecord(FourCC("Agnt"), FourCC("Mac"), "other", "3")).second);
    EXPECT_EQ(records.begin()->component.ToString(), "Mac"); // 'M' sorts below 'c'
}
