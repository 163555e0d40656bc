#pragma once
// A file descriptor held for as long as its holder lives: the descriptor walks keep each
// folder they reached in one, so every look and change is made through it.

#include <unistd.h>

namespace Halvorne::File
{
class HeldDescriptor
{
public:
    explicit HeldDescriptor(int fd) : m_fd(fd) {}
    ~HeldDescriptor() { Reset(-1); }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;

    [[nodiscard]] int Get() const { return m_fd; }
    // Closes the one held and holds fd instead.
    void Reset(int fd)
    {
        if (m_fd >= 0)
        {
            (void)::close(m_fd);
        }
        m_fd = fd;
    }
    // Gives the descriptor up to the caller.
    [[nodiscard]] int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};
} // namespace Halvorne::File
