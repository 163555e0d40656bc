// The launch of a program as the invoking user of an elevated run.
#include "diagnostics/report/UserLaunch.h"

#include "platform/Elevation.h"
#include "platform/RightsDrop.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Halvorne::Crash
{
namespace
{
constexpr size_t kChildStackBytes = 64 * 1024;
constexpr int kLastSignal = 64;
constexpr int kFailedStatus = 127;

// The kernel's own sigaction record, for the raw call.
struct KernelSigaction
{
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

struct ChildRequest
{
    const LaunchUser* user;
    const char* program;
    char* const* argv;
    char* const* environment;
    bool drop;   // the child gives up rights before it runs the program
    int streams; // becomes its standard input and output when not -1
    // Written by the child before it ends without running the program: the parent
    // reads it once the clone returns (the child shares its memory until exec).
    int failure;
};

alignas(64) unsigned char g_childStack[kChildStackBytes];
std::atomic<bool> g_launching{false};

// Runs in the child, on its own stack, sharing the parent's memory until execve: raw
// system calls only (no sanitizer, no libc state), and it never returns.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) int ChildEntry(void* raw)
{
    auto* request = static_cast<ChildRequest*>(raw);
    const LaunchUser& user = *request->user;
    KernelSigaction action{};
    for (int signal = 1; signal <= kLastSignal; ++signal)
    {
        (void)syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof(unsigned long));
    }
    if (request->streams >= 0 &&
        (syscall(SYS_dup2, request->streams, 0) != 0 || syscall(SYS_dup2, request->streams, 1) != 1))
    {
        request->failure = EBADF;
        syscall(SYS_exit, kFailedStatus);
    }
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    {
        for (int fd = 3; fd < 4096; ++fd)
        {
            (void)syscall(SYS_close, fd);
        }
    }
    if (request->drop)
    {
        uid_t ruid = 0, euid = 0, suid = 0;
        gid_t rgid = 0, egid = 0, sgid = 0;
        if (syscall(SYS_setgroups, static_cast<size_t>(user.groupCount), user.groups) != 0 ||
            syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
            syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0 ||
            syscall(SYS_getresuid, &ruid, &euid, &suid) != 0 ||
            syscall(SYS_getresgid, &rgid, &egid, &sgid) != 0 || ruid != user.uid || euid != user.uid ||
            suid != user.uid || rgid != user.gid || egid != user.gid || sgid != user.gid)
        {
            request->failure = EPERM;
            syscall(SYS_exit, kFailedStatus);
        }
    }
    unsigned long none = 0;
    (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, request->program, request->argv, request->environment);
    request->failure = errno != 0 ? errno : ENOEXEC;
    syscall(SYS_exit, kFailedStatus);
    return kFailedStatus;
}

// The process is the user already, for good (real, effective and saved ids: none of
// them can bring root back), as after the run's own drop of rights. Its child then has
// nothing to give up, and could not: setgroups needs the rights that are gone. Raw
// calls only, as at crash time.
bool IsUserForGood(uid_t uid)
{
    uid_t ruid = 0, euid = 0, suid = 0;
    return uid != 0 && syscall(SYS_getresuid, &ruid, &euid, &suid) == 0 && ruid == uid && euid == uid &&
           suid == uid;
}
} // namespace

LaunchUser ResolveLaunchUser()
{
    LaunchUser user;
    uid_t invoking = 0;
    const Platform::InvokingUserState state = Platform::ReadInvokingUser(&invoking, nullptr);
    if (state == Platform::INVOKINGUSER_NONE)
    {
        return user;
    }
    user.mode = LAUNCHUSER_REFUSED;
    if (state != Platform::INVOKINGUSER_KNOWN || invoking == 0)
    {
        return user;
    }
    const Platform::UserRecord record = Platform::LookUpUser(invoking);
    if (!record.found)
    {
        return user;
    }
    user.mode = LAUNCHUSER_DROP;
    user.uid = invoking;
    user.gid = record.group;
    // More than fit: the first ones (fewer rights, never more).
    for (std::size_t i = 0; i < record.groups.size() && user.groupCount < kMaxLaunchGroups; ++i)
    {
        user.groups[user.groupCount++] = record.groups[i];
    }
    return user;
}

LaunchUser DropTo(uid_t uid, gid_t gid)
{
    LaunchUser user;
    user.mode = LAUNCHUSER_DROP;
    user.uid = uid;
    user.gid = gid;
    return user;
}

bool LaunchAsUser(const LaunchUser& user, const char* program, char* const* argv, int* pid, int streams)
{
    if (user.mode == LAUNCHUSER_REFUSED || program == nullptr || argv == nullptr || argv[0] == nullptr ||
        g_launching.exchange(true))
    {
        return false;
    }
    const int saved = errno;
    const bool drop = user.mode == LAUNCHUSER_DROP && !IsUserForGood(user.uid);
    ChildRequest request{&user, program, argv, Platform::GetChildEnvironment(), drop, streams, 0};
    // The child starts with every signal blocked, so none of this process's handlers
    // runs in it while it shares this memory; it clears the mask just before exec.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int child =
        clone(ChildEntry, g_childStack + sizeof g_childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    bool started = child > 0;
    if (started && request.failure != 0)
    {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        started = false;
    }
    if (started && pid)
    {
        *pid = child;
    }
    g_launching.store(false);
    errno = saved;
    return started;
}
} // namespace Halvorne::Crash
