#pragma once
// A small ext4 file system of its own: an image file made with mkfs.ext4, mounted on a
// loop device under a private temporary folder, unmounted and removed when the object
// goes away. Tests of a full disk use it, never the disk the tests run on.

#include "tests/support/TempDir.h"

#include <string>

namespace TestSupport
{
class LoopMount
{
public:
    explicit LoopMount(unsigned mebibytes);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Empty when mounted; otherwise why not (not root, no loop devices, ...), for a skip.
    const std::string& Unavailable() const { return m_unavailable; }
    const std::string& Path() const { return m_mountPoint; }
    std::string operator/(const std::string& name) const { return m_mountPoint + "/" + name; }
    // Bytes an unprivileged writer could still take.
    [[nodiscard]] unsigned long long FreeBytes() const;

private:
    TempDir m_dir;
    std::string m_mountPoint;
    std::string m_unavailable;
    bool m_mounted = false;
};
} // namespace TestSupport
