/*
 * Checks the conversion of UTF-8 text to zero-terminated UTF-16, for short, long, cut-off and null
 * input.
 */
#include "core/memory/AutoWideBuffer.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::String;
using TestSupport::ExactText;

namespace
{
// Stops at the first zero unit, so it relies on the buffer being terminated.
std::vector<u16> Units(const AutoWideBuffer& buffer)
{
    std::vector<u16> units;
    for (const u16* at = buffer.Text(); *at; ++at)
    {
        units.push_back(*at);
    }
    return units;
}
} // namespace

TEST(AutoWideBuffer, ConvertsToUTF16WithSurrogatePairs)
{
    const AutoWideBuffer buffer("a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(Units(buffer), (std::vector<u16>{0x61, 0xE9, 0xD83D, 0xDE00}));
    // 1 + 2 + 4 input bytes and one more give 8, though only four units are written: Count is not
    // the text's length.
    EXPECT_EQ(buffer.Count(), 8u); // bytes plus one
}

TEST(AutoWideBuffer, LongTextsGoToTheHeapWhole)
{
    std::string text(1000, 'w');
    text += "\xE2\x82\xAC"; // a euro sign at the very end
    const AutoWideBuffer buffer(text.c_str());
    ASSERT_TRUE(buffer.IsValid());
    const std::vector<u16> units = Units(buffer);
    // The euro sign takes three bytes but one unit, so 1000 + 1 units come out.
    ASSERT_EQ(units.size(), 1001u);
    EXPECT_EQ(units.front(), u16{'w'});
    EXPECT_EQ(units.back(), 0x20ACu);
}

TEST(AutoWideBuffer, TextEndingInsideASequenceKeepsWhatCameBefore)
{
    auto text = ExactText("ab\xE2\x82"); // the euro sign's last byte is missing
    const AutoWideBuffer buffer(text.Data());
    EXPECT_EQ(Units(buffer), (std::vector<u16>{'a', 'b'}));

    const AutoWideBuffer empty(nullptr);
    EXPECT_EQ(empty.Text()[0], 0);
}
