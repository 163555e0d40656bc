// posix_spawn with a clean signal state and no inherited descriptors.
#include "core/process/ProcessSpawn.h"

#include "platform/RightsDrop.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

namespace Halvorne::Process::Detail
{
namespace
{
// The child's start, for every spawn: an empty signal mask, every signal at its default
// disposition, only descriptors 0, 1 and 2. 0 or an errno value.
int SetCleanStart(posix_spawnattr_t* attributes, posix_spawn_file_actions_t* actions, bool newSession,
                  const char* workingDirectory)
{
    // Each step runs only while error is still 0, so the first failure is the one returned. Both
    // objects must already be initialised, which SpawnSetup::Prepare checks.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only when their flags are set here. Signals this
    // process ignores would otherwise stay ignored in the new program, since exec resets handlers
    // but keeps ignored signals.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
    {
        flags |= POSIX_SPAWN_SETSID;
    }
    int error = posix_spawnattr_setsigmask(attributes, &none);
    if (error == 0)
    {
        error = posix_spawnattr_setsigdefault(attributes, &all);
    }
    if (error == 0)
    {
        error = posix_spawnattr_setflags(attributes, flags);
    }
    if (error == 0 && workingDirectory)
    {
        // File actions run in the child in the order added, before the exec. This process keeps
        // its own working folder, and a relative program path is resolved from the new one.
        error = posix_spawn_file_actions_addchdir_np(actions, workingDirectory);
    }
    if (error == 0)
    {
        error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    }
    return error;
}

// Owns the two spawn objects for one call. Each is destroyed only if its own init succeeded, and
// copying is disabled so neither is destroyed twice.
class SpawnSetup
{
public:
    SpawnSetup()
    {
        m_attributesReady = posix_spawnattr_init(&m_attributes) == 0;
        m_actionsReady = posix_spawn_file_actions_init(&m_actions) == 0;
    }
    ~SpawnSetup()
    {
        if (m_actionsReady)
        {
            posix_spawn_file_actions_destroy(&m_actions);
        }
        if (m_attributesReady)
        {
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or an errno value.
    int Prepare(const SpawnRequest& request)
    {
        if (!m_attributesReady || !m_actionsReady)
        {
            return ENOMEM;
        }
        return SetCleanStart(&m_attributes, &m_actions, request.newSession, request.workingDirectory);
    }

    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;

private:
    bool m_attributesReady = false;
    bool m_actionsReady = false;
};
} // namespace

// The program path is used as given, without a PATH search, and the caller supplies argv[0] as the
// first argument. On failure errno holds the reason and *pid is not written.
bool Spawn(const SpawnRequest& request, int* pid)
{
    if (!request.program || !request.argv || request.argv->empty())
    {
        errno = EINVAL;
        return false;
    }
    // The pointers borrow the request's strings, which must stay unchanged until posix_spawn
    // returns. Two arguments make three entries, the last being the null that ends the vector.
    std::vector<char*> argv;
    argv.reserve(request.argv->size() + 1);
    for (const std::string& argument : *request.argv)
    {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    int error = setup.Prepare(request);
    pid_t child = 0;
    if (error == 0)
    {
        error = posix_spawn(&child, request.program, &setup.m_actions, &setup.m_attributes, argv.data(),
                            Platform::GetChildEnvironment());
    }
    if (error != 0)
    {
        // posix_spawn and the setup calls return their error instead of setting errno, so it is
        // stored here for the caller.
        errno = error;
        return false;
    }
    *pid = child;
    return true;
}
} // namespace Halvorne::Process::Detail
