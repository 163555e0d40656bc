#pragma once
// A fixture for layout tests: an image cache over a bundle of its own (images
// "logo.png", "button_up.png", "box.png", "tick.png", "bar.png" and "warning.png"
// through the recording back end), an image resolver that maps "{Logo}" to "logo.png"
// and leaves other names alone, and a text resolver that marks what it resolved.

#include "gui/drawing/ImageCache.h"
#include "gui/widgets/Resolvers.h"

#include "tests/gui/support/RecordingBackEnd.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace TestSupport
{
class LayoutFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string bundle = m_dir / "Test.app";
        ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bundle + "/Contents").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bundle + "/Contents/Resources").c_str(), 0755), 0);
        for (const char* name : {"logo.png", "button_up.png", "box.png", "tick.png", "bar.png", "warning.png"})
        {
            WriteFile(bundle + "/Contents/Resources/" + name, "png");
        }
        ui::SetImageCache(std::make_shared<ui::ImageCache>(m_backEnd, bundle));
        ui::SetImageResolver([](const std::string& name) { return name == "{Logo}" ? "logo.png" : name; });
        ui::SetTextResolver([](const std::string& text) { return "L(" + text + ")"; });
        ui::SetCurrentFontFamily("");
    }
    void TearDown() override
    {
        ui::SetImageCache(nullptr);
        ui::SetImageResolver(nullptr);
        ui::SetTextResolver(nullptr);
    }

    static std::string NameOf(const ui::ImageHandle& image)
    {
        const auto* recorded = dynamic_cast<const RecordedImage*>(image.get());
        return recorded ? recorded->name : "";
    }

    TempDir m_dir;
    RecordingBackEnd m_backEnd;
};
} // namespace TestSupport
