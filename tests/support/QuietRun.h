#pragma once
// Runs a program to its end with its output dropped, for tests that only need to know
// how it ended.

#include <string>
#include <vector>

namespace TestSupport
{
// arguments[0] is the program: a path, or a name looked up on PATH. Its exit status;
// -1 when it could not be started or did not exit normally.
[[nodiscard]] int RunQuietly(std::vector<std::string> arguments);
} // namespace TestSupport
