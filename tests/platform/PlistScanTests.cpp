// The key scan of property lists: what it keeps of the root dictionary, what makes it
// give no answer, and the file it reads.
#include "platform/PlistScan.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace Halvorne::Platform;

namespace
{
// Puts entries into a complete document. The XML declaration and the DOCTYPE with its public
// identifier are there on purpose: the scan has to pass over both.
std::string Plist(const std::string& dictionary)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictionary + "</dict>\n</plist>\n";
}

// A dictionary whose value nests arrays depth deep.
std::string Deep(int depth)
{
    // Well formed at any depth, so depth alone can be the reason for a refusal.
    std::string text = "<plist><dict><key>a</key>";
    for (int i = 0; i < depth; ++i)
    {
        text += "<array>";
    }
    for (int i = 0; i < depth; ++i)
    {
        text += "</array>";
    }
    return text + "</dict></plist>";
}

// What a field should hold after the scan. The text is empty for the kinds that carry none.
struct Expected
{
    PlistFieldKind kind;
    const char* text;
};

TEST(PlistScan, TheAskedKeysOfTheRootDictionaryAreRead)
{
    // The reference &#73; is the letter I, so that key matches only once references are resolved.
    // The section ends at the last "]]>" of "]]]>", which leaves one "]" in the text. CR LF and a
    // lone CR each become one newline. The CFBundleVersion inside the nested dictionary does not
    // count for the root, so it is reported absent. A "<key>" within a comment or an instruction
    // is no key, and a ">" within a quoted attribute does not end the tag.
    struct Case
    {
        const char* name;
        std::string text;
        Expected identifier;
        Expected version;
    } cases[] = {
        {"plain",
         Plist("<key>CFBundleIdentifier</key><string>net.wyndmoor.setup</string>\n"
               "<key>CFBundleVersion</key><integer>66051</integer>\n"),
         {PLISTFIELD_STRING, "net.wyndmoor.setup"},
         {PLISTFIELD_INTEGER, "66051"}},
        {"references, sections and line ends",
         Plist("<key>CFBundle&#73;dentifier</key><string>a&amp;b &lt;&#x263A;&gt;<![CDATA[<&>]]]></string>"
               "<key>CFBundleVersion</key><string>one\r\ntwo\rthree</string>"),
         {PLISTFIELD_STRING, "a&b <\xE2\x98\xBA><&>]"},
         {PLISTFIELD_STRING, "one\ntwo\nthree"}},
        {"other kinds and an absent key",
         Plist("<key>CFBundleIdentifier</key><dict><key>CFBundleVersion</key><string>inner</string></dict>"),
         {PLISTFIELD_OTHER, ""},
         {PLISTFIELD_ABSENT, ""}},
        {"a key given twice has its last value",
         Plist("<key>CFBundleVersion</key><string>1</string><key>CFBundleIdentifier</key><true/>"
               "<key>CFBundleVersion</key><string>2</string>"),
         {PLISTFIELD_OTHER, ""},
         {PLISTFIELD_STRING, "2"}},
        {"comments, instructions and empty elements",
         "\xEF\xBB\xBF<plist><!-- <key>x</key> --><dict><?pi <key> ?><key>CFBundleIdentifier</key><string/>"
         "<key>CFBundleVersion</key ><string attr='>'>v</string></dict></plist>",
         {PLISTFIELD_STRING, ""},
         {PLISTFIELD_STRING, "v"}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PlistField fields[2];
        // The caller fills in the keys, and the scan fills in kind and text at the same index,
        // whatever the order in the document.
        fields[0].key = "CFBundleIdentifier";
        fields[1].key = "CFBundleVersion";
        ASSERT_TRUE(ScanPlistText(test.text.data(), test.text.size(), fields, 2));
        EXPECT_EQ(fields[0].kind, test.identifier.kind);
        EXPECT_STREQ(fields[0].text, test.identifier.text);
        EXPECT_EQ(fields[1].kind, test.version.kind);
        EXPECT_STREQ(fields[1].text, test.version.text);
    }
}

// A failed scan gives nothing at all rather than what it had found so far.
TEST(PlistScan, WhatItCannotFollowGivesNoAnswer)
{
    const std::string cases[] = {
        "<plist><array><string>x</string></array></plist>",                  // the root is no dictionary
        "<plist><dict><key>a</key><string>&custom;</string></dict></plist>", // an entity it does not know
        "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict/></plist>",        // an internal subset
        "<plist><dict><key>a</key><string>x",                                // cut off
        "<plist><dict><key>a</key><string>x<b/></string></dict></plist>",    // an element inside a text
        "<plist><dict><string>x</string></dict></plist>",                    // a value without its key
        "<other/>",
        "\xEF\xBB<plist><dict/></plist>", // a part of a byte order mark
        Deep(70),                         // nested beyond the reader's bound
    };
    for (const std::string& text : cases)
    {
        SCOPED_TRACE(text.substr(0, 60));
        PlistField field;
        field.key = "a";
        EXPECT_FALSE(ScanPlistText(text.data(), text.size(), &field, 1));
        // Several of these texts have already given the key "a", and one breaks off inside its
        // value, yet the field must not show a partial result.
        EXPECT_EQ(field.kind, PLISTFIELD_ABSENT);
    }
}

TEST(PlistScan, LongTextsAreCutAndLongKeysNeverFound)
{
    // The key stands in the document exactly as it is asked for and is still reported absent; its
    // length does not make the scan fail.
    const std::string longKey(70, 'k');
    const std::string text = Plist("<key>a</key><string>" + std::string(200, 'x') + "</string><key>" +
                                   longKey + "</key><string>y</string>");
    PlistField fields[2];
    fields[0].key = "a";
    fields[1].key = longKey.c_str();
    ASSERT_TRUE(ScanPlistText(text.data(), text.size(), fields, 2));
    EXPECT_EQ(fields[0].kind, PLISTFIELD_STRING);
    // One byte of the field is kept for the terminator, so kPlistFieldBytes - 1 of the 200
    // characters remain, and cut tells the caller that the value is not whole.
    EXPECT_EQ(std::string(fields[0].text), std::string(kPlistFieldBytes - 1, 'x'));
    EXPECT_TRUE(fields[0].cut);
    EXPECT_EQ(fields[1].kind, PLISTFIELD_ABSENT);
}

TEST(PlistScan, AFileIsReadWhenItIsARegularFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "Info.plist";
    // The value of 3000 characters pushes the asked key well into the file, so the scan has to
    // carry its place from one read to the next.
    TestSupport::WriteFile(path, Plist("<key>CFBundleIdentifier</key><string>" + std::string(3000, 'i') +
                                       "</string><key>a</key><string>b</string>"));
    PlistField field;
    field.key = "a";
    ASSERT_TRUE(ScanPlistFile(path.c_str(), &field, 1)) << "read across its chunks";
    EXPECT_STREQ(field.text, "b");

    // A FIFO in its place holds nobody up, and a folder or a missing file gives nothing.
    const std::string fifo = dir / "fifo";
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever and the
    // test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& other : {fifo, dir.Path(), dir / "missing"})
    {
        EXPECT_FALSE(ScanPlistFile(other.c_str(), &field, 1)) << other;
    }
    EXPECT_FALSE(ScanPlistFile(nullptr, &field, 1));
}

TEST(PlistScan, IntegerTexts)
{
    // Both ends of the 64-bit range are accepted, and one above the top is refused. The lowest
    // value is written as a subtraction because 9223372036854775808 does not fit a long long
    // before the minus is applied. Blanks around the number and a leading plus are allowed; a
    // blank inside it, hexadecimal and an empty text are not.
    const struct
    {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {{"66051", true, 66051},
                 {" -12 ", true, -12},
                 {"+7", true, 7},
                 {"9223372036854775807", true, 9223372036854775807LL},
                 {"-9223372036854775808", true, -9223372036854775807LL - 1},
                 {"9223372036854775808", false, 0},
                 {"0x10", false, 0},
                 {"", false, 0},
                 {"1 2", false, 0}};
    for (const auto& test : cases)
    {
        long long value = 0;
        EXPECT_EQ(ReadPlistIntegerText(test.text, &value), test.ok) << test.text;
        // On failure only the return value counts; the 0 in those rows is not compared.
        if (test.ok)
        {
            EXPECT_EQ(value, test.value) << test.text;
        }
    }
}
} // namespace
