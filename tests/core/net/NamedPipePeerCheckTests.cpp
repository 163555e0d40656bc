// The client's check of who serves the pipe when the kernel will not say: the socket's
// user is asked of a child whose getsockopt(SO_PEERCRED) a seccomp filter fails.
#include "core/net/NamedPipe.h"

#include "tests/core/net/NamedPipeTestPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

using namespace Halvorne::NamedPipe;
using namespace PipeTest;

namespace
{
#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks a build whose architecture has no constant here; the test reads it and skips before
// it forks.
constexpr unsigned kAuditArch = 0;
#endif

// From here on this process's getsockopt(SO_PEERCRED) fails with EACCES; all else runs.
bool FailPeerCredentials()
{
    // In each BPF_JUMP a match skips one instruction and a mismatch falls onto the ALLOW right
    // below. The architecture is compared first because system call numbers differ between
    // architectures. A getsockopt asking for SO_ERROR passes the first two comparisons and is
    // allowed at the third; one asking for SO_PEERCRED passes all three and reaches the last line,
    // which fails it with EACCES.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // the option, low word
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_PEERCRED, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The kernel lets an unprivileged process install a filter only after no_new_privs is set, so
    // the order of the two calls matters.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

TEST(NamedPipePeerCheck, APeerWhoseUserCannotBeLearntIsAConnectErrorNotARefusal)
{
    if (kAuditArch == 0)
    {
        GTEST_SKIP() << "no seccomp architecture known for this build";
    }
    TestSupport::TempDir dir;
    const std::string path = dir / "test.pipe";
    // A listening socket takes the connection into its backlog: no accept is needed.
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    const sockaddr_un address = UnixAddress(path);
    ASSERT_EQ(0, bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listenFd, 4));

    // An installed filter cannot be taken off again, so it goes into a child and the test process
    // keeps its own getsockopt intact.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (!FailPeerCredentials())
        {
            std::_Exit(3);
        }
        // The message must stay unsent and AcceptsPeer unasked: with no user known there is
        // nothing to ask the dispatcher about.
        RecordingClient client(path, {"secret"});
        client.timeoutMs = 2000;
        const int result = RunClient(&client);
        const bool asExpected =
            result == -1 && client.peers.empty() && client.Sent() == 0 &&
            client.errors == OneError(kErrorConnect, path, EACCES);
        for (const LoggedError& error : client.errors)
        {
            std::fprintf(stderr, "logged: %s | %s | %d\n", error.format.c_str(), error.name.c_str(), error.error);
        }
        // _Exit runs no destructors, so the child leaves the temporary directory to the parent.
        // The codes are 0 for the expected outcome, 1 for another one and 3 for a filter that was
        // not installed.
        std::_Exit(asExpected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The listener stays open until the child has ended, since the child connects to it.
    close(listenFd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(3, WEXITSTATUS(status)) << "the filter could not be installed";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's log is on its stderr";
}
} // namespace
