#pragma once
// Steps of another local user: a forked child of the test that gives up root for good
// (no groups, then the user's number as group and user) before it does anything. The
// tests of what an elevated run refuses play the invoking user, or a stranger, this
// way. They need root; IsRoot() tells.

#include <sys/types.h>

#include <functional>

namespace TestSupport
{
[[nodiscard]] bool IsRoot();

// Runs steps as uid in a child and waits for it: the child's exit status (steps'
// result: 0 for true), 126 when the drop failed, -1 when it did not exit.
[[nodiscard]] int RunAsUser(uid_t uid, const std::function<bool()>& steps);

// The same without waiting: the child's pid, or -1. steps runs until it returns (its
// result is the exit status) or the child is killed; StopUser kills and reaps it.
[[nodiscard]] pid_t StartAsUser(uid_t uid, const std::function<bool()>& steps);
void StopUser(pid_t pid);

// A StartAsUser child stopped by Stop, or at the end of the scope however the test
// leaves it (a failed assertion must not leave a racing child holding the test up).
class StartedUser
{
public:
    StartedUser(uid_t uid, const std::function<bool()>& steps) : m_pid(StartAsUser(uid, steps)) {}
    ~StartedUser() { Stop(); }
    StartedUser(const StartedUser&) = delete;
    StartedUser& operator=(const StartedUser&) = delete;

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    void Stop()
    {
        StopUser(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

// A child of its own that waits: its exit status as RunAsUser gives it.
[[nodiscard]] int WaitForUser(pid_t pid);
} // namespace TestSupport
