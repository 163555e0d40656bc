#pragma once
// The run of a program that is root for another user: started through pkexec or sudo
// (PKEXEC_UID or SUDO_UID set), or with the option elevated. Its environment was set
// aside before anything started (platform/UserEnvironment.h), and until its worker has
// given its rights up (the end of the environment check) nothing of the invoking user's
// is let in as root: no display is opened (GTK would load the modules and settings that
// user's display names), no picture is written (the folder is that user's to name), no
// browser is started, no analytics run (they read the user's preferences: the worker
// starts them at its drop of rights) and no fonts are loaded (fontconfig reads the
// configuration and caches the user's variables name). The run begins in the headless
// shell, where the controller's screens only exist in memory and nothing is drawn; an
// error that ends the run meanwhile is written as text. Once the rights are given up,
// as that user, the run goes on in the window when a display is named and can be
// opened, else unattended with its pictures, as a run without a display does.

namespace App
{
// Effective user 0 with PKEXEC_UID or SUDO_UID in the environment (whatever their value:
// one that names no usable user is the worker's to refuse; the clean environment keeps
// them) or the option elevated. After the drop of rights it no longer holds.
[[nodiscard]] bool IsRootForAnotherUser();

// The whole run as above; the exit status as RunWindowedSetup or RunHeadlessSetup give it.
[[nodiscard]] int RunElevatedSetup();
} // namespace App
