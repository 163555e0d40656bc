// The instance lock: flock on a file opened read-only, its folder reached by the
// link-free walk and the file itself not followed either, and without waiting for a pipe
// someone put in its place.
#include "core/process/InstanceLock.h"

#include "core/file/FolderWalk.h"
#include "core/thread/Thread.h"
#include "platform/MadeByRunMark.h"
#include "platform/RegularOpen.h"
#include "platform/RightsDrop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Halvorne::Process
{
namespace
{
int OpenLockAt(int folder, const char* leaf, int flags)
{
    int fd;
    do
    {
        fd = ::openat(folder, leaf, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The lock file's descriptor, or -1 when it cannot serve as one.
int OpenLockFile(const char* path, bool create)
{
    if (path == nullptr || *path == '\0')
    {
        return -1;
    }
    const char* leaf = nullptr;
    const int folder = File::OpenParentWithoutLinks(path, &leaf);
    if (folder < 0)
    {
        return -1;
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = -1;
    if (create && ::geteuid() == 0 && Platform::IsElevatedRun())
    {
        // Root makes the file exclusively, to know it is its own and mark it as made for
        // the invoking user; one already there is only opened, never marked. Two rounds:
        // the file may go or come between the attempts.
        for (int round = 0; round < 2; ++round)
        {
            fd = OpenLockAt(folder, leaf, flags | O_EXCL);
            if (fd >= 0)
            {
                (void)Platform::MarkMadeForInvokingUser(fd);
                break;
            }
            if (errno != EEXIST)
            {
                break;
            }
            fd = OpenLockAt(folder, leaf, flags & ~O_CREAT);
            if (fd >= 0 || errno != ENOENT)
            {
                break;
            }
        }
    }
    else
    {
        fd = OpenLockAt(folder, leaf, flags);
    }
    (void)::close(folder);
    if (fd < 0)
    {
        return -1;
    }
    // As root only a file of this name alone, and root's or the invoking user's: the
    // descriptor is kept for the whole run, past the drop of rights, so a hard link the
    // user put here to a file of root's would hand that file to whatever runs as the
    // user in the process afterwards.
    struct stat data;
    if (::fstat(fd, &data) != 0 || !S_ISREG(data.st_mode) ||
        (Platform::IsElevatedRun() && !Platform::IsFileForElevatedWrites(data)))
    {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

// 0 when taken, else the errno of the attempt.
int TryLock(int fd, int operation)
{
    int result;
    do
    {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}
} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLockResult InstanceLock::Claim(const char* path, bool create)
{
    Release();
    m_fd = OpenLockFile(path, create);
    if (m_fd < 0)
    {
        return INSTANCE_LOCK_UNAVAILABLE;
    }
    const int error = TryLock(m_fd, LOCK_EX);
    // Kept shared from here: the kernel converts it in one step, so no other claim gets
    // in between, and runs that do not claim may share it.
    if (error == 0 && TryLock(m_fd, LOCK_SH) == 0)
    {
        return INSTANCE_LOCK_TAKEN;
    }
    Release();
    return error == EWOULDBLOCK ? INSTANCE_LOCK_HELD_ELSEWHERE : INSTANCE_LOCK_UNAVAILABLE;
}

InstanceLockResult InstanceLock::Share(const char* path, bool create)
{
    Release();
    m_fd = OpenLockFile(path, create);
    if (m_fd < 0)
    {
        return INSTANCE_LOCK_UNAVAILABLE;
    }
    // A claimant holds it alone only for the moment of its claim.
    for (unsigned waited = 0;; ++waited)
    {
        const int error = TryLock(m_fd, LOCK_SH);
        if (error == 0)
        {
            return INSTANCE_LOCK_TAKEN;
        }
        if (error != EWOULDBLOCK || waited >= kInstanceLockShareWaitMs)
        {
            Release();
            return error == EWOULDBLOCK ? INSTANCE_LOCK_HELD_ELSEWHERE : INSTANCE_LOCK_UNAVAILABLE;
        }
        (void)Thread::Sleep(1);
    }
}

void InstanceLock::Release()
{
    if (m_fd >= 0)
    {
        (void)::close(m_fd); // closing gives the lock up
        m_fd = -1;
    }
}

bool InstanceLock::SharedElsewhere() const
{
    struct stat data;
    if (m_fd < 0 || ::fstat(m_fd, &data) != 0)
    {
        return false;
    }
    // "1: FLOCK  ADVISORY  READ  1234 08:01:5678 0 EOF"; a waiter's line has "->" first.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%ju", major(data.st_dev), minor(data.st_dev),
                  static_cast<std::uintmax_t>(data.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
    {
        return false;
    }
    const long own = static_cast<long>(::getpid());
    bool shared = false;
    char line[256];
    while (!shared && std::fgets(line, sizeof line, locks) != nullptr)
    {
        char kind[16];
        char mode[16];
        char access[16];
        long pid = 0;
        char file[64];
        if (std::strstr(line, "->") == nullptr &&
            std::sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &pid, file) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0 && pid != own)
        {
            shared = true;
        }
    }
    std::fclose(locks);
    return shared;
}
} // namespace Halvorne::Process
