// The picture tool: a layout and a script from files give the pictures the script
// saves; a broken script or layout is refused with its reason and status 1.
#include "gui/draw/CairoImage.h"

#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace
{
using TestSupport::ShellFixture;

// Runs the tool; gives its exit status and what it wrote on standard error.
int RunTool(const std::string& arguments, std::string& errors)
{
    const std::string command = std::string(HALVORNE_GUI_SHOT) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return -1;
    }
    char buffer[256];
    errors.clear();
    while (std::fgets(buffer, sizeof buffer, pipe))
    {
        errors += buffer;
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ShellFixture, TheToolSavesWhatTheScriptAsksFor)
{
    const std::string bundle = m_dir / "Test.app";
    TestSupport::WriteFile(m_dir / "screen.json", TestSupport::kShellLayout);
    TestSupport::WriteFile(m_dir / "shot.txt", "move install_button\nsave " + m_dir / "hover.png\nquit\n");
    std::string errors;
    ASSERT_EQ(RunTool("'" + bundle + "' '" + m_dir / "screen.json" + "' '" + m_dir / "shot.txt" + "' --scale 2",
                      errors),
              0)
        << errors;
    std::shared_ptr<const ui::CairoImage> picture;
    std::string error;
    ASSERT_TRUE(ui::LoadPngImageFile(m_dir / "hover.png", picture, error)) << error;
    EXPECT_EQ(picture->Width(), 800);
    EXPECT_EQ(picture->Height(), 600);

    TestSupport::WriteFile(m_dir / "bad.txt", "wait soon\n");
    EXPECT_EQ(RunTool("'" + bundle + "' '" + m_dir / "screen.json" + "' '" + m_dir / "bad.txt" + "'", errors), 1);
    EXPECT_NE(errors.find("line 1: wait takes milliseconds"), std::string::npos) << errors;
    TestSupport::WriteFile(m_dir / "broken.json", "{\"screen\": ");
    EXPECT_EQ(RunTool("'" + bundle + "' '" + m_dir / "broken.json" + "' '" + m_dir / "shot.txt" + "'", errors), 1);
    EXPECT_NE(errors.find("no screen layout"), std::string::npos) << errors;
    EXPECT_EQ(RunTool("'" + bundle + "' only-two", errors), 2);
    EXPECT_EQ(RunTool("'" + bundle + "' a b --scale 0", errors), 2);
}
} // namespace
