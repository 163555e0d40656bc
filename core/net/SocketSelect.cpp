// Readiness waits. They poll instead of select so that descriptors beyond FD_SETSIZE
// never overflow an fd_set; readiness is read the way select reads it.
#include "core/net/Socket.h"

#include "core/net/SocketPoll.h"

#include <cerrno>
#include <cstdarg>

namespace Halvorne::Socket
{
namespace
{
// Waits until descriptors can be read or written, for callers that use terminated lists, result
// arrays or fd_sets. Select, SelectMany and SelectAny each fill a PollSet, pass it to PollFor, let
// AnyInvalid reject closed descriptors, and translate revents back into the caller's form. These
// masks define that translation: a hang-up counts as readable, an error as both. The lists, the
// count and the sets are overwritten with the result, so a caller must fill them again before the
// next wait.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLERR;

// The terminator is not counted: 5, 8, -1 gives 2, and a null list gives 0.
size_t ListLength(const int* list)
{
    size_t n = 0;
    while (list != nullptr && list[n] != -1)
    {
        ++n;
    }
    return n;
}

void ClearList(int* list)
{
    if (list != nullptr)
    {
        list[0] = -1;
    }
}

// Like select's EBADF: one descriptor that is not open fails the whole wait.
bool AnyInvalid(const pollfd* entries, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        // poll reports a closed descriptor as a ready entry and not as a failure, so it has to be
        // looked for.
        if ((entries[i].revents & POLLNVAL) != 0)
        {
            errno = EBADF;
            return true;
        }
    }
    return false;
}

// Keeps the descriptors whose entries show the wanted readiness; gives how many.
size_t Compact(int* list, const pollfd* entries, size_t count, short wanted)
{
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if ((entries[i].revents & wanted) != 0)
        {
            // Writing in place works because kept never passes i: 4, 7, 9 with 7 and 9 ready
            // becomes 7, 9, -1.
            list[kept++] = entries[i].fd;
        }
    }
    if (list != nullptr)
    {
        // At most this is the slot of the old terminator, so the list never grows.
        list[kept] = -1;
    }
    return kept;
}

int ReadyBits(short revents)
{
    return ((revents & kReadable) != 0 ? SOCKET_READY_READ : 0) |
           ((revents & kWritable) != 0 ? SOCKET_READY_WRITE : 0);
}
} // namespace

bool Select(int* readList, int* writeList, u64 timeoutMicroseconds)
{
    const size_t readCount = ListLength(readList);
    const size_t writeCount = ListLength(writeList);
    // One set serves both lists, reads first and writes after them; a descriptor in both lists
    // gets two entries.
    Detail::PollSet set(readCount + writeCount);
    pollfd* entries = set.Data();
    if (entries == nullptr)
    {
        ClearList(readList);
        ClearList(writeList);
        errno = ENOMEM;
        return false;
    }
    for (size_t i = 0; i < readCount; ++i)
    {
        entries[i] = pollfd{readList[i], POLLIN, 0};
    }
    for (size_t i = 0; i < writeCount; ++i)
    {
        entries[readCount + i] = pollfd{writeList[i], POLLOUT, 0};
    }
    // With both lists empty the wait still runs and sleeps for the whole time-out.
    const size_t total = readCount + writeCount;
    // After a failed poll the entries are not examined, and errno stays as poll set it.
    if (Detail::PollFor(entries, total, timeoutMicroseconds) < 0 || AnyInvalid(entries, total))
    {
        ClearList(readList);
        ClearList(writeList);
        return false;
    }
    const size_t readReady = Compact(readList, entries, readCount, kReadable);
    const size_t writeReady = Compact(writeList, entries + readCount, writeCount, kWritable);
    return readReady + writeReady > 0;
}

bool SelectMany(const int fds[], int results[], int* count, u64 timeoutMicroseconds)
{
    const int n = *count;
    *count = 0;
    if (n <= 0)
    {
        return false;
    }
    const size_t size = static_cast<size_t>(n);
    for (size_t i = 0; i < size; ++i)
    {
        // Zeroed before anything can fail, so a false return leaves no stale bits.
        results[i] = 0;
    }
    Detail::PollSet set(size);
    pollfd* entries = set.Data();
    if (entries == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    for (size_t i = 0; i < size; ++i)
    {
        // poll ignores a negative descriptor and clears its revents, so a -1 entry ends with
        // result 0 and the indexes still match.
        entries[i] = pollfd{fds[i], POLLIN | POLLOUT, 0};
    }
    if (Detail::PollFor(entries, size, timeoutMicroseconds) < 0 || AnyInvalid(entries, size))
    {
        return false;
    }
    int ready = 0;
    for (size_t i = 0; i < size; ++i)
    {
        results[i] = ReadyBits(entries[i].revents);
        ready += results[i] != 0 ? 1 : 0;
    }
    *count = ready;
    return ready > 0;
}

bool SelectAny(fd_set* readSet, fd_set* writeSet, u64 timeoutMicroseconds, int n, ...)
{
    if (readSet != nullptr)
    {
        // Cleared before the first return, so every failure leaves the sets empty.
        FD_ZERO(readSet);
    }
    if (writeSet != nullptr)
    {
        FD_ZERO(writeSet);
    }
    if (n <= 0 || (readSet == nullptr && writeSet == nullptr))
    {
        return false;
    }
    Detail::PollSet set(static_cast<size_t>(n));
    pollfd* entries = set.Data();
    if (entries == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    const short events = static_cast<short>((readSet != nullptr ? POLLIN : 0) | (writeSet != nullptr ? POLLOUT : 0));
    size_t count = 0;
    bool refused = false;
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i)
    {
        // Each argument must be passed as an int; skipped ones are still read to keep the rest in
        // step.
        const int fd = va_arg(args, int);
        if (fd == -1)
        {
            continue;
        }
        // FD_SET on such a number would write outside the set.
        if (fd < 0 || fd >= FD_SETSIZE)
        {
            refused = true;
            continue;
        }
        entries[count++] = pollfd{fd, events, 0};
    }
    va_end(args);
    if (refused)
    {
        errno = EINVAL;
        return false;
    }
    if (count == 0)
    {
        // Polling no entries would sleep for the whole time-out.
        return false;
    }
    if (Detail::PollFor(entries, count, timeoutMicroseconds) < 0 || AnyInvalid(entries, count))
    {
        return false;
    }
    bool any = false;
    for (size_t i = 0; i < count; ++i)
    {
        const int bits = ReadyBits(entries[i].revents);
        // An error sets both bits even if one direction was asked for, so the null test is needed
        // here as well.
        if (readSet != nullptr && (bits & SOCKET_READY_READ) != 0)
        {
            FD_SET(entries[i].fd, readSet);
            any = true;
        }
        if (writeSet != nullptr && (bits & SOCKET_READY_WRITE) != 0)
        {
            FD_SET(entries[i].fd, writeSet);
            any = true;
        }
    }
    return any;
}
} // namespace Halvorne::Socket
