/*
 * Checks that AutoBuffer keeps its own copy of a C string, inside the object when the text is
 * short and elsewhere when it is long, and that null reads as an empty text. The address of the
 * copied text, compared with the object's own bounds, shows which storage was picked.
 */
#include "core/memory/AutoBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::String;

namespace
{
bool LiesInside(const void* object, size_t objectSize, const void* at)
{
    const auto* begin = static_cast<const char*>(object);
    const auto* p = static_cast<const char*>(at);
    return p >= begin && p < begin + objectSize;
}
} // namespace

TEST(AutoBuffer, KeepsShortTextsInlineAndLongOnesOnTheHeap)
{
    struct Case
    {
        size_t length;
        bool inlineExpected;
    };
    // 299 characters plus the terminator fill 300 bytes, the largest case still inline; 300
    // characters need 301 and move out.
    const Case cases[] = {{0, true}, {1, true}, {299, true}, {300, false}, {5000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'p');
        if (!text.empty())
        {
            // back() on an empty string is undefined, hence the guard.
            text.back() = 'z'; // the last character must arrive too
        }
        const AutoBuffer buffer(text.c_str());
        ASSERT_TRUE(buffer.IsValid());
        EXPECT_EQ(buffer.Text(), text);
        EXPECT_NE(buffer.Text(), text.c_str());
        EXPECT_EQ(buffer.Size(), c.length + 1);
        EXPECT_EQ(buffer.Length(), c.length);
        EXPECT_EQ(LiesInside(&buffer, sizeof buffer, buffer.Text()), c.inlineExpected);
    }
}

TEST(AutoBuffer, NullCopiesAsTheEmptyText)
{
    const AutoBuffer buffer(nullptr);
    EXPECT_STREQ(buffer.Text(), "");
    EXPECT_EQ(buffer.Size(), 1u);
    EXPECT_TRUE(buffer.IsValid());
}
