// halvorne-gui-shot <bundle.app> <layout.json> <script> [--scale <pixels a point>]
//
// Shows the layout (its pictures from the bundle's resources, its texts as they stand)
// in the headless shell, in the bundle's pinned fonts when it has them, and runs the
// script on it (see HeadlessScript.h); "save <file>" steps write the pictures. Exit
// status 0 when the script ran, 1 with the reason on standard error, 2 for bad usage.
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/layout/ScreenBuilder.h"
#include "gui/layout/ScreenLoader.h"
#include "gui/shell/ShownScreen.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/widgets/Resolvers.h"
#include "platform/TextFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr std::size_t kMaxInputBytes = 4u << 20;

int Usage()
{
    std::fprintf(stderr, "usage: halvorne-gui-shot <bundle.app> <layout.json> <script> [--scale <n>]\n");
    return 2;
}

int Fail(const std::string& reason)
{
    std::fprintf(stderr, "halvorne-gui-shot: %s\n", reason.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 6)
    {
        return Usage();
    }
    double scale = 1;
    if (argc == 6)
    {
        const char* text = argv[5];
        const auto [end, result] = std::from_chars(text, text + std::strlen(text), scale);
        if (std::strcmp(argv[4], "--scale") != 0 || result != std::errc() || *end != '\0' ||
            !(scale > 0 && scale <= 8))
        {
            return Usage();
        }
    }
    const std::string bundle = argv[1];
    std::string layout;
    std::string scriptText;
    if (!Halvorne::Platform::ReadTextFile(argv[2], &layout, kMaxInputBytes))
    {
        return Fail(std::string("cannot read the layout ") + argv[2]);
    }
    if (!Halvorne::Platform::ReadTextFile(argv[3], &scriptText, kMaxInputBytes))
    {
        return Fail(std::string("cannot read the script ") + argv[3]);
    }
    std::vector<ui::ScriptStep> steps;
    std::string error;
    if (!ui::ParseHeadlessScript(scriptText, steps, error))
    {
        return Fail(std::string(argv[3]) + ": " + error);
    }

    ui::HeadlessOptions options;
    options.fontConfig = ui::BundleFontConfig(bundle);
    options.scale = scale;
    ui::HeadlessShell shell(options);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), bundle));
    ui::SetImageResolver([](const std::string& name) { return name; });
    ui::SetTextResolver([](const std::string& text) { return text; });

    ui::ShownScreen client;
    client.screen = std::make_unique<ui::Screen>("screen.shot");
    if (!ui::BuildScreen(*client.screen, layout))
    {
        ui::SetImageCache(nullptr);
        return Fail(std::string(argv[2]) + ": no screen layout");
    }
    client.screen->Localize();
    ui::FlipScreen(*client.screen);
    shell.SetClient(&client);
    shell.OnScreenChanged();
    const bool ran = ui::RunHeadlessScript(shell, steps, error);
    ui::SetImageCache(nullptr);
    return ran ? 0 : Fail(std::string(argv[3]) + ": " + error);
}
