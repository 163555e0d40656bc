// The crash report's demangler program on a pseudo-terminal.
#include "diagnostics/report/ReportDemangler.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Asks a separate program for readable names, one line out and one line back over a raw
// pseudo-terminal. StartReportDemangler gives the program one side and keeps the other in
// g_terminal, which also serves as the mark that a demangler is running. DemangleForReport sends a
// name and waits for its answer; a timeout, a failed transfer or surplus output makes it call
// StopReportDemangler, and later names are refused at once. The state has no lock, so calls must
// come from one thread at a time. Starting, stopping and asking each leave errno as they found it.
constexpr int kFirstAnswerMs = 3000; // the program starts before it answers first
constexpr int kAnswerMs = 1000;
constexpr u32 kMaxNameBytes = 1024;
constexpr u32 kAnswerBytes = 4096;

int g_terminal = -1; // our side of the pseudo-terminal
int g_child = 0;
bool g_answered = false;

long long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12345.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A mangled name that the program reads as one word: nothing in it ends the line or
// splits it.
bool IsMangled(const char* name, u32* length)
{
    if (name == nullptr || name[0] != '_' || name[1] != 'Z')
    {
        return false;
    }
    u32 count = 0;
    for (const char* c = name; *c; ++c, ++count)
    {
        const bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                          *c == '_' || *c == '.' || *c == '$';
        // Leaves room for the line end that is added to the question: the longest name accepted
        // has 1023 characters, which makes 1024 bytes with it.
        if (!word || count + 2 > kMaxNameBytes)
        {
            return false;
        }
    }
    *length = count;
    return true;
}

// A pseudo-terminal that passes bytes as they are (no echo, no line editing, no
// line-end translation): our side and the program's.
bool OpenTerminal(int* ours, int* theirs)
{
    const int master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
    {
        return false;
    }
    // A new pseudo-terminal is locked, and its other side cannot be opened until the lock is set
    // to 0.
    int unlock = 0;
    int slave = -1;
    if (ioctl(master, TIOCSPTLCK, &unlock) == 0)
    {
        // Opens the other side straight from the master, without needing a path. Where the kernel
        // refuses the request, the numbered device under /dev/pts is opened instead.
        slave = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
        {
            unsigned number = 0;
            char path[64];
            if (ioctl(master, TIOCGPTN, &number) == 0)
            {
                BoundedFormat(path, sizeof path, "/dev/pts/%u", number);
                slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
            }
        }
    }
    termios settings{};
    if (slave < 0 || tcgetattr(slave, &settings) != 0)
    {
        if (slave >= 0)
        {
            close(slave);
        }
        close(master);
        return false;
    }
    settings.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With echo on, each question would come back and be read as its own answer.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &settings) != 0)
    {
        close(slave);
        close(master);
        return false;
    }
    *ours = master;
    *theirs = slave;
    return true;
}

bool WaitFor(short events, long long deadline)
{
    for (;;)
    {
        // Worked out anew in each round, so a poll interrupted by a signal does not lengthen the
        // wait.
        const long long left = deadline - NowMs();
        if (left <= 0)
        {
            return false;
        }
        pollfd entry{g_terminal, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
        {
            // poll also wakes for a hangup or an error that was not asked for. A program that has
            // gone, with nothing left to read, so ends the wait at once with false.
            return (entry.revents & events) != 0;
        }
        if (ready < 0 && errno != EINTR)
        {
            return false;
        }
    }
}

bool WriteAll(const char* text, u32 length, long long deadline)
{
    while (length > 0)
    {
        if (!WaitFor(POLLOUT, deadline))
        {
            return false;
        }
        const ssize_t wrote = write(g_terminal, text, length);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            return false;
        }
        // A write may take just part of the text; the rest goes out in the next round under the
        // same deadline.
        text += wrote;
        length -= static_cast<u32>(wrote);
    }
    return true;
}

// One line of answer, without its line end; false when none came in time, or more came
// than one line (the answers would no longer match the questions).
bool ReadAnswer(char* answer, u32 size, long long deadline)
{
    u32 length = 0;
    for (;;)
    {
        if (!WaitFor(POLLIN, deadline))
        {
            return false;
        }
        char chunk[256];
        const ssize_t got = read(g_terminal, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
        for (ssize_t i = 0; i < got; ++i)
        {
            if (chunk[i] == '\n')
            {
                // The line end must be the last byte read: "foo()\n" is taken, while "foo()\nbar"
                // is refused.
                if (i + 1 != got)
                {
                    return false;
                }
                if (length > 0 && answer[length - 1] == '\r')
                {
                    --length;
                }
                answer[length] = '\0';
                return true;
            }
            // Characters beyond the buffer are dropped, but reading goes on to the line end, so a
            // long answer is cut and the next one still matches its question.
            if (length + 1 < size)
            {
                answer[length++] = chunk[i];
            }
        }
    }
}
} // namespace

bool StartReportDemangler(const LaunchUser& user, const char* program)
{
    if (g_terminal >= 0)
    {
        return true;
    }
    const int saved = errno;
    int theirs = -1;
    // OpenTerminal sets its results on success alone, so g_terminal is still -1 after a failure.
    if (program == nullptr || !OpenTerminal(&g_terminal, &theirs))
    {
        errno = saved;
        return false;
    }
    char* argv[] = {const_cast<char*>(program), nullptr};
    int child = 0;
    const bool started = LaunchAsUser(user, program, argv, &child, theirs);
    // The program has its own copy by now. While ours stayed open, the end of the program would
    // not show as a hangup on g_terminal.
    close(theirs);
    if (!started)
    {
        close(g_terminal);
        g_terminal = -1;
        errno = saved;
        return false;
    }
    g_child = child;
    g_answered = false;
    errno = saved;
    return true;
}

void StopReportDemangler()
{
    const int saved = errno;
    if (g_terminal >= 0)
    {
        close(g_terminal);
        g_terminal = -1;
    }
    if (g_child > 0)
    {
        (void)kill(g_child, SIGKILL);
        int status = 0;
        // Collects the killed child so that no zombie stays behind; a wait interrupted by a signal
        // is repeated.
        while (waitpid(g_child, &status, 0) < 0 && errno == EINTR)
        {
        }
        g_child = 0;
    }
    errno = saved;
}

bool ReportDemanglerRunning()
{
    return g_terminal >= 0;
}

bool DemangleForReport(const char* name, char* buffer, u32 size)
{
    u32 length = 0;
    if (g_terminal < 0 || size == 0 || !IsMangled(name, &length))
    {
        return false;
    }
    const int saved = errno;
    char question[kMaxNameBytes + 1];
    std::memcpy(question, name, length);
    question[length] = '\n';
    // One deadline covers both sending the name and reading the answer: 3000 ms until a first
    // answer has come, 1000 ms after that.
    const long long deadline = NowMs() + (g_answered ? kAnswerMs : kFirstAnswerMs);
    char answer[kAnswerBytes];
    if (!WriteAll(question, length + 1, deadline) || !ReadAnswer(answer, sizeof answer, deadline))
    {
        // A late answer would be taken for that of the next name, so the program is ended instead
        // of asked again.
        StopReportDemangler();
        errno = saved;
        return false;
    }
    g_answered = true;
    errno = saved;
    // An empty line is no usable name, but question and answer still match, so the program keeps
    // running.
    if (answer[0] == '\0')
    {
        return false;
    }
    BoundedFormat(buffer, size, "%s", answer);
    return true;
}
} // namespace Halvorne::Crash
