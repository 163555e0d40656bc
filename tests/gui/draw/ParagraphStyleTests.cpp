// Layout flags to paragraph styles.
#include "gui/draw/ParagraphStyle.h"

#include <gtest/gtest.h>

namespace
{
struct StyleCase
{
    ui::LayoutFlags flags;
    ui::ParagraphStyle style;
};

TEST(ParagraphStyle, FlagsChooseLineBreakingAndAlignment)
{
    using ui::LINE_BREAK_CLIP;
    using ui::LINE_BREAK_TRUNCATE_MIDDLE;
    using ui::LINE_BREAK_WORD_WRAP;
    const StyleCase cases[] = {
        {{}, {LINE_BREAK_WORD_WRAP, false}},
        {{true}, {LINE_BREAK_CLIP, false}},
        {{false, true}, {LINE_BREAK_WORD_WRAP, true}},
        {{true, true, true}, {LINE_BREAK_CLIP, true}},
        // Vertical centring alone changes nothing here.
        {{false, false, true}, {LINE_BREAK_WORD_WRAP, false}},
        {{false, false, false, true}, {LINE_BREAK_TRUNCATE_MIDDLE, false}},
        // Truncating wins over clipping.
        {{true, true, false, true}, {LINE_BREAK_TRUNCATE_MIDDLE, true}},
        // Entries beyond the four are not read.
        {{false, false, false, false, true, true}, {LINE_BREAK_WORD_WRAP, false}},
    };
    for (const StyleCase& c : cases)
    {
        EXPECT_EQ(ui::MakeParagraphStyle(c.flags), c.style) << c.flags.size();
    }
}
} // namespace
