/*
 * Checks how GetFolderTypeFor turns a kind number into a domain, a four-character type code and a
 * create flag. One test pins the code constants, one walks the table of kinds 2 to 6, and the last
 * shows that kinds outside that table leave the caller's three variables untouched.
 */
#include "bootstrap/platform/FolderTypes.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Bootstrapper::Platform;

namespace
{
TEST(FolderTypes, CodesAreBigEndianCharacters)
{
    // The first character sits in the highest byte: d, e, s, k are 0x64, 0x65, 0x73, 0x6B, which
    // gives 0x6465736B.
    EXPECT_EQ(kFolderTypeDesktop, 0x6465736Bu);
    EXPECT_EQ(kFolderTypeDocuments, 0x646F6373u);
    EXPECT_EQ(kFolderTypePreferences, 0x70726566u);
    EXPECT_EQ(kFolderTypeSharedUserData, 0x73646174u);
    EXPECT_EQ(kFolderTypeFonts, 0x666C6E74u);
}

TEST(FolderTypes, EachKindNamesItsFolderRequest)
{
    struct Case
    {
        int kind;
        int domain;
        Halvorne::u32 type;
        bool create;
    };
    const Case cases[] = {
        {2, FOLDER_DOMAIN_ON_APPROPRIATE_DISK, kFolderTypeDesktop, false},
        {3, FOLDER_DOMAIN_USER, kFolderTypeDocuments, true},
        {4, FOLDER_DOMAIN_USER, kFolderTypePreferences, true},
        {5, FOLDER_DOMAIN_USER, kFolderTypeSharedUserData, true},
        {6, FOLDER_DOMAIN_ON_APPROPRIATE_DISK, kFolderTypeFonts, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // Outputs start out as the opposite of the answer, so each one is seen written.
        int domain = 0;
        Halvorne::u32 type = 0;
        bool create = !c.create;
        GetFolderTypeFor(c.kind, domain, type, create);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(create, c.create);
    }
}

TEST(FolderTypes, OtherKindsLeaveTheOutputsAlone)
{
    // Kind 1 (the applications folder) is a fixed text, not a folder request.
    for (const int kind : {1, 0, -1, 7, 100, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE(kind);
        // Both starting values are needed: a stray write of false would go unnoticed if create
        // were already false.
        for (const bool before : {false, true})
        {
            int domain = 12345;
            Halvorne::u32 type = 0xDEADBEEF;
            bool create = before;
            GetFolderTypeFor(kind, domain, type, create);
            EXPECT_EQ(domain, 12345);
            EXPECT_EQ(type, 0xDEADBEEFu);
            EXPECT_EQ(create, before);
        }
    }
}
} // namespace
