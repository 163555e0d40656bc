#include "gui/shell/ShellController.h"

#include "bootstrap/settings/Settings.h"
#include "gui/screens/StringResolver.h"

namespace ui
{
ShellController::ShellController(Bootstrapper::GuiEnvironment environment, ShellWindow& window)
    : GuiController(std::move(environment)), m_window(&window)
{
    UpdateWindowTitle();
}

void ShellController::StartGui()
{
    (void)Bootstrapper::Settings::Instance();
    Start();
    UpdateWindowTitle();
}

bool ShellController::IsBootstrapFinished() const
{
    // The controller makes its worker when it is built and keeps it to the end.
    return !IsWorkerRunning();
}

std::string ShellController::WindowTitle() const
{
    // A reference, as the screens' texts are: the bundle's resource map may name another.
    return Bootstrapper::ResolveString(IsSetupMode() ? "{WindowTitle_Setup}" : "{WindowTitle_Launcher}");
}

void ShellController::HandOverTo(ShellWindow& window)
{
    m_window = &window;
    UpdateWindowTitle();
    if (CurrentScreen())
    {
        OnScreenChanged();
    }
}

void ShellController::OnScreenChanged()
{
    m_window->OnScreenChanged();
}

bool ShellController::BrowseForFolder(std::string& path, const std::string& subfolder)
{
    return m_window->BrowseForFolder(path, subfolder);
}

void ShellController::UpdateBootstrapScreen()
{
    if (Screen* screen = CurrentScreen())
    {
        // The dots run on the controller's clock, so an injected clock steers them too.
        ui::UpdateBootstrapScreen(*screen, GetStatusText(), Now(), GetProgress());
    }
}

void ShellController::UpdateErrorScreen()
{
    if (Screen* screen = CurrentScreen())
    {
        (void)m_errorUpdate.Update(*screen, GetErrorCodeText(), GetErrorMessage(), GetBootstrap().GetLocale());
    }
}

void ShellController::Redraw()
{
    // Both shells draw the current screen on their own: the desktop one on every tick,
    // the headless one whenever it renders.
}

void ShellController::ShowErrorDialog()
{
    m_window->ShowErrorDialog(WindowTitle(), GetErrorMessage());
}

void ShellController::Terminate()
{
    m_window->Terminate();
}

void ShellController::UpdateWindowTitle()
{
    m_window->SetWindowTitle(WindowTitle());
}

void ShellController::CloseWindow()
{
    m_window->CloseWindow();
}

void ShellController::DragWindow(float, float)
{
    // The shell knows where the press was and where the pointer is now.
    m_window->DragWindow();
}

void ShellController::MinimizeWindow()
{
    m_window->MinimizeWindow();
}
} // namespace ui
