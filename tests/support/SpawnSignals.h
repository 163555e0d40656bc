#pragma once
// Spawn attributes for a program the tests start and stop by signal: the test process may
// block the termination signals on its threads (the crash handler's rule), and a child
// inherits that mask, so it would ignore the SIGTERM that stops it.

#include <signal.h>
#include <spawn.h>

namespace TestSupport
{
// Initialises attributes with no signal blocked and every signal at its default action;
// the caller destroys them.
inline void InitSpawnWithDefaultSignals(posix_spawnattr_t* attributes)
{
    posix_spawnattr_init(attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
} // namespace TestSupport
