/*
 * Holds one folder as a pair of globals, its path text and an open descriptor, where the
 * descriptor alone says whether the pair counts. PinBase fills the text first and publishes the
 * descriptor last; the lookups test the descriptor before they rely on the text. OpenTrustedFolder
 * uses none of that state: it shares only the component scanner and walks down from "/" itself.
 */
#include "core/file/PinnedBase.h"

#include "core/file/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Halvorne::File
{
namespace
{
// The path is written before the descriptor is published and never while one is.
char g_path[PATH_MAX];
std::size_t g_length = 0;
// Owned here while not -1: UnpinBase closes it, and callers only ever get duplicates.
std::atomic<int> g_descriptor{-1};

bool IsCleanAbsolute(const char* path, std::size_t length)
{
    // A null path arrives with length 0, so path[0] is not read. A length of sizeof g_path means
    // no terminator was found within the buffer's size.
    if (length == 0 || length >= sizeof g_path || path[0] != '/' || (length > 1 && path[length - 1] == '/'))
    {
        return false;
    }
    // Runs up to length itself, so the last component is judged like those that end at a
    // separator.
    for (std::size_t at = 1; at <= length; ++at)
    {
        if (at < length && path[at] != '/')
        {
            continue;
        }
        // A component ends at at: it starts after the previous separator.
        std::size_t start = at;
        while (start > 0 && path[start - 1] != '/')
        {
            --start;
        }
        const std::size_t size = at - start;
        // In "/a//b" the separator at 3 ends a component of size 0, which is refused; "/" alone
        // also gives size 0 but passes because its length is 1.
        if ((length > 1 && size == 0) || (size == 1 && path[start] == '.') ||
            (size == 2 && path[start] == '.' && path[start + 1] == '.'))
        {
            return false;
        }
    }
    return true;
}

// The component of text starting at *at (separators and "." skipped): its start and
// size; false at the end.
bool NextComponent(const char* text, std::size_t length, std::size_t* at, std::size_t* start, std::size_t* size)
{
    // Goes round again after a "." component, so "/a/./b" yields a, then b. A ".." is returned
    // like any other name, and *at is left just past the component.
    for (;;)
    {
        while (*at < length && text[*at] == '/')
        {
            ++*at;
        }
        if (*at >= length)
        {
            return false;
        }
        *start = *at;
        while (*at < length && text[*at] != '/')
        {
            ++*at;
        }
        *size = *at - *start;
        if (!(*size == 1 && text[*start] == '.'))
        {
            return true;
        }
    }
}
} // namespace

bool PinBase(int descriptor, const char* path)
{
    const std::size_t length = path == nullptr ? 0 : ::strnlen(path, sizeof g_path);
    if (descriptor < 0 || !IsCleanAbsolute(path, length))
    {
        // The descriptor is taken over on failure too, so the caller must not close it in either
        // case.
        if (descriptor >= 0)
        {
            (void)::close(descriptor);
        }
        return false;
    }
    // Must come before the copy: it withdraws the old descriptor, so the text is not rewritten
    // while it is published.
    UnpinBase();
    std::memcpy(g_path, path, length);
    g_path[length] = '\0';
    g_length = length;
    // The release store pairs with the acquire loads: a thread that sees this descriptor also sees
    // the finished path and length.
    g_descriptor.store(descriptor, std::memory_order_release);
    return true;
}

void UnpinBase()
{
    // The exchange hands the descriptor to one caller only, so two calls at once cannot close it
    // twice.
    const int descriptor = g_descriptor.exchange(-1, std::memory_order_acq_rel);
    if (descriptor >= 0)
    {
        (void)::close(descriptor);
    }
}

bool IsBasePinned()
{
    return g_descriptor.load(std::memory_order_acquire) >= 0;
}

bool IsUnderPinnedBase(const char* path, std::size_t length, std::size_t* rest)
{
    if (path == nullptr || !IsBasePinned())
    {
        return false;
    }
    length = ::strnlen(path, length);
    if (length == 0 || path[0] != '/')
    {
        return false;
    }
    std::size_t baseAt = 0;
    std::size_t pathAt = 0;
    std::size_t baseStart = 0;
    std::size_t baseSize = 0;
    std::size_t pathStart = 0;
    std::size_t pathSize = 0;
    // A base of "/" has no components, so the loop ends at once and every absolute path counts as
    // under it.
    while (NextComponent(g_path, g_length, &baseAt, &baseStart, &baseSize))
    {
        // Sizes are compared before bytes, so with base "/opt/app" the path "/opt/application"
        // does not match.
        if (!NextComponent(path, length, &pathAt, &pathStart, &pathSize) || pathSize != baseSize ||
            std::memcmp(path + pathStart, g_path + baseStart, baseSize) != 0)
        {
            return false;
        }
    }
    // Only separators are skipped here: for base "/opt/app" and path "/opt/app/./x" the offset is
    // 9, at the "." that follows.
    while (pathAt < length && path[pathAt] == '/')
    {
        ++pathAt;
    }
    if (rest != nullptr)
    {
        *rest = pathAt;
    }
    return true;
}

int OpenPinnedBase()
{
    const int descriptor = g_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0)
    {
        errno = ENOENT;
        return -1;
    }
    // The duplicate has its own lifetime, so closing it leaves the pin in place.
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

int OpenTrustedFolder(const char* path, std::string* problem)
{
    const auto fail = [problem](const std::string& where, const char* why) {
        if (problem != nullptr)
        {
            *problem = where + " " + why;
        }
        return -1;
    };
    if (path == nullptr || path[0] != '/')
    {
        return fail(path == nullptr ? "" : path, "is not an absolute path");
    }
    std::string reached = "/";
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::size_t length = std::strlen(path);
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t size = 0;
    // Each pass judges the folder already open and only then steps down, so "/var/lib" takes three
    // passes and both "/" and the final folder are checked.
    for (;;)
    {
        struct stat info{};
        if (folder < 0 || ::fstat(folder, &info) != 0)
        {
            if (folder >= 0)
            {
                ::close(folder);
            }
            return fail(reached, "cannot be opened");
        }
        if (info.st_uid != 0)
        {
            ::close(folder);
            return fail(reached, "does not belong to root");
        }
        // A root-owned folder of mode 01777 passes through its sticky bit, while 0775 is refused.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        {
            ::close(folder);
            return fail(reached, "may be changed by other users");
        }
        if (!NextComponent(path, length, &at, &start, &size))
        {
            return folder;
        }
        const std::string name(path + start, size);
        reached += (reached.size() > 1 ? "/" : "") + name;
        if (name == "..")
        {
            ::close(folder);
            return fail(reached, "climbs back with \"..\"");
        }
        // One step of the link-free walk, each folder judged before the next is opened.
        const int next = OpenFolderBelow(folder, name.c_str(), name.size());
        ::close(folder);
        if (next < 0)
        {
            return fail(reached, errno == ENOENT ? "does not exist" : "is a link or no folder");
        }
        folder = next;
    }
}
} // namespace Halvorne::File
