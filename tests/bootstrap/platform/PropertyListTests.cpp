/*
 * Tests the property list reader and writer, first on text in memory and then on files. The text
 * tests cover a round trip through each kind of value, refusal of malformed input with an error
 * message, and the depth limit in both directions. The file tests cover what ReadPropertyListFile
 * declines to read: anything but a regular file, and a user's preferences when root acts for that
 * user.
 */
#include "platform/PropertyList.h"

#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Halvorne::Platform;

TEST(PropertyList, ReadsEveryKindAndWritesItBack)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>name</key><string>a &amp; b</string>
	<key>count</key><integer>42</integer>
	<key>ratio</key><real>0.5</real>
	<key>on</key><true/>
	<key>off</key><false/>
	<key>list</key><array><string>x</string><dict/></array>
	<key>when</key><date>2016-06-07T09:03:05Z</date>
	<key>blob</key><data>AAEC</data>
</dict>
</plist>)";
    PlistValue root;
    std::string error;
    ASSERT_TRUE(ReadPropertyList(xml, root, error)) << error;
    ASSERT_EQ(root.GetKind(), PlistValue::KIND_DICTIONARY);
    // The entity is decoded on reading, so callers see a plain ampersand; the writer has to escape
    // it again for the second read below to succeed.
    EXPECT_EQ(root.Find("name")->Text(), "a & b");
    EXPECT_EQ(root.Find("count")->GetKind(), PlistValue::KIND_INTEGER);
    EXPECT_EQ(root.Find("count")->Text(), "42");
    EXPECT_TRUE(root.Find("on")->BooleanValue());
    EXPECT_FALSE(root.Find("off")->BooleanValue());
    EXPECT_EQ(root.Find("list")->Items().size(), 2u);
    EXPECT_EQ(root.Find("when")->GetKind(), PlistValue::KIND_DATE);
    EXPECT_EQ(root.Find("missing"), nullptr);

    std::string written;
    ASSERT_TRUE(WritePropertyList(root, written));
    PlistValue again;
    ASSERT_TRUE(ReadPropertyList(written, again, error)) << error;
    std::string rewritten;
    ASSERT_TRUE(WritePropertyList(again, rewritten));
    // The written text is compared with a second writing and not with the original xml, whose
    // layout the writer need not reproduce. Equal texts show that nothing was lost or altered
    // between the two writes.
    EXPECT_EQ(rewritten, written);
    EXPECT_EQ(again.Find("name")->Text(), "a & b");
}

TEST(PropertyList, MalformedListsAreRefused)
{
    // Among the cases are a dictionary value without a key, a key where a value must stand, two
    // top-level values, a plist with no value, and a key outside a dictionary. Each must also fill
    // in the error text.
    const char* const texts[] = {
        "",
        "<plist>",
        "<notplist/>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><dict><key>a</key><key>b</key></dict></plist>",
        "<plist><dict><key>a</key></dict></plist>x",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><array><unknown/></array></plist>",
        "<plist><string><string/></string></plist>",
        "<plist></plist>",
        "<plist><key>a</key></plist>",
    };
    for (const char* text : texts)
    {
        PlistValue value;
        std::string error;
        EXPECT_FALSE(ReadPropertyList(text, value, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(PropertyList, NestingIsBounded)
{
    std::string deep = "<plist>";
    for (int i = 0; i < kMaxPlistDepth + 5; ++i)
    {
        deep += "<array>";
    }
    PlistValue value;
    std::string error;
    EXPECT_FALSE(ReadPropertyList(deep, value, error));

    // The writer needs a limit of its own, because a value built in code never passes through the
    // reader. Each pass wraps the previous array in a new one, so the result is kMaxPlistDepth + 6
    // arrays deep, counting the innermost.
    PlistValue built = PlistValue::Array();
    for (int i = 0; i < kMaxPlistDepth + 5; ++i)
    {
        PlistValue outer = PlistValue::Array();
        outer.Append(std::move(built));
        built = std::move(outer);
    }
    std::string out;
    EXPECT_FALSE(WritePropertyList(built, out));
}

// A preferences file is read only when it is a regular file, and never waited on: a
// pipe (no writer will come) or a device at the name, or a link to one, would hang the
// run or be its driver's work. A child reads them, so that a read that waits ends the
// child at its alarm rather than the test.
TEST(PropertyList, AFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    TestSupport::TempDir dir;
    // Opening a pipe for reading normally blocks until a writer opens it, and no writer ever does
    // here.
    ASSERT_EQ(::mkfifo((dir / "pipe.plist").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "device.plist").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "pipe.plist").c_str(), (dir / "linked.plist").c_str()), 0);
    TestSupport::WriteFile(dir / "sound.plist", "<plist><dict><key>a</key><true/></dict></plist>");
    // The child reports through its exit status: 0 when all went as expected, 2 when one of the
    // three odd files was read, 3 when the sound file was not. It leaves by _exit, which runs no
    // destructors and does not flush output buffers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm(20);
        PlistValue value;
        std::string error;
        for (const char* name : {"pipe.plist", "device.plist", "linked.plist"})
        {
            if (ReadPropertyListFile(dir / name, value, error))
            {
                ::_exit(2);
            }
        }
        ::_exit(ReadPropertyListFile(dir / "sound.plist", value, error) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the alarm had to end the child, WIFEXITED is false and the message gives the signal
    // number.
    EXPECT_TRUE(WIFEXITED(status)) << "the read waited (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// Root for another user reads none of that user's preferences, whatever the file is.
TEST(PropertyList, RootForAnotherUserReadsNone)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "root for another user";
    }
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "net.wyndmoor.plist", "<plist><dict><key>a</key><true/></dict></plist>");
    TestSupport::ScopedEnvironment environment;
    // Both variables are set to a known state, so that a test run started through sudo does not
    // influence the result. PKEXEC_UID then names the user root is acting for.
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", "4343");
    PlistValue value;
    std::string error;
    EXPECT_FALSE(ReadPropertyListFile(dir / "net.wyndmoor.plist", value, error));
    EXPECT_NE(error.find("not read as root"), std::string::npos) << error;
    environment.Unset("PKEXEC_UID");
    // The same file is accepted once no other user is named, which shows that the refusal above
    // came from the variable and not from the content.
    EXPECT_TRUE(ReadPropertyListFile(dir / "net.wyndmoor.plist", value, error)) << error;
}
