/*
 * Checks that the machine name equals the host name, is cut and terminated to fit a short buffer,
 * and is refused without a buffer.
 */
#include "platform/MachineName.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>

using namespace Halvorne::Platform;

namespace
{
TEST(MachineName, IsTheHostName)
{
    char expected[HOST_NAME_MAX + 1] = {};
    // One byte less than the array, so its last zero ends the name even if gethostname does not.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    char name[256];
    ASSERT_TRUE(GetMachineName(name, sizeof name));
    EXPECT_STREQ(name, expected);
}

TEST(MachineName, IsCutToTheBuffer)
{
    char full[256];
    ASSERT_TRUE(GetMachineName(full, sizeof full));
    char small[3] = {'x', 'x', 'x'};
    ASSERT_TRUE(GetMachineName(small, sizeof small));
    // Two characters and the terminator fit.
    EXPECT_EQ(std::strlen(small), std::min<std::size_t>(2, std::strlen(full)));
    EXPECT_EQ(std::strncmp(small, full, 2), 0);
    EXPECT_FALSE(GetMachineName(nullptr, 10));
    char untouched = 'u';
    EXPECT_FALSE(GetMachineName(&untouched, 0));
    EXPECT_EQ(untouched, 'u');
}
} // namespace
