#pragma once
// The root of the running installation: the parent of the folder that holds the running
// application bundle, in '/' form without a trailing separator.

#include <string>

namespace Agent
{
// Worked out on first use and kept for the life of the program; empty when the bundle
// path is unknown.
[[nodiscard]] const std::string& GetInstallRoot();
// The rule on a given bundle path ("/a/b/X.app" gives "/a"); "/" when nothing is above.
[[nodiscard]] std::string InstallRootOf(const std::string& bundlePath);
} // namespace Agent
