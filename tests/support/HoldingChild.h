#pragma once
// A forked child that takes something (a lock, a holder's open of a file) and keeps it
// while the test looks at how this process fares beside it. hold runs in the child: it
// takes what it holds, calls keep (which tells the test and waits until Release), lets
// go and returns the child's exit code.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace TestSupport
{
class HoldingChild
{
public:
    explicit HoldingChild(const std::function<int(const std::function<void()>& keep)>& hold)
    {
        if (::pipe(m_toChild) != 0 || ::pipe(m_toParent) != 0)
        {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0)
        {
            const int code = hold([this] {
                char byte = 'r';
                (void)!::write(m_toParent[1], &byte, 1);
                (void)!::read(m_toChild[0], &byte, 1);
            });
            ::_exit(code);
        }
        char byte = 0;
        m_holding = m_pid > 0 && ::read(m_toParent[0], &byte, 1) == 1;
    }
    ~HoldingChild() { (void)Release(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // The child holds now (it called keep).
    [[nodiscard]] bool Holding() const { return m_holding; }
    // Lets the child go and reaps it: its exit status, or -1 when it did not exit (or
    // was released before).
    int Release()
    {
        int code = -1;
        if (m_pid > 0)
        {
            const char byte = 'q';
            (void)!::write(m_toChild[1], &byte, 1);
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            {
                code = WEXITSTATUS(status);
            }
            m_pid = -1;
        }
        for (int* fd : {&m_toChild[0], &m_toChild[1], &m_toParent[0], &m_toParent[1]})
        {
            if (*fd >= 0)
            {
                ::close(*fd);
                *fd = -1;
            }
        }
        return code;
    }

private:
    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_holding = false;
};
} // namespace TestSupport
