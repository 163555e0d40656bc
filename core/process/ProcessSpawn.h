#pragma once
// posix_spawn of one program with an argument vector (internal to the launcher), and a
// spawn prepared in advance for code that may not allocate when it starts the program
// (a crash handler).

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

namespace Halvorne::Process
{
// A launch whose attributes (empty signal mask, every signal at its default
// disposition), file actions (descriptors above 2 closed) and argument vector are made
// by Prepare, so that Launch calls nothing but posix_spawn: no allocation, no lock.
// The vector's texts belong to the caller and may change between Prepare and Launch
// (a path filled in at the last moment); they must stay alive until then.
class PreparedSpawn
{
public:
    PreparedSpawn() = default;
    ~PreparedSpawn();
    PreparedSpawn(const PreparedSpawn&) = delete;
    PreparedSpawn& operator=(const PreparedSpawn&) = delete;

    // program: absolute path; argv: null-terminated, argv[0] first. A second Prepare
    // replaces the first. False (nothing prepared) when the system refuses the set-up.
    [[nodiscard]] bool Prepare(const char* program, char* const* argv);
    [[nodiscard]] bool IsPrepared() const { return m_prepared; }
    // Starts the program; *pid (may be null) gets its id. False, with errno set, when
    // nothing is prepared or the spawn fails. Safe inside a signal handler.
    [[nodiscard]] bool Launch(int* pid) const;

private:
    void Reset();

    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
    const char* m_program = nullptr;
    char* const* m_argv = nullptr;
    bool m_prepared = false;
};
} // namespace Halvorne::Process
