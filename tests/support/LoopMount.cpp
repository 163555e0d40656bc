/*
 * Makes an ext4 image, mounts it through a loop device and unmounts it again. The constructor
 * stops at the first step that fails and leaves the reason in m_unavailable; m_mounted is set only
 * after the last one.
 */
#include "tests/support/LoopMount.h"

#include "tests/support/QuietRun.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace TestSupport
{
namespace
{
// Searches fixed folders, not PATH; empty when the tool is in none of them.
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
    // "-m 0" reserves no blocks for root, and "-F" lets mkfs work on a plain file.
    if (::mkdir(m_mountPoint.c_str(), 0755) != 0 ||
        RunQuietly({"truncate", "-s", std::to_string(mebibytes) + "M", image}) != 0 ||
        RunQuietly({mkfs, "-q", "-F", "-m", "0", image}) != 0)
    {
        m_unavailable = "cannot make an ext4 image";
        return;
    }
    if (RunQuietly({mount, "-o", "loop", image, m_mountPoint}) != 0)
    {
        m_unavailable = "loop devices are not allowed here";
        return;
    }
    m_mounted = true;
}

// Runs before the members are destroyed, so the mount is taken down before m_dir goes.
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
    // f_bavail counts units of f_frsize: 1000 units of 4096 are 4096000 bytes.
    return static_cast<unsigned long long>(data.f_bavail) * data.f_frsize;
}
} // namespace TestSupport
