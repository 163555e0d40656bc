#pragma once
// The administrator's mark an elevated run asks of a shared data folder other than the
// default (bootstrap/permissions/ElevatedBase.h). Tests that run elevated in a shared
// data folder of their own mark it, as an administrator would: a regular file of root's
// (the tests run as root) that no one else may write.

#include "bootstrap/permissions/ElevatedBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace TestSupport
{
// Marks folder (made when missing); false when the mark cannot be made.
inline bool MarkSharedDataFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string mark = folder + "/" + Bootstrapper::kSharedDataMark;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return false;
    }
    ::close(fd);
    return ::chmod(mark.c_str(), 0644) == 0;
}
} // namespace TestSupport
