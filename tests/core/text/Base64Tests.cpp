/*
 * Base64 text is produced and read back through two helpers that give the coder a buffer of just
 * the computed size and turn a refusal into the text "(failed)". The length argument works both
 * ways: it carries the capacity in and the count of bytes written out. The failure tests call the
 * coder directly, because they also check what is left in the buffer or the length.
 */
#include "core/text/Base64.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvorne;
using TestSupport::ExactBuffer;

namespace
{
const u8* BytesOf(const std::string& text)
{
    return reinterpret_cast<const u8*>(text.data());
}

std::string Encoded(const std::string& plain)
{
    // Each started group of three bytes takes four characters, so the division rounds up: 4 bytes
    // give (4 + 2) / 3 * 4 = 8.
    const int capacity = static_cast<int>((plain.size() + 2) / 3 * 4);
    ExactBuffer<u8> out(static_cast<size_t>(capacity));
    int length = capacity;
    if (!Base64::Encode(out.Data(), &length, BytesOf(plain), static_cast<u32>(plain.size())))
    {
        return "(failed)";
    }
    return std::string(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(length));
}

std::string Decoded(const std::string& text)
{
    // Padding is not subtracted, so "Zg==" gets room for 3 bytes although it decodes to 1; the
    // length set by Decode gives the true end.
    const u32 capacity = static_cast<u32>(text.size() * 3 / 4);
    ExactBuffer<u8> out(capacity);
    u32 length = capacity;
    if (!Base64::Decode(out.Data(), &length, text.data(), static_cast<u32>(text.size())))
    {
        return "(failed)";
    }
    return std::string(reinterpret_cast<const char*>(out.Data()), length);
}
} // namespace

TEST(Base64, PublishedVectorsBothWays)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors)
    {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Encoded(plain), text);
        EXPECT_EQ(Decoded(text), plain);
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
    {
        all.push_back(static_cast<char>(255 - i));
    }
    // The three lengths leave 2, 0 and 1 bytes after the last whole group, so the text ends in
    // one, no and two padding characters.
    for (size_t length : {size_t{254}, size_t{255}, size_t{256}})
    {
        const std::string plain = all.substr(0, length);
        const std::string text = Encoded(plain);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(Decoded(text), plain);
    }
}

TEST(Base64, EncodeNeedsRoomForWholeGroups)
{
    ExactBuffer<u8> out(3, 'x');
    int length = 3;
    const u8 one[] = {'f'};
    // One byte still becomes four characters, "Zg==", so a capacity of 3 is refused before
    // anything is written.
    EXPECT_FALSE(Base64::Encode(out.Data(), &length, one, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), 3), "xxx");

    length = -1;
    EXPECT_FALSE(Base64::Encode(out.Data(), &length, one, 1));
    EXPECT_FALSE(Base64::Encode(out.Data(), nullptr, one, 1));
}

TEST(Base64, DecodeRejectsMalformedInput)
{
    struct Case
    {
        std::string text;
        u32 decodedBefore; // *length after the failure
    };
    const Case cases[] = {
        {"Zg=A", 0},     // a padded third character needs a padded fourth
        {"Zm9vZm9!", 3}, // outside the alphabet, after one good group
        {"Z!==", 0},
        {"=Zm9", 0},
        {"Zm-v", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // There is room for as many bytes as the text has characters, so a refusal here comes from
        // the text and not from the capacity.
        std::vector<u8> out(c.text.size());
        u32 length = static_cast<u32>(out.size());
        EXPECT_FALSE(Base64::Decode(out.data(), &length, c.text.data(), static_cast<u32>(c.text.size())));
        EXPECT_EQ(length, c.decodedBefore);
    }

    u8 out[16];
    u32 length = sizeof out;
    EXPECT_FALSE(Base64::Decode(out, &length, "Zm9", 3)); // not a multiple of 4
    length = 2;
    EXPECT_FALSE(Base64::Decode(out, &length, "Zm9v", 4)); // capacity below 3
    EXPECT_EQ(length, 2u);
}

TEST(Base64, DecodingEndsAfterThePaddedGroup)
{
    // A padded group closes the text. What follows is neither decoded nor checked, so even
    // characters outside the alphabet do no harm there.
    EXPECT_EQ(Decoded("Zg==Zm9v"), "f");
    EXPECT_EQ(Decoded("Zm8=!!!!"), "fo");
}
