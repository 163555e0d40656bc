#pragma once
// Where an elevated run may work as root: the install base it resolves itself, never one
// its invoking user chose. That is the platform folder ("Wyndmoor") in the shared data
// folder, taken from HALVORNE_SHARED_DATA_DIR (default /var/lib) only when no user but
// root can change anything on the way to it (core/file/PinnedBase.h, OpenTrustedFolder)
// and, unless it is the default, an administrator marked it for the platform: a regular
// file kSharedDataMark in it, root's and writable by no one else. Tests and unusual
// installs move the shared folder that way; without the mark a folder of root's (a
// root-only one, or one holding a "Wyndmoor" that is something else) would be handed to
// the invoking user. The base is opened from there without following a link, made (and
// handed to the invoking user) when missing, and pinned: held by its descriptor for the
// rest of the run, and everything root does goes through it.
//
// The run's own places must be that base's: its install base (the wynddir option, or
// the one found beside the program), its Agent folder (agentdir) and its Setup folder
// (setupdir), each naming the same folder as the base's own (by its text, or by the
// folder a link-free walk reaches). When one does not, the shared folder is not one to
// trust (or not marked), or the base may be written by its group or others, nothing is
// pinned: the run must not work there as root, and gives its rights up before it makes,
// opens or repairs anything.

#include <string>

namespace Bootstrapper
{
// The administrator's mark of a shared data folder other than the default.
constexpr const char* kSharedDataMark = ".wyndmoor-shared-data";

struct RunPlaces
{
    std::string installBase;
    std::string agentFolder;
    std::string setupFolder;
};

enum ElevatedBaseVerdict : int
{
    ELEVATEDBASE_PINNED = 0,
    ELEVATEDBASE_ELSEWHERE = 1, // reason says what leads elsewhere
};

// The base's own path (the shared data folder joined with "Wyndmoor", separators
// tidied); empty when it cannot be placed.
[[nodiscard]] std::string GetElevatedBasePath();

// Resolves, makes when missing and pins the base for places. Throws BootstrapperException
// 17 (the base is a link), 18 (another user's) or 14 (a file in its place), each with the
// base's path, before anything is made. Only for an elevated run.
[[nodiscard]] ElevatedBaseVerdict PinElevatedBase(const RunPlaces& places, std::string& reason);
} // namespace Bootstrapper
