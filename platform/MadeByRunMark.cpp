// The made-by-run mark through the xattr calls on /proc/self/fd, which reach the held
// entry itself (f*xattr refuse O_PATH descriptors).
#include "platform/MadeByRunMark.h"

#include "platform/Elevation.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Platform
{
namespace
{
// Room for a 32-bit number in decimal and its terminator.
constexpr unsigned kNumberBytes = 12;

// The decimal text of value into buffer (kNumberBytes); its length.
unsigned FormatNumber(unsigned long value, char* buffer)
{
    // Digits come out lowest first, so they are gathered here and copied back in reverse: 1000 is
    // held as "0001" and returned as "1000" with length 4.
    char reversed[kNumberBytes];
    unsigned length = 0;
    // The body runs at least once, so 0 gives "0" and not an empty text.
    do
    {
        reversed[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < kNumberBytes - 1);
    for (unsigned i = 0; i < length; ++i)
    {
        buffer[i] = reversed[length - 1 - i];
    }
    buffer[length] = '\0';
    return length;
}

// "/proc/self/fd/N" for the descriptor; false for none.
bool EntryPath(int descriptor, char* buffer, unsigned size)
{
    static constexpr char kPrefix[] = "/proc/self/fd/";
    // sizeof counts the prefix's terminator, so 15 + 12 = 27 bytes are asked for; the callers' 40
    // suffice.
    if (descriptor < 0 || size < sizeof kPrefix + kNumberBytes)
    {
        return false;
    }
    std::memcpy(buffer, kPrefix, sizeof kPrefix - 1);
    (void)FormatNumber(static_cast<unsigned long>(descriptor), buffer + sizeof kPrefix - 1);
    return true;
}
} // namespace

bool MarkMadeByRun(int descriptor, uid_t user)
{
    char path[40];
    char value[kNumberBytes];
    if (::geteuid() != 0 || !EntryPath(descriptor, path, sizeof path))
    {
        return false;
    }
    const int saved = errno;
    const unsigned length = FormatNumber(user, value);
    // The value is stored without its terminator. Flags of 0 let the call create the attribute or
    // replace an earlier one.
    const bool marked = ::setxattr(path, kMadeByRunAttribute, value, length, 0) == 0;
    errno = saved;
    return marked;
}

bool MarkMadeForInvokingUser(int descriptor)
{
    uid_t invoking = 0;
    return ::geteuid() == 0 && GetInvokingUser(&invoking) && MarkMadeByRun(descriptor, invoking);
}

bool IsMadeByRunFor(int descriptor, uid_t user)
{
    char path[40];
    char expected[kNumberBytes];
    char found[kNumberBytes];
    if (!EntryPath(descriptor, path, sizeof path))
    {
        return false;
    }
    const int saved = errno;
    const unsigned length = FormatNumber(user, expected);
    const ssize_t got = ::getxattr(path, kMadeByRunAttribute, found, sizeof found);
    errno = saved;
    // The lengths must agree as well, or a mark for user 10 could pass for the start of 1000. A
    // failed read gives -1 and matches no length.
    return got == static_cast<ssize_t>(length) && std::memcmp(found, expected, length) == 0;
}

bool HandOverMadeEntry(int descriptor, uid_t user)
{
    // The owner changes first: if this fails, the mark is still there for a later run to find. The
    // empty path with AT_EMPTY_PATH acts on the descriptor's own entry, and a group of -1 leaves
    // the group alone.
    if (::fchownat(descriptor, "", user, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
    {
        return false;
    }
    char path[40];
    const int saved = errno;
    if (EntryPath(descriptor, path, sizeof path))
    {
        (void)::removexattr(path, kMadeByRunAttribute);
    }
    errno = saved;
    return true;
}
} // namespace Halvorne::Platform
