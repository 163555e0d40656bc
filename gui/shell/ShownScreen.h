#pragma once
// A shell client that shows one screen and does nothing else: for drawing a screen as it
// was loaded, without a controller. Nothing runs behind it, so quitting ends a run at once.

#include "gui/shell/ShellClient.h"
#include "gui/widgets/Screen.h"

#include <memory>

namespace ui
{
class ShownScreen : public ShellClient
{
public:
    Screen* CurrentScreen() override { return screen.get(); }
    void Tick() override {}
    void OnKeyDown() override {}
    void RequestQuit() override {}
    bool IsWorkerRunning() const override { return false; }

    std::unique_ptr<Screen> screen;
};
} // namespace ui
