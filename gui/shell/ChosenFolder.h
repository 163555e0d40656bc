#pragma once
// The folder the user chose in a shell's folder chooser, joined with the subfolder the
// installer adds to it.

#include <string>

namespace ui
{
// The joined path must fit the installer's path buffer with its terminator.
constexpr unsigned kChosenFolderBytes = 1025;

// chosen joined with subfolder into path; false, path unchanged, when the result does
// not fit kChosenFolderBytes (a cut path is never handed on).
[[nodiscard]] bool JoinChosenFolder(const std::string& chosen, const std::string& subfolder, std::string& path);
} // namespace ui
