// The demangler process on a pseudo-terminal.
#include "diagnostics/stackcrawl/Demangler.h"

#include "platform/RightsDrop.h"

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace System_StackCrawl
{
// Starts a program on a pseudo-terminal and exchanges lines with it through the one descriptor
// that CreatePseudoTTY returns. WriteLine adds no line feed, so the text must bring its own before
// the program sees a whole line; ReadLine then takes the answer.
int CreatePseudoTTY(const char* program)
{
    struct stat status
    {
    };
    if (program == nullptr || stat(program, &status) != 0 || !S_ISREG(status.st_mode))
    {
        return -1;
    }
    int fd = -1;
    const pid_t child = forkpty(&fd, nullptr, nullptr, nullptr);
    if (child < 0)
    {
        std::fprintf(stderr, "System_StackCrawl::CreatePseudoTTY: *** unable to fork for %s\n", program);
        return -1;
    }
    if (child == 0)
    {
        execle(program, program, static_cast<char*>(nullptr), Halvorne::Platform::GetChildEnvironment());
        // _exit passes over the exit handlers and the stdio buffers copied from the parent, whose
        // pending output would otherwise appear twice.
        _exit(127); // not a success: the program never ran
    }
    termios settings{};
    if (tcgetattr(fd, &settings) == 0)
    {
        // With ONLCR each answer would end in "\r\n", and with ECHO the written line would come
        // back ahead of its answer.
        settings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        (void)tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

bool WriteLine(int fd, const char* text)
{
    const size_t length = std::strlen(text);
    if (write(fd, text, length) != static_cast<ssize_t>(length))
    {
        std::fprintf(stderr, "System_StackCrawl::WriteLine: *** unable to write to file descriptor\n");
        return false;
    }
    return true;
}

bool ReadLine(int fd, char* buffer, u32 size)
{
    if (size < 2)
    {
        return false;
    }
    u32 length = 0;
    // Two bytes stay free for the line feed and the terminating zero: size 8 stores at most 6
    // characters, and the rest of a longer line waits for the next call.
    while (length < size - 2)
    {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            std::fprintf(stderr, "System_StackCrawl::ReadLine: *** unable to read from file descriptor\n");
            std::strcpy(buffer, "\n");
            return false;
        }
        if (c == '\0')
        {
            continue;
        }
        if (c == '\n')
        {
            break;
        }
        buffer[length++] = c;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return true;
}
} // namespace System_StackCrawl
