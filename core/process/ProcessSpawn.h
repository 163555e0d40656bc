#pragma once
// posix_spawn of one program with an argument vector (internal to the launcher).

#include <spawn.h>

#include <string>
#include <vector>

namespace Halvorne::Process::Detail
{
struct SpawnRequest
{
    const char* program = nullptr;                  // absolute path of the file to run
    const std::vector<std::string>* argv = nullptr; // argv[0] first
    const char* workingDirectory = nullptr;         // null: this process's
    bool newSession = false;                        // setsid: independent of this process's terminal
};

// Starts the program with an empty signal mask, every signal at its default
// disposition and only descriptors 0, 1 and 2 of this process. *pid on success; false
// with errno set otherwise (an exec that fails is reported here, not by the child).
[[nodiscard]] bool Spawn(const SpawnRequest& request, int* pid);
} // namespace Halvorne::Process::Detail
