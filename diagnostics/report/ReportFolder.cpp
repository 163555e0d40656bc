// Folders and report files opened without following links.
#include "diagnostics/report/ReportFolder.h"

#include "core/file/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
// Opens a folder without following links, then makes a new file relative to that descriptor, so
// the folder's path is not resolved a second time. The caller owns both descriptors. Each function
// restores errno, so -1 is the only sign of a failure.
int OpenFolderNoFollow(const char* path, bool createLast)
{
    if (path == nullptr || path[0] != '/')
    {
        return -1;
    }
    const int saved = errno;
    int folder = File::OpenFolderWithoutLinks(path, std::strlen(path),
                                              createLast ? File::FOLDERWALK_MAKE_LAST : File::FOLDERWALK_MAKE_NONE);
    if (folder >= 0 && !File::IsFolderForElevatedFiles(folder))
    {
        close(folder);
        folder = -1;
    }
    errno = saved;
    return folder;
}

int CreateFileInFolder(int folder, const char* name)
{
    // A slash could lead out of the folder. The names "." and ".." pass this test, but they are
    // folders, so the check for a regular file below refuses them.
    if (folder < 0 || name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr)
    {
        return -1;
    }
    const int saved = errno;
    struct stat status
    {
    };
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        // An earlier report is replaced; a link or anything else put there is refused.
        if (!S_ISREG(status.st_mode) || unlinkat(folder, name, 0) != 0)
        {
            errno = saved;
            return -1;
        }
    }
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    errno = saved;
    return fd;
}
} // namespace Halvorne::Crash
