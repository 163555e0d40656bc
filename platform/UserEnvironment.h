#pragma once
// The environment of a run that is root for another user. Started through pkexec, or
// through sudo with the user's variables kept (sudo -E, or a sudoers that keeps them),
// such a run inherits what that user set: folders (XDG_CONFIG_HOME, XDG_CACHE_HOME,
// TMPDIR, HOME), configuration files (FONTCONFIG_FILE, OPENSSL_CONF, the GnuTLS
// priority file), modules to load (GTK_MODULES, GIO_EXTRA_MODULES) and the like, each
// of which has root, or a library root starts, open or load what the user chose. So the
// very first thing such a run does, before any library or subsystem of the program
// starts (app/main.cpp runs it from the executable's pre-initialisation, ahead of the
// libraries' own constructors), is to keep its environment in memory and go on with a
// clean one of its own, as sudo's env_reset does: of what it was given only PKEXEC_UID
// and SUDO_UID (whom the run works for) and HALVORNE_SHARED_DATA_DIR (which root takes
// only where an administrator has marked the folder, bootstrap/permissions/ElevatedBase.h),
// then root's own PATH (/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin),
// HOME (/root), USER and LOGNAME. The drop of rights (RightsDrop.h) brings the user's
// variables back, HOME the user's, for the rest of the run.

namespace Halvorne::Platform
{
// Root for another user as the start of the process sees it: effective user 0 with
// PKEXEC_UID or SUDO_UID in envp (whatever their value), or an argument that starts
// with "--elevated" (the relaunch's option, alone or with the others in one).
[[nodiscard]] bool StartsAsRootForAnotherUser(int argc, char* const* argv, char* const* envp);

// When the process starts as root for another user: keeps the environment envp holds and
// writes the clean one into envp's own places, then answers true; nothing otherwise, or
// when it was done already. envp is the process's environment array: the one the
// pre-initialisation is handed, which the C library makes environ of afterwards, or
// environ itself. The clean one takes no more places than envp has: what says whom the
// run works for first, root's own variables as far as they go. Calls nothing but malloc,
// and keeps what it allocates for the life of the process, so it may run before the C
// library, the C++ runtime and the other libraries are initialised. Before any other
// thread.
bool SetUserEnvironmentAside(int argc, char* const* argv, char** envp);

// The environment the process was started with, while it is set aside (a null-terminated
// array of "NAME=value" entries); null when none is (never set aside, or back already).
[[nodiscard]] char* const* GetSetAsideEnvironment();

// A variable of the invoking user's: while the environment is set aside its value there,
// else the process's own. Only for decisions that wait for the drop (whether a window
// will show once the run is the user): nothing is opened or looked at by it as root.
[[nodiscard]] const char* GetUserVariable(const char* name);

// The drop's: the environment is back (environ is now the user's), nothing is set aside.
void EndUserEnvironmentSetAside();
} // namespace Halvorne::Platform
