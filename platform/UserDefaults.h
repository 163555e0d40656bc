#pragma once
// The program's standard user defaults: the preferences domain named by the running
// bundle's "CFBundleIdentifier", or, for a program without one, by its executable's
// file name.

#include <string>

namespace Halvorne::Platform
{
// The domain; empty when the running program cannot be found.
[[nodiscard]] std::string StandardUserDefaultsDomain();
// A boolean default, read as ReadPlistBoolean reads it; false when the key is absent or
// of another kind.
[[nodiscard]] bool ReadUserDefaultBool(const std::string& key, bool* out);
} // namespace Halvorne::Platform
