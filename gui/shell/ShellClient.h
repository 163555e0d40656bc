#pragma once
// What a shell needs of the program it shows (the GUI controller), and what the program
// asks of its shell's window. The controller implements ShellClient; each shell (the
// GTK desktop one, the headless one) implements ShellWindow. Main thread only.

#include "gui/widgets/Screen.h"

#include <string>

namespace ui
{
class ShellClient
{
public:
    virtual ~ShellClient() = default;

    // The screen shown now; null while none is.
    [[nodiscard]] virtual Screen* CurrentScreen() = 0;
    // Every 330 ms, also while an alert or the folder chooser is open.
    virtual void Tick() = 0;
    // Return or keypad Enter on a shown screen.
    virtual void OnKeyDown() = 0;
    // The window's close request or the quit command while the worker runs.
    virtual void RequestQuit() = 0;
    // Whether the bootstrap worker still runs: quitting then waits for it.
    [[nodiscard]] virtual bool IsWorkerRunning() const = 0;
};

class ShellWindow
{
public:
    virtual ~ShellWindow() = default;

    // The current screen changed: the window takes the screen's frame size, the
    // buttons and links are tracked for the mouse entering and leaving, and the window
    // is shown in front.
    virtual void OnScreenChanged() = 0;
    // Lets the user choose a folder, starting in path; path becomes the chosen folder
    // joined with subfolder. False, path unchanged, when the user cancels or the joined
    // path does not fit.
    [[nodiscard]] virtual bool BrowseForFolder(std::string& path, const std::string& subfolder) = 0;
    // Hides the window and shows a warning with one "OK" button until it is answered.
    virtual void ShowErrorDialog(const std::string& title, const std::string& message) = 0;
    // Ends the run (the worker has stopped).
    virtual void Terminate() = 0;
    virtual void SetWindowTitle(const std::string& title) = 0;
    // Requests quit later, from the main loop, as a close of the window does.
    virtual void CloseWindow() = 0;
    // Moves the window so that the point of the last press follows the mouse.
    virtual void DragWindow() = 0;
    // Restores a minimized window, minimizes another.
    virtual void MinimizeWindow() = 0;
};

// The interval of the shell's tick.
constexpr unsigned kTickMilliseconds = 330;
} // namespace ui
