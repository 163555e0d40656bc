/*
 * Maps a warning code to a kind and applies that kind to the notice, the two statuses and the
 * install button. Each widget is optional and skipped when the screen lacks it. The checkbox is
 * read only during the call, so a later tick reaches the button only through another call.
 */
#include "gui/screens/InstallFormError.h"

#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Selectable.h"

namespace Bootstrapper
{
FormErrorKind FormErrorKindOf(int warningCode)
{
    switch (warningCode)
    {
    case 0:
        return FORMERROR_NONE;
    case 801:
        return FORMERROR_SPACE;
    case 800:
    case 804:
    case 805:
    case 806:
    case 808:
        return FORMERROR_FOLDER;
    default:
        return FORMERROR_OTHER;
    }
}

FormErrorKind ShowInstallFormError(ui::Screen& screen, int warningCode, const ui::Resolver& localize)
{
    const FormErrorKind kind = FormErrorKindOf(warningCode);
    auto* notice = screen.Get<ui::Label>("install_form_error");
    if (notice && (kind == FORMERROR_SPACE || kind == FORMERROR_FOLDER))
    {
        // The folder kind has two texts: 808 reads "Notice_InvalidFolderName", while 800, 804, 805
        // and 806 read "Notice_InvalidInstallFolder".
        notice->text = localize(kind == FORMERROR_SPACE        ? "Notice_InsufficientSpace"
                                : warningCode == 808 ? "Notice_InvalidFolderName"
                                                     : "Notice_InvalidInstallFolder");
    }
    if (auto* space = screen.Get<ui::Status>("wynd_install_space"))
    {
        // Assigned on every call, so an alert left by an earlier warning is cleared once the kind
        // changes.
        space->alert = kind == FORMERROR_SPACE;
    }
    if (auto* location = screen.Get<ui::Status>("wynd_install_location"))
    {
        location->alert = kind == FORMERROR_FOLDER;
    }
    if (notice)
    {
        notice->visible = kind == FORMERROR_SPACE || kind == FORMERROR_FOLDER;
    }
    if (auto* button = screen.Get<ui::Button>("install_button"))
    {
        const auto* eula = screen.Get<ui::Checkbox>("eula_shortcut_checkbox");
        if (kind == FORMERROR_NONE && (!eula || eula->selected))
        {
            // Only a disabled button is raised; resetting it unconditionally would wipe out
            // whatever other state it is in.
            if (button->state == ui::BUTTON_DISABLED)
            {
                button->state = ui::BUTTON_UP;
            }
        }
        else
        {
            button->state = ui::BUTTON_DISABLED;
        }
    }
    return kind;
}
} // namespace Bootstrapper
