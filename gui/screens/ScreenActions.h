#pragma once
// The handlers a screen's widgets reach through their "action" texts (ActionTable.h).
// The GUI controller implements them; every one runs on the main thread.

#include "gui/widgets/Selectable.h"

namespace Bootstrapper
{
class ScreenActions
{
public:
    virtual ~ScreenActions() = default;

    // The install folder chooser of the "splash" screen.
    virtual void ChangeInstallLocation() = 0;
    // A member of the language selector changed (selections and deselections alike).
    virtual void OnLanguageSelected(ui::Selectable* item) = 0;
    virtual void UpdateAgain() = 0;
    virtual void OpenAppPage() = 0;
    virtual void ContinueAfterInterstitial() = 0;
    virtual void OnEulaCheckboxChanged() = 0;
    virtual void ConfirmLanguage() = 0;
    virtual void OpenEula() = 0;
    virtual void ConfirmInstall() = 0;
    virtual void MinimizeWindow() = 0;
    virtual void OpenErrorLink() = 0;
    // The frame is dragged; the point is where the mouse is.
    virtual void DragWindow(float x, float y) = 0;
    virtual void CloseWindow() = 0;
    virtual void LaunchNow() = 0;
};
} // namespace Bootstrapper
