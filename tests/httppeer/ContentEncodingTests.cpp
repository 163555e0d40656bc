/*
 * Checks generated bodies and Base64 text mainly by properties that hold over many offsets and
 * lengths. A generated byte depends on its offset alone, so any range can be compared with a slice
 * of one long body. Base64 must give back what went in, and must refuse text that an encoder would
 * not have written.
 */
#include "tools/httppeer/Base64.h"
#include "tools/httppeer/GeneratedContent.h"

#include <gtest/gtest.h>

#include <string>

using namespace HttpPeer;

TEST(GeneratedContent, AnyRangeMatchesTheBytesAtItsOffsets)
{
    const std::string whole = GeneratedBytes(0, 4096);
    // The largest pair, 4000 + 96, ends exactly at 4096, so substr never returns a shortened
    // slice.
    for (std::size_t offset : {0u, 1u, 7u, 8u, 9u, 1000u, 4000u})
    {
        for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 17u, 96u})
        {
            EXPECT_EQ(GeneratedBytes(offset, length), whole.substr(offset, length))
                << offset << "+" << length;
        }
    }
    for (std::size_t i = 0; i < whole.size(); ++i)
    {
        ASSERT_EQ(whole[i], GeneratedByte(i)) << i;
    }
}

TEST(GeneratedContent, ABodyShiftedByAnyOffsetDiffers)
{
    // A client that puts a range at the wrong offset must see different bytes.
    const std::string whole = GeneratedBytes(0, 1 << 16);
    for (std::size_t shift : {1u, 2u, 4u, 8u, 16u, 256u, 4096u})
    {
        EXPECT_NE(whole.substr(shift, 1024), whole.substr(0, 1024)) << shift;
    }
    EXPECT_EQ(GeneratedBytes(1ull << 40, 8), GeneratedBytes(1ull << 40, 8))
        << "a function of the offset alone";
}

TEST(Base64, RoundTripsEveryLengthAndByte)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
    {
        bytes += static_cast<char>(i);
    }
    for (std::size_t length = 0; length <= bytes.size(); ++length)
    {
        // Slices come from the end, so even the shortest ones hold high bytes: length 1 is the
        // byte 255.
        const std::string slice = bytes.substr(bytes.size() - length);
        const std::optional<std::string> back = DecodeBase64(EncodeBase64(slice));
        ASSERT_TRUE(back.has_value()) << length;
        EXPECT_EQ(*back, slice) << length;
    }
    EXPECT_EQ(EncodeBase64("abc\r\n"), "YWJjDQo=");
    EXPECT_EQ(EncodeBase64("f"), "Zg==");
}

TEST(Base64, RefusesTextThatIsNotCanonical)
{
    // "Zh==" would decode to the same "f" as "Zg==", but its unused low bits are not zero.
    for (const char* text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v!A==", "Zm 9v", "=Zm9"})
    {
        EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
    }
    EXPECT_EQ(DecodeBase64("").value(), "");
}
