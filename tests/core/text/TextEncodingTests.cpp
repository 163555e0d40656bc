/*
 * Checks conversion between UTF-16 and UTF-8, the length functions that go with it, decoding and
 * encoding of single characters, shortening of UTF-8 text and hex output of a digest. In the
 * conversions 0 means the text was converted with its terminator, a positive result means the
 * output ran out of room, and a negative one means the input was missing or ended too early. The
 * written and read counts show how far a conversion got, also when it stopped early. The functions
 * differ in strictness: CountUTF8Chars rejects byte sequences that the converters replace or let
 * through.
 */
#include "core/text/TextEncoding.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::String;
using TestSupport::ExactBuffer;
using TestSupport::ExactText;

namespace
{
// Comparing as unsigned bytes keeps values such as 0xC3 from turning negative where char is
// signed.
std::vector<u8> Bytes(const char* data, size_t count)
{
    return std::vector<u8>(reinterpret_cast<const u8*>(data), reinterpret_cast<const u8*>(data) + count);
}

std::vector<u16> UnitsOf(const u16* data, size_t count)
{
    return std::vector<u16>(data, data + count);
}
} // namespace

TEST(UTF16ToUTF8, StopsWhereTheOutputIsFull)
{
    // U+00E9 takes two bytes in UTF-8, so the whole text needs three with its terminator.
    const u16 text[] = {0x00E9, 0x0000};
    ExactBuffer three(3);
    EXPECT_EQ(UTF16ToUTF8(three.Data(), 3, text), 0);
    EXPECT_EQ(Bytes(three.Data(), 3), (std::vector<u8>{0xC3, 0xA9, 0x00}));

    ExactBuffer two(2);
    EXPECT_EQ(UTF16ToUTF8(two.Data(), 2, text), 1); // the terminator needs one more byte
    EXPECT_EQ(Bytes(two.Data(), 2), (std::vector<u8>{0xC3, 0xA9}));

    const u16 euro[] = {0x20AC, 0x0000};
    ExactBuffer small(2);
    // Starting from 99 shows that the function itself sets both counts to 0.
    u32 written = 99;
    u32 read = 99;
    // The -1 stands for an input that runs up to its terminator. The euro sign needs three bytes
    // and only two are free, so no part of it is written and its unit does not count as read.
    EXPECT_EQ(ConvertUTF16ToUTF8(small.Data(), 2, euro, -1, &written, &read), 3);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);

    ExactBuffer none(0);
    // The three results for a full output match the size of what did not fit: 1 for the
    // terminator, 3 for the euro sign and 2 for U+00E9.
    EXPECT_EQ(UTF16ToUTF8(none.Data(), 0, text), 2);
}

// The first row joins a surrogate pair: 0xD83D gives 0x3D * 0x400 = 0xF400, 0xDE00 gives 0x200,
// and with 0x10000 added that is U+1F600, four bytes. The second row sits on the border where two
// bytes end, 0x07FF, and three begin, 0x0800. The read count includes the terminator when there is
// one.
TEST(UTF16ToUTF8, Conversions)
{
    struct Case
    {
        std::vector<u16> in;
        int inCount;
        int result;
        std::vector<u8> out;
        u32 read;
    };
    const Case cases[] = {
        {{0xD83D, 0xDE00, 0}, -1, 0, {0xF0, 0x9F, 0x98, 0x80, 0x00}, 3},
        {{'a', 0x07FF, 0x0800, 0}, -1, 0, {'a', 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0x00}, 4},
        // A high surrogate that is the last unit of the input cannot be finished.
        {{'a', 0xD83D}, 2, -1, {'a'}, 1},
        // Not followed by a low surrogate, it converts on its own.
        {{0xD83D, 'A', 0}, -1, 0, {0xED, 0xA0, 0xBD, 'A', 0x00}, 3},
        {{0xDE00, 0}, -1, 0, {0xED, 0xB8, 0x80, 0x00}, 2},
        // The input ends before a terminator.
        {{'a', 'b', 'c'}, 2, -1, {'a', 'b'}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in.size());
        ExactBuffer<u16> in(c.in.size());
        std::copy(c.in.begin(), c.in.end(), in.Data());
        // The longest expected output is 7 bytes, so no row here stops for lack of room.
        char out[16];
        u32 written = 0;
        u32 read = 0;
        EXPECT_EQ(ConvertUTF16ToUTF8(out, sizeof out, in.Data(), c.inCount, &written, &read), c.result);
        EXPECT_EQ(Bytes(out, written), c.out);
        EXPECT_EQ(read, c.read);
    }
    // A missing input is reported as -1 even though there is no output room either.
    EXPECT_EQ(UTF16ToUTF8(nullptr, 0, nullptr), -1);
}

TEST(UTF8ToUTF16, Conversions)
{
    struct Case
    {
        std::string in;
        int inLength;
        u32 outCount;
        int result;
        std::vector<u16> out;
        u32 read;
    };
    // The length is given so that the NUL belongs to the string; built from the literal alone it
    // would end before it.
    const std::string smiley("\xF0\x9F\x98\x80\x00", 5);
    // A character is written whole or not at all, so with one unit free the smiley leaves nothing
    // written and nothing read. An unusable sequence of four or five bytes is consumed as one and
    // becomes a single 0xFFFD. An input cut inside a sequence gives -3, while one that merely
    // lacks a terminator gives -1 after all its characters were converted.
    const Case cases[] = {
        {smiley, -1, 8, 0, {0xD83D, 0xDE00, 0x0000}, 5},
        {smiley, -1, 2, 1, {0xD83D, 0xDE00}, 4}, // no unit left for the terminator
        {smiley, -1, 1, 1, {}, 0},               // a pair needs two units
        {"\xE2\x82", 2, 8, -3, {}, 0},
        {"a\xC3\xA9", 3, 8, -1, {'a', 0xE9}, 3}, // the input ends before a NUL
        {std::string("\xF4\x90\x80\x80\x00", 5), -1, 8, 0, {0xFFFD, 0}, 5},          // above U+10FFFF
        {std::string("\xF8\x88\x80\x80\x80\x00", 6), -1, 8, 0, {0xFFFD, 0}, 6},      // five bytes
        {std::string("\x80\x00", 2), -1, 8, 0, {0x80, 0}, 2},                        // a stray byte stands alone
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in.size());
        auto in = ExactText(c.in);
        ExactBuffer<u16> out(c.outCount);
        u32 written = 0;
        u32 read = 0;
        EXPECT_EQ(ConvertUTF8ToUTF16(out.Data(), c.outCount, in.Data(), c.inLength, &written, &read), c.result);
        EXPECT_EQ(UnitsOf(out.Data(), written), c.out);
        EXPECT_EQ(read, c.read);
    }
}

TEST(UTF8ToUTF16, ATextEndingInsideASequenceIsNotReadPastItsTerminator)
{
    // The lead byte promises three bytes, but the terminator comes first.
    ExactBuffer<char> text{'a', '\xE2', '\0'};
    u16 out[8];
    u32 written = 0;
    // The 'a' before the broken sequence is still converted, hence one unit written.
    // UTF16LengthOfUTF8 meets the same end and must report the same code.
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 8, text.Data(), -1, &written, nullptr), -3);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(UTF16LengthOfUTF8(text.Data(), -1, nullptr), -3);
}

// These lengths include the terminator, so they can serve as buffer sizes: 2 + 1 bytes for U+00E9
// and 4 + 1 for the pair. Without a terminator inside the given count there is no length, only -1.
TEST(TextEncodingLengths, CountWhatTheConversionNeeds)
{
    const u16 e9[] = {0x00E9, 0};
    const u16 pair[] = {0xD83D, 0xDE00, 0};
    const u16 unterminated[] = {'a', 'b'};
    EXPECT_EQ(UTF8LengthOfUTF16(e9, -1, nullptr), 3);
    u32 read = 0;
    EXPECT_EQ(UTF8LengthOfUTF16(pair, -1, &read), 5);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(UTF8LengthOfUTF16(unterminated, 2, nullptr), -1);
    // With a count of 1 the high surrogate is the last unit, so it gives -1 and is not measured as
    // a character of its own.
    EXPECT_EQ(UTF8LengthOfUTF16(pair, 1, nullptr), -1);
    EXPECT_EQ(UTF8LengthOfUTF16(nullptr, -1, nullptr), -1);
    EXPECT_EQ(UTF8LengthOfUTF16(e9, 0, nullptr), -1);

    // One unit for the 'a', two for the pair and one for the terminator make 4.
    EXPECT_EQ(UTF16LengthOfUTF8("a\xF0\x9F\x98\x80", -1, nullptr), 4);
    EXPECT_EQ(UTF16LengthOfUTF8("\xC3\xA9", -1, nullptr), 2);
    EXPECT_EQ(UTF16LengthOfUTF8("\xE2\x82", 2, nullptr), -3);
    EXPECT_EQ(UTF16LengthOfUTF8("ab", 2, nullptr), -1);
    EXPECT_EQ(UTF16LengthOfUTF8(nullptr, -1, nullptr), -1);
    EXPECT_EQ(UTF16LengthOfUTF8("ab", 0, nullptr), -1);

    const u16 wide[] = {'a', 0xD83D, 0xDE00, 0};
    // This one leaves the terminator out and counts units, not characters: 'a' and the two halves
    // of the pair make 3.
    EXPECT_EQ(WideLength(wide), 3u);
    EXPECT_EQ(WideLength(nullptr), 0u);
}

// The count is set even when the check fails, and then holds the characters before the bad one. A
// limit that falls between two characters is fine, as for "abc" with 2 bytes, but one inside a
// character fails. A null text is valid and empty.
TEST(UTF8Characters, CountingChecksEveryByte)
{
    struct Case
    {
        std::string text;
        u32 maxBytes;
        bool valid;
        u32 count;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xF0\x9F\x98\x80", 100, true, 3},
        {"abc", 2, true, 2},
        {"abc", 0, true, 0},
        {"\xC3(", 100, false, 0},           // not a continuation byte
        {"a\xF8\x88\x80\x80\x80", 100, false, 1}, // five-byte leads are not strict UTF-8
        {"a\x80", 100, false, 1},          // a stray continuation byte
        {"a\xC3\xA9", 2, false, 1},         // the limit cuts the second character
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto text = ExactText(c.text);
        u32 count = 99;
        EXPECT_EQ(CountUTF8Chars(text.Data(), c.maxBytes, &count), c.valid);
        EXPECT_EQ(count, c.count);
    }
    u32 count = 99;
    EXPECT_TRUE(CountUTF8Chars(nullptr, 10, &count));
    EXPECT_EQ(count, 0u);

    // Unterminated, and the limit falls inside a sequence: nothing past it is read.
    ExactBuffer<char> cut{'a', '\xC3'};
    EXPECT_FALSE(CountUTF8Chars(cut.Data(), 2, &count));
}

// The answer comes from the lead byte and is 0 for a byte that cannot start a character, for the
// terminator and for null. A loop that steps by this length must stop at 0 or it would stay in
// place.
TEST(UTF8Characters, SequenceLengthFromTheLeadByte)
{
    struct Case
    {
        const char* at;
        int length;
    };
    const Case cases[] = {{"a", 1},        {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4},
                          {"", 0},         {"\x80", 0},     {"\xF8", 0},         {"\xFF", 0}};
    for (const Case& c : cases)
    {
        // Going through u8 prints the failing byte as 128 to 255 instead of a negative number.
        EXPECT_EQ(UTF8SequenceLength(c.at), c.length) << static_cast<int>(static_cast<u8>(c.at[0]));
    }
    EXPECT_EQ(UTF8SequenceLength(nullptr), 0);
}

// The rows cover each encoded length from 1 to 6 bytes. Four bytes carry 21 bits, up to 0x1FFFFF,
// so 0x200000 is the first value to need five; 0x7FFFFFFF fills all 31 bits of the six-byte form.
// The encoder returns the length without the terminator it writes.
TEST(UTF8Characters, EncodeAndDecodeRoundTrip)
{
    struct Case
    {
        u32 codePoint;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {0x41, {0x41}},
        {0xE9, {0xC3, 0xA9}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codePoint);
        // Seven bytes hold the longest encoding, 6, and its terminator.
        ExactBuffer out(7);
        EXPECT_EQ(EncodeUTF8(out.Data(), c.codePoint), c.bytes.size());
        // One byte more than the encoding is compared, so the terminator is checked too.
        EXPECT_EQ(Bytes(out.Data(), c.bytes.size() + 1), [&] {
            std::vector<u8> terminated = c.bytes;
            terminated.push_back(0);
            return terminated;
        }());
        // DecodeUTF8 moves the pointer it is given, so it needs a variable of its own. It must
        // stop right behind the character, on the terminator.
        const char* cursor = out.Data();
        EXPECT_EQ(DecodeUTF8(&cursor), c.codePoint);
        EXPECT_EQ(cursor, out.Data() + c.bytes.size());
    }
}

// A broken sequence gives 0xFFFD and uses up only the bytes that belonged to it, so decoding
// resumes at the first byte that did not fit. After 0xE2 that is the '(' itself, which still comes
// out as a character.
TEST(UTF8Characters, DecoderNeverSkipsPastABadByteOrTheTerminator)
{
    auto bad = ExactText("\xE2\x28\xA1"); // the second byte is no continuation
    const char* cursor = bad.Data();
    EXPECT_EQ(DecodeUTF8(&cursor), 0xFFFDu);
    EXPECT_EQ(cursor, bad.Data() + 1);
    EXPECT_EQ(DecodeUTF8(&cursor), u32{'('});

    ExactBuffer<char> cut{'\xE2', '\x82', '\0'}; // the text ends inside the sequence
    cursor = cut.Data();
    EXPECT_EQ(DecodeUTF8(&cursor), 0xFFFDu);
    EXPECT_EQ(cursor, cut.Data() + 2);
    EXPECT_EQ(DecodeUTF8(&cursor), 0u);
    // At the terminator the result is 0 and the cursor stays put, so further calls cannot run past
    // the end.
    EXPECT_EQ(cursor, cut.Data() + 2);

    const char* none = nullptr;
    EXPECT_EQ(DecodeUTF8(&none), 0u);
    EXPECT_EQ(DecodeUTF8(nullptr), 0u);
}

// Three of the allowed characters go to the dots and the rest is split, with the odd one going to
// the end: 8 - 3 = 5 gives 2 in front and 3 behind. The accented row counts characters, not bytes:
// 9 - 3 = 6 gives 3 and 3. A text within the limit is copied unchanged.
TEST(TruncateMiddleUTF8, KeepsStartAndEnd)
{
    struct Case
    {
        const char* text;
        u32 maxChars;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdefghij", 7, "ab...ij"},
        {"abcdefghij", 8, "ab...hij"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 3, "..."},
        {"\xC3\xA9tude compl\xC3\xA8te", 9, "\xC3\xA9tu...\xC3\xA8te"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.maxChars));
        char out[64];
        EXPECT_EQ(TruncateMiddleUTF8(c.text, out, sizeof out, c.maxChars), out);
        EXPECT_STREQ(out, c.expected);
    }
}

// Refusal is a null result, where success returns the output pointer. Two characters cannot hold
// the dots, and 4 bytes are too few for 5 characters. An empty text is refused as well, not
// copied.
TEST(TruncateMiddleUTF8, RefusesBadArguments)
{
    char out[64];
    EXPECT_EQ(TruncateMiddleUTF8("abcdef", out, sizeof out, 2), nullptr);
    EXPECT_EQ(TruncateMiddleUTF8("abcdef", out, 4, 5), nullptr);
    EXPECT_EQ(TruncateMiddleUTF8("", out, sizeof out, 5), nullptr);
    EXPECT_EQ(TruncateMiddleUTF8(nullptr, out, sizeof out, 5), nullptr);
    EXPECT_EQ(TruncateMiddleUTF8("abcdef", nullptr, sizeof out, 5), nullptr);
    EXPECT_EQ(TruncateMiddleUTF8("abc\xFF", out, sizeof out, 5), nullptr); // not UTF-8
}

TEST(TruncateMiddleUTF8, NeverWritesPastTheOutputNorSplitsACharacter)
{
    // Ten two-byte characters: maxChars counts characters, outSize counts bytes.
    std::string text;
    for (int i = 0; i < 10; ++i)
    {
        text += "\xC3\xA9";
    }
    const std::string e = "\xC3\xA9";
    struct Case
    {
        u32 outSize;
        u32 maxChars;
        std::string expected;
    };
    // The first row keeps 7 - 3 = 4 characters: 4 bytes, 3 dots, 4 bytes and the terminator make
    // 12. With 11 bytes, only one is left over for the last character, which needs two, so it is
    // dropped whole. The dots are single bytes and may be cut, as in the row with 7. In the last
    // row 15 usable bytes hold seven characters, and the odd byte stays unused.
    const Case cases[] = {
        {12, 7, e + e + "..." + e + e}, // the whole result: 11 bytes
        {11, 7, e + e + "..." + e},     // one byte short: the last character goes whole
        {8, 7, e + e + "..."},
        {7, 7, e + e + ".."},
        {21, 20, text},
        {15, 12, e + e + e + e + e + e + e},  // fits by characters, not by bytes
        {16, 12, e + e + e + e + e + e + e},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.outSize) + " bytes, " + std::to_string(c.maxChars) + " characters");
        ExactBuffer out(c.outSize);
        EXPECT_EQ(TruncateMiddleUTF8(text.c_str(), out.Data(), c.outSize, c.maxChars), out.Data());
        EXPECT_EQ(std::string(out.Data()), c.expected);
        u32 count = 0;
        // Half a character at the cut would make this count fail.
        EXPECT_TRUE(CountUTF8Chars(out.Data(), c.outSize, &count));
    }
}

TEST(DigestToHex, UpperCaseDigitsHighNibbleFirst)
{
    u8 digest[16];
    for (u8 i = 0; i < 16; ++i)
    {
        digest[i] = i;
    }
    // Sixteen bytes give 32 digits, and the terminator makes 33.
    ExactBuffer out(33);
    ASSERT_TRUE(DigestToHex(digest, out.Data(), 33));
    EXPECT_STREQ(out.Data(), "000102030405060708090A0B0C0D0E0F");

    // These values put letters in both halves of a byte and show the order: 0xFE must read "FE",
    // not "EF".
    const u8 high[16] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    ASSERT_TRUE(DigestToHex(high, out.Data(), 33));
    EXPECT_STREQ(out.Data(), "FEDCBA9876543210ABCDEF0123456789");

    ExactBuffer tooSmall(32);
    EXPECT_FALSE(DigestToHex(digest, tooSmall.Data(), 32));
    // One byte too few means refusal before anything is written, so the buffer still holds its
    // initial 'x' bytes.
    EXPECT_EQ(std::string(tooSmall.Data(), 32), std::string(32, 'x'));
}
