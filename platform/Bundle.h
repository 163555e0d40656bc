#pragma once
// Application bundles on Linux: a folder "<Name>.app" holding "Contents/MacOS/<exe>",
// "Contents/Resources/" and "Contents/Info.plist". The running bundle is found from
// /proc/self/exe. A program whose executable does not lie in such a layout (a build
// folder, /usr/bin) has no bundle: its bundle path is the folder holding the executable.

#include <cstddef>
#include <string>
#include <string_view>

namespace Halvorne::Platform
{
// The absolute path of the running executable (/proc/self/exe); false when the link
// cannot be read.
[[nodiscard]] bool ReadSelfExecutable(std::string* out);

// The bundle of an executable path: the "<Name>.app" folder when the executable lies in
// "<Name>.app/Contents/MacOS/", else the folder holding it. Never ends in '/', except
// for the root folder "/". Empty for a path without any '/'.
[[nodiscard]] std::string BundlePathForExecutable(std::string_view executable);

// The "<Name>.app" folder an executable lies in ("<Name>.app/Contents/MacOS/<exe>");
// false for a program outside any bundle, which other processes' queries leave out.
[[nodiscard]] bool EnclosingBundle(std::string_view executable, std::string* out);
// The same test without allocating, for code that may not touch the heap (a crash
// handler naming another process): the length of the bundle folder's path at the start
// of executable, 0 for a program outside any bundle.
[[nodiscard]] std::size_t EnclosingBundleLength(std::string_view executable);

// The running program's bundle path (BundlePathForExecutable of /proc/self/exe).
[[nodiscard]] bool GetRunningBundlePath(std::string* out);

// Whether a folder path names a bundle: its last component ends in ".app".
[[nodiscard]] bool IsBundlePath(std::string_view folder);

// The executable of a bundle folder: "Contents/MacOS/<Name>" for "<Name>.app" when that
// is an executable regular file, else the only executable regular file in
// "Contents/MacOS/". False when there is none (or more than one without the name rule).
[[nodiscard]] bool FindBundleExecutable(std::string_view bundle, std::string* out);
} // namespace Halvorne::Platform
