#pragma once
// The GUI controller in a shell: the controller's window operations done by a shell's
// window (ShellWindow), and the shell's ticks, pointer and keys fed to the controller
// through Client(). Works with any shell: the desktop one and the headless one alike.
// Main thread only, as the controller's window operations are.

#include "gui/controller/GuiController.h"
#include "gui/shell/ScreenUpdates.h"
#include "gui/shell/ShellClient.h"

#include <string>

namespace ui
{
class ShellController final : public Bootstrapper::GuiController
{
public:
    // window outlives the controller; hand Client() to the shell that owns it.
    ShellController(Bootstrapper::GuiEnvironment environment, ShellWindow& window);

    [[nodiscard]] ShellClient* Client() { return &m_client; }

    // Starts the run as the desktop's application does once its window is made: the
    // settings facade exists from here on, the "Bootstrapper" thread begins and the
    // window takes the title of the language current now.
    void StartGui();
    // True once the bootstrapper's worker no longer runs (or never started).
    [[nodiscard]] bool IsBootstrapFinished() const;

    // From here on the window operations go to window, which outlives the controller
    // too: it takes the title and shows the current screen, if any. The shell that owns
    // window is given Client() by the caller; the one before gets nothing more.
    void HandOverTo(ShellWindow& window);

    // The window's title for the run's mode and the current language, through the
    // resource map of the bundle's settings as the screens' texts are.
    [[nodiscard]] std::string WindowTitle() const;

    // GuiController's window operations.
    void OnScreenChanged() override;
    [[nodiscard]] bool BrowseForFolder(std::string& path, const std::string& subfolder) override;
    void UpdateBootstrapScreen() override;
    void UpdateErrorScreen() override;
    void Redraw() override;
    void ShowErrorDialog() override;
    void Terminate() override;
    void UpdateWindowTitle() override;
    void CloseWindow() override;
    void DragWindow(float x, float y) override;
    void MinimizeWindow() override;

private:
    // What the shell sees of the controller.
    class ClientSide final : public ShellClient
    {
    public:
        explicit ClientSide(ShellController& owner) : m_owner(owner) {}
        Screen* CurrentScreen() override { return m_owner.CurrentScreen(); }
        void Tick() override { m_owner.Tick(); }
        void OnKeyDown() override { m_owner.OnKeyDown(); }
        void RequestQuit() override { (void)m_owner.RequestQuit(); }
        [[nodiscard]] bool IsWorkerRunning() const override { return m_owner.IsWorkerRunning(); }

    private:
        ShellController& m_owner;
    };

    ShellWindow* m_window;
    ClientSide m_client{*this};
    ErrorScreenUpdate m_errorUpdate;
};
} // namespace ui
