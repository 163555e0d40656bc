/*
 * Formatting is checked for its "%I64" support, for how it cuts text, and for calls with no room
 * or no format. The result is the length of the whole text, even when the buffer holds less of it,
 * so a caller can detect a cut by comparing it with the size. The last test sends the same
 * modifier through DebugPrint and reads it back from stderr.
 */
#include "core/memory/Memory.h"
#include "core/text/String.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Halvorne;
using namespace Halvorne::String;
using TestSupport::ExactBuffer;

namespace
{
// VFormat takes a va_list, so this wrapper turns ordinary arguments into one and closes it again
// before returning.
int CallVFormat(char* buffer, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VFormat(buffer, size, format, args);
    va_end(args);
    return result;
}
} // namespace

TEST(StringFormat, ReadsTheForeign64BitModifier)
{
    char buffer[1024];
    EXPECT_EQ(FormatFixed(buffer, "%I64d", INT64_C(123456789012345)), 15);
    EXPECT_STREQ(buffer, "123456789012345");

    FormatFixed(buffer, "%I64u|%I64x|%I64d", UINT64_MAX, UINT64_C(0xABCDEF0123), INT64_C(-5000000000));
    EXPECT_STREQ(buffer, "18446744073709551615|abcdef0123|-5000000000");

    Format(buffer, sizeof buffer, "%s=%I64d", "size", INT64_C(1) << 40);
    EXPECT_STREQ(buffer, "size=1099511627776");
}

TEST(StringFormat, CutsTheTextAndGivesItsWholeLength)
{
    const std::string text(2000, 'q');
    char buffer[1024];
    EXPECT_EQ(FormatFixed(buffer, "%s", text.c_str()), 2000);
    // The last of the 1024 bytes is the terminator, which leaves 1023 characters.
    EXPECT_EQ(std::string(buffer), text.substr(0, 1023));

    ExactBuffer exact(4);
    EXPECT_EQ(Format(exact.Data(), 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(exact.Data(), "abc");

    ExactBuffer one(1);
    EXPECT_EQ(Format(one.Data(), 1, "%d", 12345), 5);
    EXPECT_STREQ(one.Data(), "");
}

TEST(StringFormat, WritesNothingWithoutRoom)
{
    ExactBuffer none(0); // any write, buffer[-1] included, lands outside
    EXPECT_EQ(Format(none.Data(), 0, "%s", "abc"), 0);
    EXPECT_EQ(CallVFormat(none.Data(), 0, "%s", "abc"), 0);
    EXPECT_EQ(CallVFormat(nullptr, 16, "%s", "abc"), 0);
    EXPECT_EQ(Format(nullptr, 16, "%s", "abc"), 0);
}

TEST(StringFormat, NullFormatGivesTheEmptyText)
{
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(Format(buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");
    // The text is marked again, terminator included, so that the second call has to empty it
    // itself.
    std::memcpy(buffer, "xxxxxxx", 8);
    EXPECT_EQ(CallVFormat(buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(StringFormat, LongRewrittenFormatIsCutWithoutAPartialDirective)
{
    // The rewritten format holds at most 2047 characters; what lies past that is lost,
    // and a directive the cut runs through is dropped whole.
    struct Case
    {
        std::string format;
        std::string expected;
    };
    // The modifier shrinks when rewritten, "%I64d" to "%lld", and the limit counts the rewritten
    // text. In the fifth case those 4 characters leave room for 2043 letters. In the sixth, 2044
    // letters and "%%" make 2046, so only the "%" of the directive would fit, and it is dropped.
    const Case cases[] = {
        {std::string(2046, 'a') + "%I64d", std::string(2046, 'a')},  // cut after "%"
        {std::string(2045, 'a') + "%I64d", std::string(2045, 'a')},  // cut after "%l"
        {std::string(2044, 'a') + "%I64d", std::string(2044, 'a')},  // cut after "%ll"
        {std::string(3000, 'a') + "%I64d", std::string(2047, 'a')},
        {"%I64d" + std::string(2100, 'a'), "77" + std::string(2043, 'a')},
        {std::string(2044, 'a') + "%%%I64d", std::string(2044, 'a') + "%"}, // "%%" stays whole
    };
    // At 4096 bytes the output is larger than the longest rewritten format, so a cut seen here
    // comes from the format and not from this buffer.
    std::string buffer(4096, '\0');
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format.size());
        Format(buffer.data(), static_cast<u32>(buffer.size()), c.format.c_str(), INT64_C(77));
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
    }
}

TEST(StringFormat, DebugPrintFormatsThroughTheCoreFormatter)
{
    // Built at run time: the printf check on DebugPrint does not know "%I64".
    const std::string format = std::string("value=%I") + "64d\n";
    // The capture has to begin before the print, or the text would go to the real stderr.
    testing::internal::CaptureStderr();
    Memory::DebugPrint(format.c_str(), INT64_C(9876543210));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value=9876543210\n");
}
