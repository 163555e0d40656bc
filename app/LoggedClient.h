#pragma once
// The controller as the headless shell sees it, with the run's progress written to the
// log in steps of 5 per cent, so a run without a window still shows how far it got.

#include "gui/shell/ShellClient.h"

namespace ui
{
class ShellController;
}

namespace App
{
class LoggedClient final : public ui::ShellClient
{
public:
    explicit LoggedClient(ui::ShellController& gui);

    ui::Screen* CurrentScreen() override { return m_client.CurrentScreen(); }
    void Tick() override;
    void OnKeyDown() override { m_client.OnKeyDown(); }
    void RequestQuit() override { m_client.RequestQuit(); }
    [[nodiscard]] bool IsWorkerRunning() const override { return m_client.IsWorkerRunning(); }

private:
    ui::ShellController& m_gui;
    ui::ShellClient& m_client;
    int m_zone = -1;
    int m_percent = -1;
};
} // namespace App
