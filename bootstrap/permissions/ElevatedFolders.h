#pragma once
// The folders an elevated run writes into (the install base, the Agent folder, the log
// folder) must be what they look like. Under root a symbolic link there would send every
// write wherever the link points, and a folder another user owns is that user's to swap
// for one; so neither is used. The check looks at each folder from the install base down
// to the one in question without following links; a folder that does not exist yet is
// fine (the run makes it, and hands it to the invoking user).
//
// Owners that pass: root (what an earlier elevated run left behind) and the invoking user
// of the elevated run (PKEXEC_UID, else SUDO_UID).

#include <string>

namespace Bootstrapper
{
// Codes of the "BTS" catalogue, both with {directory}.
constexpr int kElevatedFolderIsLinkCode = 17;
constexpr int kElevatedFolderForeignCode = 18;
// The code of a root run that cannot tell whom it works for (Elevation.h), no details.
constexpr int kUnknownInvokingUserCode = 19;

enum ElevatedFolderVerdict : int
{
    ELEVATEDFOLDER_SOUND = 0,
    ELEVATEDFOLDER_LINK = 1,    // an entry on the way is a symbolic link
    ELEVATEDFOLDER_FOREIGN = 2, // an entry on the way belongs to another user
};

// folder, and every folder between top and it when folder lies under top (top itself
// included); the first offending entry's path goes to offending. Relative paths and
// paths with ".." components are judged as they are written.
[[nodiscard]] ElevatedFolderVerdict CheckElevatedFolder(const std::string& top, const std::string& folder,
                                                        std::string& offending);

// In an elevated run: throws BootstrapperException 17 (a link) or 18 (another user's
// folder) with the offending path as {directory}. Does nothing in an ordinary run or for
// an empty folder.
void RequireElevatedFolder(const std::string& top, const std::string& folder);
} // namespace Bootstrapper
