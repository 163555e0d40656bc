#pragma once
// The install form's warning on the "splash" screen: the notice it reads, which status
// turns into an alert, and whether the install button may be pressed.

#include "gui/widgets/Resolvers.h"
#include "gui/widgets/Screen.h"

namespace Bootstrapper
{
enum FormErrorKind : int
{
    FORMERROR_NONE = 0,
    FORMERROR_SPACE = 1,
    FORMERROR_FOLDER = 2,
    FORMERROR_OTHER = 3,
};

// 0 none; 800, 804, 805, 806 and 808 the folder; 801 the space; any other code other.
[[nodiscard]] FormErrorKind FormErrorKindOf(int warningCode);

// "install_form_error" reads the localized notice of a space or folder warning (and is
// shown only for those); "wynd_install_space" and "wynd_install_location" are in alert
// for their kind. "install_button": without a warning, and with the EULA box ticked
// (or absent), a disabled button comes up (other states stay); otherwise it is
// disabled. Gives the kind.
FormErrorKind ShowInstallFormError(ui::Screen& screen, int warningCode, const ui::Resolver& localize);
} // namespace Bootstrapper
