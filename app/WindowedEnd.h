#pragma once
// How a run in the window ends: the words it leaves on the standard error stream and in
// the log, the controller's going (and with it the worker's and the Agent's goodbye,
// DELETE "/agent"), and the exit status.
//
// A run that completed, or that ended on its error screen, ends as it always has: 0, or
// 1 with the error. A run whose quit came while the worker still worked, and before the
// work the run is for was done (Setup's install or update of the client, Launcher's
// launch), was cut short: it says what cut it ("Setup was stopped by SIGTERM", "... by
// closing its window") and ends with 1, as the unattended run does, since whoever started
// it must not take it for done. A run whose display went away ends with 1 whatever it had
// reached: it could not come to its own end.

#include "core/log/LogSource.h"
#include "gui/shell/ShellClient.h"

#include <chrono>
#include <memory>
#include <string>

namespace ui
{
class ShellController;
}

namespace App
{
class WindowedEnd
{
public:
    // gui stays the caller's until the run ends, when it is emptied.
    explicit WindowedEnd(std::shared_ptr<ui::ShellController>& gui);
    WindowedEnd(const WindowedEnd&) = delete;
    WindowedEnd& operator=(const WindowedEnd&) = delete;

    // The shell's client for the run: the controller's own, noting a quit asked for
    // while the worker still works.
    [[nodiscard]] ui::ShellClient& Client() { return m_client; }

    // After the main loop, with the quit signal that came (0: none): the words, the
    // controller gone, the exit status.
    [[nodiscard]] int Finish(int signal);

    // The display has gone (main thread, from inside the display library: nothing of the
    // window may run any more): the words, then the worker is stopped and the controller
    // goes if the worker has ended within bound (else the Agent is left without its
    // goodbye, which the worker still needs); the exit status, always 1.
    [[nodiscard]] int FinishWithoutDisplay(const std::string& display, std::chrono::milliseconds bound);

private:
    class QuitNoting final : public ui::ShellClient
    {
    public:
        explicit QuitNoting(WindowedEnd& end);
        ui::Screen* CurrentScreen() override { return m_client.CurrentScreen(); }
        void Tick() override { m_client.Tick(); }
        void OnKeyDown() override { m_client.OnKeyDown(); }
        void RequestQuit() override;
        [[nodiscard]] bool IsWorkerRunning() const override { return m_client.IsWorkerRunning(); }

    private:
        WindowedEnd& m_end;
        ui::ShellClient& m_client;
    };

    [[nodiscard]] const char* Mode() const;
    [[nodiscard]] bool CutShort() const;
    // The error the run ended with, when it has one; whether it has.
    bool SayError() const;
    void Say(const std::string& words, wynd::log::Level level) const;
    void Teardown();

    std::shared_ptr<ui::ShellController>& m_gui;
    QuitNoting m_client{*this};
    bool m_quitWhileWorking = false;
};
} // namespace App
