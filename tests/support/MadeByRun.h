#pragma once
// What an elevated run cut short leaves behind: an entry it made and marked as made for
// its invoking user (platform/MadeByRunMark.h), still root's. Tests of the repair make
// such entries as root and mark them as the run does; the mark needs root and a file
// system with trusted extended attributes, which TrustedMarksWork tells.

#include "platform/MadeByRunMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

namespace TestSupport
{
// Marks the entry at path (never a link's target) as made for user.
inline bool MarkMadeByRun(const std::string& path, uid_t user)
{
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const bool marked = Halvorne::Platform::MarkMadeByRun(fd, user);
    ::close(fd);
    return marked;
}

// Whether the entry at path bears any made-by-run mark at all.
inline bool HasMadeByRunMark(const std::string& path)
{
    return ::lgetxattr(path.c_str(), Halvorne::Platform::kMadeByRunAttribute, nullptr, 0) >= 0;
}

// Whether entries in folder can be marked: the process is root and the file system keeps
// trusted attributes.
inline bool TrustedMarksWork(const std::string& folder)
{
    const std::string probe = folder + "/.made-by-run-probe";
    if (::mkdir(probe.c_str(), 0700) != 0)
    {
        return false;
    }
    const bool works = MarkMadeByRun(probe, 1) && HasMadeByRunMark(probe);
    ::rmdir(probe.c_str());
    return works;
}
} // namespace TestSupport
