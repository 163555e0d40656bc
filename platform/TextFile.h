#pragma once
// Reads small system files (/proc, /sys, /etc) whole. Files under /proc report a size
// of 0, so the file is read until its end, up to a limit; only a regular file is opened,
// without blocking (RegularOpen.h).

#include <cstddef>
#include <string>

namespace Halvorne::Platform
{
// False when the file cannot be opened or read, or holds more than limit bytes.
[[nodiscard]] bool ReadTextFile(const char* path, std::string* out, std::size_t limit);
} // namespace Halvorne::Platform
