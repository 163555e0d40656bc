// A link without a handler opens its resolved URL through xdg-open (a fake one, first on
// PATH, that writes its arguments). A browser is never root's: where the tests run as
// root, the clicks are a user's of its own (tests/support/OtherUser.h).
#include "gui/widgets/Label.h"
#include "gui/widgets/Resolvers.h"
#include "gui/widgets/Screen.h"

#include "tests/support/OtherUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
// Only used where the tests run as root. The temporary folder is given to this uid and the clicks
// run under it, so both places must use the same number.
constexpr uid_t kBrowserUser = 4343;

class LinkBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        // The fixture's folder goes in front of the old PATH, so a search for xdg-open meets the
        // fake before an installed one.
        setenv("PATH", (m_bin.Path() + ":" + m_oldPath).c_str(), 1);
        // The script appends one line for each argument. A second opening would therefore lengthen
        // the file instead of replacing its text, which is what lets the test prove that a click
        // opened nothing.
        TestSupport::WriteFile(m_bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Args() + "'\n");
        // Without the execute bit a PATH search would pass the fake over and could reach a real
        // xdg-open.
        ASSERT_EQ(chmod((m_bin / "xdg-open").c_str(), 0755), 0);
        if (TestSupport::IsRoot())
        {
            // The script runs as this user and creates its output file in the folder, so the user
            // must be able to write there.
            ASSERT_EQ(chown(m_bin.Path().c_str(), kBrowserUser, kBrowserUser), 0);
        }
        ui::SetTextResolver([](const std::string& text) {
            return text == "{EulaUrl}" ? std::string("https://example.test/eula") : text;
        });
    }
    void TearDown() override
    {
        // PATH and the text resolver belong to the whole process. Left in place, they would reach
        // the tests that run afterwards.
        setenv("PATH", m_oldPath.c_str(), 1);
        ui::SetTextResolver(nullptr);
    }
    std::string Args() const { return m_bin / "args"; }

    TestSupport::TempDir m_bin;
    std::string m_oldPath;
};
} // namespace

TEST_F(LinkBrowser, OpensTheResolvedUrlUnlessAHandlerIsBound)
{
    const auto clicks = [this] {
        ui::Screen screen("screen.splash");
        auto owned = std::make_unique<ui::Link>();
        owned->bounds = {0, 0, 100, 20};
        owned->urlSource = "{EulaUrl}";
        auto* link = static_cast<ui::Link*>(screen.Add(std::move(owned)));
        screen.Localize();
        EXPECT_EQ(link->url, "https://example.test/eula");

        screen.OnMouseDown(5, 5);
        screen.OnMouseUp(5, 5);
        // The file is read straight after the release, so this relies on the script having
        // finished by the time OnMouseUp returns.
        EXPECT_EQ(TestSupport::ReadFile(Args()), "https://example.test/eula\n");

        int handled = 0;
        link->onClick = [&handled](ui::Link*) { ++handled; };
        screen.OnMouseDown(5, 5);
        screen.OnMouseUp(5, 5);
        EXPECT_EQ(handled, 1);
        // Still a single line: the bound handler took the second click and the script was not run
        // again.
        EXPECT_EQ(TestSupport::ReadFile(Args()), "https://example.test/eula\n");
        return !::testing::Test::HasFailure();
    };
    // The two branches report success differently: RunAsUser by 0, the direct call by true.
    EXPECT_TRUE(TestSupport::IsRoot() ? TestSupport::RunAsUser(kBrowserUser, clicks) == 0 : clicks());
}
