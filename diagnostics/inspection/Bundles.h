#pragma once
// Bundles at crash time: the bundle an executable lies in ("<Name>.app/Contents/MacOS/"),
// the loaded one among the process's modules, and what a bundle's Info.plist says about
// its name and version, read without allocation (platform/PlistScan.h) straight from the
// file each time. No lock.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
struct Bundle
{
    char path[1024]; // the "<Name>.app" folder
};

// The bundle whose "Contents/MacOS" holds the executable; false outside any bundle (or
// for a bundle path that does not fit).
[[nodiscard]] bool FindBundleOf(const char* executable, Bundle* out);
// The loaded bundle whose executable is the module at that real path: a module of the
// maps copy (ProcessMaps.h) with that path, compared without regard to case, that lies
// in a bundle. False for any other path.
[[nodiscard]] bool FindLoadedBundle(const char* path, Bundle* out);
// A bundle's name: its "CFBundleIdentifier" when that is a text that is not empty, else
// the file name of path. Without a bundle the identifier comes from the bundle folder
// path names, when it names one; any other path gives its file name.
void GetBundleName(const Bundle* bundle, const char* path, char* buffer, u32 size);
// A module's version: the first of "HalvorneFileVersion", "CFBundleShortVersion",
// "CFBundleShortVersionString", "Bundle versions string, short", "CFBundleVersion" and
// "Bundle version" in the Info.plist (the bundle's, or that of the bundle folder path
// names) that is a text (copied) or an integer v ("%u.%u.%u" of v >> 16, v >> 8 & 255
// and v & 255). None, with a bundle: "0.0.0". None, without one: the version that the
// file name of path carries (Modules.h).
void GetModuleVersion(const Bundle* bundle, const char* path, char* buffer, u32 size);
} // namespace Halvorne::Crash
