#include "tests/support/LoopMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace TestSupport
{
namespace
{
// Runs a program found on PATH (or in the system folders) with its output dropped;
// true when it exits with 0.
bool Run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
    {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FindTool(const char* name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    {
        const std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0)
        {
            return path;
        }
    }
    return std::string();
}
} // namespace

LoopMount::LoopMount(unsigned mebibytes)
{
    if (::geteuid() != 0)
    {
        m_unavailable = "mounting a loop device needs root";
        return;
    }
    const std::string mkfs = FindTool("mkfs.ext4");
    const std::string mount = FindTool("mount");
    if (mkfs.empty() || mount.empty())
    {
        m_unavailable = "mkfs.ext4 or mount is not installed";
        return;
    }
    const std::string image = m_dir / "disk.img";
    m_mountPoint = m_dir / "mnt";
    if (::mkdir(m_mountPoint.c_str(), 0755) != 0 ||
        !Run({"truncate", "-s", std::to_string(mebibytes) + "M", image}) ||
        !Run({mkfs, "-q", "-F", "-m", "0", image}))
    {
        m_unavailable = "cannot make an ext4 image";
        return;
    }
    if (!Run({mount, "-o", "loop", image, m_mountPoint}))
    {
        m_unavailable = "loop devices are not allowed here";
        return;
    }
    m_mounted = true;
}

LoopMount::~LoopMount()
{
    if (m_mounted && ::umount2(m_mountPoint.c_str(), 0) != 0)
    {
        // Something still open: detach it, so the folder can still go.
        (void)::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }
}

unsigned long long LoopMount::FreeBytes() const
{
    struct statvfs data;
    if (!m_mounted || ::statvfs(m_mountPoint.c_str(), &data) != 0)
    {
        return 0;
    }
    return static_cast<unsigned long long>(data.f_bavail) * data.f_frsize;
}
} // namespace TestSupport
