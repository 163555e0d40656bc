#pragma once
// Our stand-in for the desktop platform's computer-name query: the host name.

#include <cstddef>

namespace Halvorne::Platform
{
// The machine's name, terminated and cut to size; false (and an empty buffer, when it
// has room) when the system gives no name. Nothing is written for a size of 0.
[[nodiscard]] bool GetMachineName(char* buffer, std::size_t size);
} // namespace Halvorne::Platform
