#pragma once
// The places the system works in: the application bundle and the folder holding it,
// the special folders (shared user data, the user's Library and Preferences folders,
// the temporary-items folder) and the maker's shared data folder. platform/Bundle.h and
// platform/SpecialFolders.h say where each lies on Linux and which environment
// variables move it.
//
// Results go into caller buffers (always terminated) or come back as std::string.
// Folder paths carry no trailing separator unless said otherwise. A path that does not
// fit its buffer is a failure, never a cut path. Nothing is logged; every function may
// be called from any thread.

#include "core/base/Types.h"

#include <string>

namespace Halvorne::Process
{
// Buffers the folder queries below require.
constexpr u32 kFolderBufferSize = 1024;

// The running bundle's path ("<Name>.app"), or the executable's folder when the program
// does not run from a bundle. False for a null buffer, a size below 1, no path, or a
// path that does not fit.
[[nodiscard]] bool GetBundlePath(char* buffer, int size);
// The folder that holds the bundle, with its trailing separator ("/x/" for /x/Setup.app).
[[nodiscard]] bool GetAppDirectory(char* buffer, u32 size);

// The shared user data folder (/var/lib), created when missing; size must be at least
// kFolderBufferSize. The folders below that are created when missing are not in an
// elevated run: it gets the path alone (root never makes a folder a variable names).
[[nodiscard]] bool GetSharedUserDataFolder(char* buffer, u32 size);
// The user's Library folder ($XDG_DATA_HOME, ~/.local/share) into a buffer of
// kFolderBufferSize bytes; not created.
[[nodiscard]] bool GetUserLibraryFolder(char* buffer);
// The temporary-items folder ($TMPDIR, /tmp), created when missing; size must be at
// least kFolderBufferSize.
[[nodiscard]] bool GetTemporaryItemsFolder(char* buffer, u32 size);

// The user's Preferences folder ($XDG_CONFIG_HOME, ~/.config), created when missing;
// empty when it cannot be had.
[[nodiscard]] std::string GetPreferencesFolder();
// The maker's shared data folder (/var/lib/Halvorne); empty when it cannot be placed.
[[nodiscard]] std::string GetSharedDataFolder();
// GetPreferencesFolder when preferences, else GetSharedDataFolder.
[[nodiscard]] std::string GetDataFolder(bool preferences);
// An existing folder gets its tree repaired (SetTreePermissions, full). A missing one
// is created with its parents: the shared data folder with open permissions (it serves
// every user), the Preferences folder with the process's file-creation mask (it is the
// user's own).
[[nodiscard]] bool EnsureDataFolder(bool preferences);
// The folder is a directory and its owner may read it.
[[nodiscard]] bool IsDataFolderReadable(bool preferences);

// The effective user is 0: the administrator check of the system.
[[nodiscard]] bool IsRoot();
} // namespace Halvorne::Process
