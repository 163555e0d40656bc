#pragma once
// A shell client that shows one screen and does nothing else: for drawing a screen as it
// was loaded, without a controller.

#include "gui/shell/ShellClient.h"
#include "gui/widgets/Screen.h"

#include <memory>

namespace TestSupport
{
class ShownScreen : public ui::ShellClient
{
public:
    ui::Screen* CurrentScreen() override { return screen.get(); }
    void Tick() override {}
    void OnKeyDown() override {}
    void RequestQuit() override {}
    bool IsWorkerRunning() const override { return false; }
    std::unique_ptr<ui::Screen> screen;
};
} // namespace TestSupport
