// Positional formats never fail: a placeholder without its argument stays as written.
#include "gui/strings/PositionalFormat.h"

#include <gtest/gtest.h>

using Bootstrapper::FormatPositional;

TEST(PositionalFormat, SubstitutesOnlyItsOwnPlaceholders)
{
    const struct
    {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {"Installing… %1%%%", {"42"}, "Installing… 42%"},
        {"Space required: %1% (%2% available)", {"1.50 MB", "2.00 GB"}, "Space required: 1.50 MB (2.00 GB available)"},
        {"%2% before %1%", {"a", "b"}, "b before a"},
        {"%1% and %2%", {"only"}, "only and %2%"},     // too few arguments
        {"%s %d %x %", {"a"}, "%s %d %x %"},            // printf directives are plain text
        {"%0% %% %1", {"a"}, "%0% % %1"},
        {"%99999999999999999999999%", {"a"}, "%99999999999999999999999%"},
        {"%1%%1%", {"x"}, "xx"},
        {"", {}, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FormatPositional(c.format, c.arguments), c.expected) << c.format;
    }
}
