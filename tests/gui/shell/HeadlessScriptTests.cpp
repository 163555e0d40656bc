// The headless shell's scripts: parsed step by step with the line of the first fault,
// and run against a shown screen (clicks by layer id, the clock, keys, folder answers,
// pictures, quitting).
#include "gui/shell/headless/HeadlessScript.h"

#include "gui/draw/CairoImage.h"

#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

namespace
{
using TestSupport::ShellFixture;
using ui::ScriptStep;

// A plain TEST is enough here, since parsing needs neither a shell nor a shown screen.
TEST(HeadlessScript, StepsAreReadOneALine)
{
    std::vector<ScriptStep> steps;
    std::string error;
    // The adjacent literals join into one text, so only the \n marks divide lines. The spacing
    // varies on purpose: an indented step, a \r\n ending, tabs and doubled spaces between words,
    // trailing spaces after a folder, and a last line with no newline.
    ASSERT_TRUE(ui::ParseHeadlessScript("# accept the defaults\n"
                                        "wait 660\n"
                                        "\n"
                                        "  move install_button\r\n"
                                        "click\tinstall_button\n"
                                        "key return\n"
                                        "key enter\n"
                                        "folder /home/me/My Games  \n"
                                        "folder cancel\n"
                                        "save /tmp/shots/install screen.png\n"
                                        "quit\n"
                                        "wait for splash 60000\n"
                                        "wait  end\t600000\n"
                                        "when error quit\n"
                                        "when splash click install_button\n"
                                        "when splash save /tmp/shots/splash.png",
                                        steps, error))
        << error;
    const std::vector<ScriptStep> expected = {
        {ui::SCRIPT_WAIT, 660, "", 2, ""},
        {ui::SCRIPT_MOVE, 0, "install_button", 4, ""},
        {ui::SCRIPT_CLICK, 0, "install_button", 5, ""},
        {ui::SCRIPT_KEY_RETURN, 0, "", 6, ""},
        {ui::SCRIPT_KEY_ENTER, 0, "", 7, ""},
        {ui::SCRIPT_FOLDER, 0, "/home/me/My Games", 8, ""},
        {ui::SCRIPT_CANCEL_FOLDER, 0, "", 9, ""},
        {ui::SCRIPT_SAVE, 0, "/tmp/shots/install screen.png", 10, ""},
        {ui::SCRIPT_QUIT, 0, "", 11, ""},
        {ui::SCRIPT_WAIT_SCREEN, 60000, "splash", 12, ""},
        {ui::SCRIPT_WAIT_END, 600000, "", 13, ""},
        {ui::SCRIPT_QUIT, 0, "", 14, "error"},
        {ui::SCRIPT_CLICK, 0, "install_button", 15, "splash"},
        {ui::SCRIPT_SAVE, 0, "/tmp/shots/splash.png", 16, "splash"},
    };
    EXPECT_EQ(steps, expected);
    // Every kind of step above must survive being written out and read back. The script line is
    // left out of the comparison because a step formatted alone has lost the lines that stood
    // before it, such as the three ahead of the move.
    for (const ScriptStep& step : expected)
    {
        std::vector<ScriptStep> again;
        ASSERT_TRUE(ui::ParseHeadlessScript(ui::FormatScriptStep(step), again, error)) << error;
        // An ASSERT, because the checks below index the first element.
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].action, step.action);
        EXPECT_EQ(again[0].argument, step.argument);
        EXPECT_EQ(again[0].milliseconds, step.milliseconds);
        EXPECT_EQ(again[0].when, step.when);
    }
}

TEST(HeadlessScript, TheFirstFaultyLineIsNamed)
{
    // The script is a std::string because one case holds a NUL, where a C string would end. Its
    // explicit length of 15 counts "wait 1" (6), the newline (1), "click a" (7) and the NUL itself
    // (1).
    const struct
    {
        std::string script;
        const char* error;
    } cases[] = {
        {"wait 10\njump", "line 2: unknown step \"jump\""},
        {"wait", "line 1: wait takes milliseconds"},
        {"wait -5", "line 1: wait takes milliseconds"},
        {"wait 10ms", "line 1: wait takes milliseconds"},
        {"wait 86400001", "line 1: wait takes milliseconds"},
        {"wait 99999999999999999999999", "line 1: wait takes milliseconds"},
        {"wait 10 20", "line 1: unexpected \"20\""},
        {"click", "line 1: click names no layer"},
        {"click a b", "line 1: unexpected \"b\""},
        {"key space", "line 1: key is"},
        {"folder   ", "line 1: folder names no folder"},
        {"save", "line 1: save names no file"},
        {"quit now", "line 1: unexpected \"now\""},
        {std::string("wait 1\nclick a\0b", 15), "line 2: holds a NUL byte"},
        {"wait for splash", "line 1: wait for takes a screen and milliseconds"},
        {"wait for 600", "line 1: wait for takes a screen and milliseconds"},
        {"wait for splash soon", "line 1: wait for takes a screen and milliseconds"},
        {"wait for splash 86400001", "line 1: wait for takes a screen and milliseconds"},
        {"wait for splash 10 install", "line 1: unexpected \"install\""},
        {"wait end", "line 1: wait end takes milliseconds"},
        {"wait end -1", "line 1: wait end takes milliseconds"},
        {"when", "line 1: when names no screen"},
        {"when splash", "line 1: unknown step \"\""},
        {"when splash jump", "line 1: unknown step \"jump\""},
        {"when splash wait 10", "line 1: when takes a move, click, key"},
        {"when splash wait end 10", "line 1: when takes a move, click, key"},
        {"when splash when error quit", "line 1: when takes a move, click, key"},
        {"when splash click", "line 1: click names no layer"},
        {"when error quit now", "line 1: unexpected \"now\""},
    };
    for (const auto& c : cases)
    {
        std::vector<ScriptStep> steps{{ui::SCRIPT_QUIT, 0, "kept", 1, ""}};
        std::string error;
        EXPECT_FALSE(ui::ParseHeadlessScript(c.script, steps, error)) << c.script;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.script << ": " << error;
        EXPECT_EQ(steps.size(), 1u) << "a refused script leaves the steps as they were";
    }
    std::vector<ScriptStep> steps;
    std::string error;
    // An empty script is valid and simply has no steps; it is not refused as a fault.
    EXPECT_TRUE(ui::ParseHeadlessScript("", steps, error));
    EXPECT_TRUE(steps.empty());
}

TEST_F(ShellFixture, ScriptsDriveTheShownScreen)
{
    auto shell = Show(1);
    TestSupport::TempDir out;
    std::vector<ScriptStep> steps;
    std::string error;
    // The slash binds tighter than the plus, and the literals after it join first, so the folder
    // is put before "hover.png" together with the rest of the script. The move comes before the
    // save so that the picture catches the button hovered.
    ASSERT_TRUE(ui::ParseHeadlessScript("wait 700\n"
                                        "move install_button\n"
                                        "save " + out / "hover.png\n"
                                        "click install_button\n"
                                        "key return\n"
                                        "folder /home/me/Games\n"
                                        "quit\n",
                                        steps, error))
        << error;
    ASSERT_TRUE(ui::RunHeadlessScript(*shell, steps, error)) << error;
    // The clock ticks every 330 milliseconds, so a wait of 700 passes 330 and 660 and stops short
    // of 990.
    EXPECT_EQ(m_controller.ticks, 2);
    EXPECT_EQ(m_controller.clicks, 1);
    EXPECT_EQ(m_controller.keys, 1);
    EXPECT_EQ(m_controller.quitRequests, 1); // the worker runs: quitting waits for it
    std::string path;
    // The script's folder step only queued an answer; this call takes it and adds the given name
    // to the chosen folder.
    EXPECT_TRUE(shell->BrowseForFolder(path, "Wyndmoor"));
    EXPECT_EQ(path, "/home/me/Games/Wyndmoor");
    // The saved picture shows the button hovered (blue).
    std::shared_ptr<const ui::CairoImage> saved;
    ASSERT_TRUE(ui::LoadPngImageFile(out / "hover.png", saved, error)) << error;
    // Rows are counted from the top here, so row 205 of 300 lies near y 95 in bottom-up window
    // points, inside the button's 60 to 100, and column 145 is inside its 140 to 260. That is near
    // a corner, away from the label's ink. Rows are stepped by the stride, which may be wider than
    // the pixels, and each pixel takes 4 bytes. The numbers hold only at scale 1.
    const unsigned char* pixel = cairo_image_surface_get_data(saved->Surface()) +
                                 205 * cairo_image_surface_get_stride(saved->Surface()) + 4 * 145;
    // The hover colour's blue of 0.8 is 204 of 255, or 0xcc, with 2 allowed for rounding.
    EXPECT_NEAR(pixel[0], 0xcc, 2); // blue, in the surface's BGRA bytes
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);

    // A layer the screen lacks, or a picture that cannot be written, stops the run.
    ASSERT_TRUE(ui::ParseHeadlessScript("click install_button\nclick cancel_button\nclick install_button", steps,
                                        error));
    EXPECT_FALSE(ui::RunHeadlessScript(*shell, steps, error));
    EXPECT_EQ(error, "line 2: the screen shown has no layer \"cancel_button\"");
    EXPECT_EQ(m_controller.clicks, 2);
    // The list is reused: a successful parse replaces its steps, so the earlier clicks do not run
    // again. Parsing does not look at the disk, so the absent folder only shows when the step
    // runs.
    ASSERT_TRUE(ui::ParseHeadlessScript("save " + out / "missing/x.png", steps, error));
    EXPECT_FALSE(ui::RunHeadlessScript(*shell, steps, error));
    EXPECT_EQ(error.rfind("line 1: cannot write", 0), 0u) << error;

    // Once the run has ended the rest of the script is not run.
    m_controller.workerRunning = false;
    ASSERT_TRUE(ui::ParseHeadlessScript("quit\nclick install_button", steps, error));
    // With no worker running, the quit ends the shell at once. Skipping the click after it counts
    // as success, so the result is true while the clicks stay at 2.
    EXPECT_TRUE(ui::RunHeadlessScript(*shell, steps, error));
    EXPECT_TRUE(shell->Terminated());
    EXPECT_EQ(m_controller.clicks, 2);
}
} // namespace
