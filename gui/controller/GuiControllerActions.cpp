// The controller's action handlers, the install form and the update options: what the
// user's clicks and the worker's posted forms do to the screens and the worker.
#include "gui/controller/GuiController.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/net/UrlDownload.h"
#include "gui/screens/InstallFormError.h"
#include "gui/screens/StringResolver.h"
#include "gui/strings/PositionalFormat.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Resolvers.h"

namespace Bootstrapper
{
namespace
{
// A layout may lack the layer, so null is passed over.
void Hide(ui::Layer* layer)
{
    if (layer)
    {
        layer->visible = false;
    }
}

void OpenPage(const std::string& url)
{
    if (!Halvorne::URL::OpenInBrowser(url.c_str()))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING) << "Could not open the page: " << url;
    }
}
} // namespace

// Holds the install form back while the interstitial is shown; ContinueAfterInterstitial delivers
// it. Without that layout, or once it has been passed, the form goes straight to the splash
// screen.
void GuiController::DisplayInterstitial(const InstallFormInfo& info)
{
    if (!m_settings.hasInterstitial || m_interstitialDone)
    {
        UpdateInstallStatus(info);
        return;
    }
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    // Captures info by value, because the form is used long after this call has returned. A newer
    // form replaces the one that waits.
    m_pendingInstallForm = [this, info] { UpdateInstallStatus(info); };
    if (m_uiState >= UISTATE_RUNNING_INVISIBLE && m_uiState <= UISTATE_RUNNING_BOOTSTRAP)
    {
        RequestUIState(UISTATE_RUNNING_INTERSTITIAL);
    }
}

// Fills the splash screen before asking for it, so the next tick shows it complete. Once the state
// has moved past the interstitial, a new form just refreshes the texts. An empty game folder name
// fills the screen too but requests no state.
void GuiController::UpdateInstallStatus(const InstallFormInfo& info)
{
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    m_gameFolderName = info.gameFolderName;
    m_formWarning = info.folderErrorCode;
    ui::Screen& splash = *GetScreen("splash");
    if (auto* location = splash.Get<ui::Label>("wynd_install_location"))
    {
        location->text = info.displayedFolder;
    }
    if (auto* space = splash.Get<ui::Label>("wynd_install_space"))
    {
        space->text = FormatLocalizedPositional(
            "Install_Space_Requirements", {FormatByteSize(info.requiredBytes, false), FormatByteSize(info.freeBytes, false)});
    }
    static_cast<void>(ShowInstallFormError(splash, m_formWarning, GetLocalizedString));
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "UpdateInstallStatus";
    if (!m_gameFolderName.empty() && m_uiState >= UISTATE_RUNNING_INVISIBLE &&
        m_uiState <= UISTATE_RUNNING_INTERSTITIAL)
    {
        RequestUIState(UISTATE_RUNNING_INSTALL_INIT);
    }
}

// Turns the install form into the update form by editing the same splash screen, then requests the
// state that shows it. Nothing here brings the hidden layers back.
void GuiController::ShowUpdateOptions()
{
    ui::Screen& splash = *GetScreen("splash");
    for (const char* id : {"wynd_change_install_location", "wynd_install_location", "wynd_install_space",
                           "install_horizontal_line", "wynd_shortcut_checkbox"})
    {
        Hide(splash.Get<ui::Layer>(id));
    }
    if (auto* header = splash.Get<ui::Label>("Options_Location_Header"))
    {
        header->textSource.clear(); // relocalizing keeps the text set here
        header->text = GetLocalizedString("Update_Available");
    }
    if (auto* button = splash.Get<ui::Button>("install_button"))
    {
        button->state = ui::BUTTON_DISABLED; // the EULA box enables it
    }
    RequestUIState(UISTATE_RUNNING_UPDATE_INIT);
}

void GuiController::ChangeInstallLocation()
{
    std::string path;
    {
        // Held just while the text is copied; the folder dialog waits for the user and must not
        // keep the mutex from the worker.
        Halvorne::Lock::ScopedLock lock(&m_guiMutex);
        if (const auto* location = GetScreen("splash")->Get<ui::Label>("wynd_install_location"))
        {
            path = location->text;
        }
    }
    // path goes in as the starting folder and comes back as the choice: picking D:/Games with the
    // folder name Foo gives D:/Games/Foo. On false nothing is sent to the worker.
    if (BrowseForFolder(path, m_gameFolderName))
    {
        m_bootstrap->SetInstallLocation(path);
    }
}

void GuiController::OpenErrorLink()
{
    const auto* link = GetScreen("error")->Get<ui::Link>("error_link");
    if (!link)
    {
        return;
    }
    const std::string code = GetErrorCodeText();
    // 1 marks the click on the link, where ReportUIStateAnalytics sends 0 for showing the error.
    // It is sent even if no page opens below.
    Analytics().ReportErrorString(1, code, "");
    if (!code.empty() && !link->url.empty())
    {
        OpenPage(link->url);
    }
}

void GuiController::OpenEula()
{
    OpenPage(GetEulaUrl(m_bootstrap->GetUid(), m_bootstrap->GetLocale()));
}

void GuiController::OpenAppPage()
{
    OpenPage(GetAppPageUrl(m_bootstrap->GetLocale()));
}

void GuiController::OnLanguageSelected(ui::Selectable* item)
{
    // A change may also concern an entry that is not selected; only the newly selected one sets
    // the language.
    if (!item || !item->selected)
    {
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Selected language: " << item->value;
    // Comes before the fonts, the title and Localize, which are refreshed for the language set
    // here.
    SetCurrentLanguage(item->value.c_str());
    ui::ReloadFonts();
    UpdateWindowTitle();
    if (CurrentScreen())
    {
        CurrentScreen()->Localize();
    }
}

void GuiController::OnLaunchOptionSelected(ui::Selectable* item)
{
    if (item && item->selected)
    {
        m_bootstrap->SetLaunchOption(item->value);
    }
}

void GuiController::ConfirmLanguage()
{
    // Applied at once, as this runs on the main thread. A state the worker requests in answer
    // waits in its word for a later tick.
    SetUIState(UISTATE_RUNNING_BOOTSTRAP);
    m_bootstrap->OnLanguageSelected();
}

void GuiController::OnEulaCheckboxChanged()
{
    ui::Screen& splash = *GetScreen("splash");
    if (const auto* eula = splash.Get<ui::Checkbox>("eula_shortcut_checkbox"))
    {
        m_bootstrap->SetEulaAccepted(eula->selected);
    }
    // Checks the form again with the folder code kept from the last UpdateInstallStatus, since a
    // click on the box brings no new form.
    static_cast<void>(ShowInstallFormError(splash, m_formWarning, GetLocalizedString));
}

void GuiController::ConfirmInstall()
{
    // The splash screen serves install and update alike, so the state tells which configuration to
    // finish. The update form hides the shortcut box, so it is not read there.
    if (GetUIState() == UISTATE_RUNNING_UPDATE_INIT)
    {
        m_bootstrap->FinishUpdateConfiguration();
        return;
    }
    const auto* shortcuts = GetScreen("splash")->Get<ui::Checkbox>("wynd_shortcut_checkbox");
    if (shortcuts && shortcuts->selected)
    {
        // Sent before the configuration is finished, so the worker has the choice by then. An
        // unticked box sends nothing.
        m_bootstrap->SetCreateShortcuts(true);
    }
    m_bootstrap->FinishInstallConfiguration();
}

void GuiController::LaunchNow()
{
    m_bootstrap->SetLaunchNow(true);
}

void GuiController::UpdateAgain()
{
    m_bootstrap->RequestUpdateAgain();
}

void GuiController::ContinueAfterInterstitial()
{
    // Set first, so that a form arriving later bypasses the interstitial. Running the pending form
    // in the interstitial state then requests the install screen, provided the form names a game
    // folder.
    m_interstitialDone = true;
    if (m_pendingInstallForm)
    {
        const Task pending = m_pendingInstallForm; // it stays set: a second click runs it again
        pending();
    }
}

// On the splash screen the key stands for the install button and respects its disabled state, so
// it cannot pass the EULA box. A layout without that button confirms directly. Other screens
// ignore the key.
void GuiController::OnKeyDown()
{
    if (CurrentScreenName() == "error")
    {
        CloseWindow();
    }
    else if (CurrentScreenName() == "splash")
    {
        const auto* button = CurrentScreen()->Get<ui::Button>("install_button");
        if (!button || button->state != ui::BUTTON_DISABLED)
        {
            ConfirmInstall();
        }
    }
}
} // namespace Bootstrapper
