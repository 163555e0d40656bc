/*
 * A text value is taken through its three states: empty, borrowed from the caller, and held in a
 * counted block that copies share. The share count tells them apart, being 0 for the first two and
 * the number of holders for the third. Comparing Text() pointers with EXPECT_EQ compares
 * addresses, which shows that characters are shared and not copied.
 */
#include "core/text/SharedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

using namespace Halvorne;
using namespace Halvorne::String;

TEST(SharedText, EmptyAndBorrowedValuesHoldNoBlock)
{
    const SharedText empty;
    EXPECT_STREQ(empty.Text(), "");
    EXPECT_EQ(empty.ShareCount(), 0);

    const char* literal = "literal";
    const SharedText borrowed = SharedText::Borrow(literal);
    EXPECT_EQ(borrowed.Text(), literal);
    EXPECT_EQ(borrowed.ShareCount(), 0);
    const SharedText copy = borrowed;
    EXPECT_EQ(copy.Text(), literal);

    const std::string owner = "owned elsewhere";
    // The borrowed text points into owner's characters, so owner has to outlive it.
    EXPECT_EQ(SharedText::Borrow(owner).Text(), owner.c_str());
    EXPECT_EQ(SharedText::Borrow(nullptr).Length(), 0u);
}

TEST(SharedText, CopiesShareOneBlockThatOutlivesTheFirstOwner)
{
    SharedText second;
    {
        SharedText first = SharedText::FromString("shared words");
        EXPECT_EQ(first.ShareCount(), 1);
        second = first;
        EXPECT_EQ(first.Text(), second.Text());
        EXPECT_EQ(second.ShareCount(), 2);
    }
    // Freed too early, this read would be a use after free.
    EXPECT_STREQ(second.Text(), "shared words");
    // The inner scope has destroyed first, which lowers the count from 2 to 1 and leaves the block
    // to second.
    EXPECT_EQ(second.ShareCount(), 1);
    EXPECT_EQ(second.Length(), 12u);
}

TEST(SharedText, AssignmentReleasesThePreviousBlock)
{
    SharedText target = SharedText::FromString("old");
    const SharedText source = SharedText::FromString("new");
    target = source; // a leak of "old" is reported at exit
    EXPECT_STREQ(target.Text(), "new");
    EXPECT_EQ(source.ShareCount(), 2);

    const SharedText& alias = target; // sharing with oneself must not free the block
    target = alias;
    EXPECT_STREQ(target.Text(), "new");
    // Source and target are still the two holders; a self-assignment must not change the count.
    EXPECT_EQ(source.ShareCount(), 2);

    target.Release();
    EXPECT_STREQ(target.Text(), "");
    EXPECT_EQ(source.ShareCount(), 1);
}

TEST(SharedText, AllocateGivesRoomForTheCallerToFill)
{
    SharedText text;
    char* characters = text.Allocate(5);
    ASSERT_NE(characters, nullptr);
    EXPECT_STREQ(text.Text(), "");
    // Five characters are copied without a terminator, so the block must already hold a zero
    // behind them.
    std::memcpy(characters, "hello", 5);
    EXPECT_STREQ(text.Text(), "hello");
    EXPECT_EQ(text.Length(), 5u);
    EXPECT_EQ(text.ShareCount(), 1);

    SharedText moved = std::move(text);
    EXPECT_STREQ(moved.Text(), "hello");
    // A move hands the block over, so the count stays 1 where a copy would raise it to 2.
    EXPECT_EQ(moved.ShareCount(), 1);
    EXPECT_EQ(text.ShareCount(), 0); // the moved-from value is the empty text
    EXPECT_STREQ(text.Text(), "");
}
