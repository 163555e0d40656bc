#include "bootstrap/permissions/PermissionRepair.h"

#include "core/file/FolderWalk.h"
#include "core/file/HeldDescriptor.h"
#include "core/file/Permissions.h"
#include "core/file/PinnedBase.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "platform/RightsDrop.h"
#include "streaming/api/Streaming.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bootstrapper
{
namespace
{
constexpr int kAllAccess = Halvorne::File::ACCESS_READ | Halvorne::File::ACCESS_WRITE |
                           Halvorne::File::ACCESS_EXECUTE;

struct RepairWalk
{
    int depth;
    bool force;
    bool result;
    RepairFilter filter;
    int level;
    Halvorne::File::RepairUser user;
};

using Descriptor = Halvorne::File::HeldDescriptor;

// The entry name inside the open folder (the folder itself for an empty name), never
// through a link: whether it is there and what it is.
bool LookAt(int folder, const char* name, struct stat* info)
{
    return *name == '\0' ? ::fstat(folder, info) == 0 : ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string Joined(const std::string& folder, const char* name)
{
    if (*name == '\0')
    {
        return folder;
    }
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

// A root-owned entry the hand-over leaves root's: named for the log by where its
// descriptor leads now (text only, never acted on).
void LogKeptRootEntry(int entry)
{
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", entry);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
        << "Leaving a root-owned entry no elevated run made for the user as it is: path="
        << (length > 0 ? target : "(unknown)");
}

void RepairFolderAt(RepairWalk& walk, int parent, const char* name, const std::string& path);
void RepairFileAt(RepairWalk& walk, int parent, const char* name, const std::string& path);

// The entries of the held folder, each looked at and changed through the descriptor of
// the folder it was listed in: a rename or a link put anywhere meanwhile cannot lead the
// walk out of the tree it started in.
void VisitEntries(RepairWalk& walk, int held, const std::string& path)
{
    const int listed = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr)
    {
        if (listed >= 0)
        {
            ::close(listed);
        }
        return;
    }
    const int folder = ::dirfd(listing);
    while (const dirent* found = ::readdir(listing))
    {
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        {
            continue;
        }
        struct stat info{};
        if (!LookAt(folder, name, &info))
        {
            continue;
        }
        if (S_ISDIR(info.st_mode))
        {
            RepairFolderAt(walk, folder, name, Joined(path, name));
        }
        else if (S_ISREG(info.st_mode) && !walk.filter(name))
        {
            RepairFileAt(walk, folder, name, Joined(path, name));
        }
        // Links are neither entered nor changed; devices, pipes and sockets are left alone.
    }
    ::closedir(listing);
}

void Descend(RepairWalk& walk, int held, const std::string& path, bool repaired)
{
    const int saved = walk.depth;
    if (repaired)
    {
        walk.depth = -1;
    }
    else if (walk.depth == 0)
    {
        return;
    }
    else if (walk.depth > 0)
    {
        --walk.depth;
    }
    if (walk.level < kRepairLevelLimit)
    {
        ++walk.level;
        VisitEntries(walk, held, path);
        --walk.level;
    }
    walk.depth = saved;
}

void RepairFolderAt(RepairWalk& walk, int parent, const char* name, const std::string& path)
{
    const Descriptor held(*name == '\0' ? ::fcntl(parent, F_DUPFD_CLOEXEC, 0)
                                        : ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.Get() < 0)
    {
        return; // gone, or a link put in its place
    }
    bool repaired = false;
    if (walk.force || !Halvorne::File::IsEntryUsableAt(held.Get(), "", kAllAccess))
    {
        const bool treeOk = Halvorne::File::SetTreePermissionsAt(held.Get(), "", true, walk.user);
        if (treeOk && Halvorne::File::IsEntryUsableAt(held.Get(), "", kAllAccess))
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
                << "Successfully repaired the folder permissions of '" << path << "'";
            repaired = true;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
                << "Failed to fix the folder permissions of '" << path << "'";
            walk.result = false;
        }
    }
    Descend(walk, held.Get(), path, repaired);
}

void RepairFileAt(RepairWalk& walk, int parent, const char* name, const std::string& path)
{
    // Held as it is looked at and changed: the checks and the change reach this file.
    const Descriptor held(*name == '\0' ? ::fcntl(parent, F_DUPFD_CLOEXEC, 0)
                                        : ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (held.Get() < 0 || ::fstat(held.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        return; // gone, or a link put in its place
    }
    if (walk.force || !Halvorne::File::IsEntryUsableAt(held.Get(), "", kAllAccess))
    {
        // Only owner bits are added; execute only where the file already is an executable.
        if (Halvorne::File::EnsureAccessAt(held.Get(), "", 0700, kAllAccess, walk.user))
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
                << "Successfully repaired the file permissions of '" << path << "'";
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
                << "Failed to fix the file permissions of '" << path << "'";
            walk.result = false;
        }
    }
    // A file on disk carries no read-only mark apart from its mode (the file layer
    // reports none), and the owner's write bit is what the repair above gives.
    if (::fstat(held.Get(), &info) != 0)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Failed to get the file info of '" << path << "'";
    }
}

void RepairEntryAt(RepairWalk& walk, int parent, const char* name, const std::string& path)
{
    struct stat info{};
    if (!LookAt(parent, name, &info))
    {
        return;
    }
    if (S_ISDIR(info.st_mode))
    {
        RepairFolderAt(walk, parent, name, path);
    }
    else if (S_ISREG(info.st_mode) && !walk.filter(""))
    {
        RepairFileAt(walk, parent, name, path);
    }
}
} // namespace

bool SkipRepairEntry(const char* name)
{
    if (name == nullptr || *name == '\0')
    {
        return false;
    }
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
    {
        return false;
    }
    const char* extension = dot + 1;
    if (::strcasecmp(extension, "DS_Store") == 0 || ::strcasecmp(extension, "log") == 0)
    {
        return true;
    }
    return ::strcasecmp(extension, "lock") == 0 && Halvorne::Streaming::IsStreamingInitialized();
}

bool RepairPermissions(const std::string& path, int depth, bool force, const RepairFilter& filter)
{
    RepairWalk walk{depth, force, true, filter ? filter : RepairFilter(&SkipRepairEntry), 0,
                    Halvorne::File::GetRepairUser()};
    std::string start = path;
    while (start.size() > 1 && (start.back() == '/' || start.back() == '\\'))
    {
        start.pop_back();
    }
    std::replace(start.begin(), start.end(), '\\', '/');
    if (!Halvorne::Platform::IsElevatedRun())
    {
        RepairEntryAt(walk, AT_FDCWD, start.c_str(), start);
        return walk.result;
    }
    // As root: only inside the install base the run pinned, reached from its descriptor
    // one component at a time; only there may root's own entries go to the user.
    std::size_t rest = 0;
    if (!Halvorne::File::IsUnderPinnedBase(start.c_str(), start.size(), &rest))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << "Not repairing permissions outside the install base as administrator: path=" << start;
        return walk.result;
    }
    walk.user.handOver = true;
    walk.user.keptRootEntry = &LogKeptRootEntry;
    // A walk refused on the way (a link or a file where a folder should be, or the base
    // gone) is a repair not done; only what is simply missing needs none.
    const auto refused = [&start](int error) {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "Cannot reach the entry to repair its permissions: path=" << start << " error=" << std::strerror(error);
        return false;
    };
    if (rest == start.size())
    {
        const Descriptor base(Halvorne::File::OpenPinnedBase());
        if (base.Get() < 0)
        {
            return refused(errno);
        }
        RepairEntryAt(walk, base.Get(), "", start);
        return walk.result;
    }
    const char* leaf = nullptr;
    const Descriptor parent(Halvorne::File::OpenParentWithoutLinks(start.c_str(), &leaf));
    if (parent.Get() < 0)
    {
        return errno == ENOENT ? walk.result : refused(errno);
    }
    struct stat info{};
    if (::fstatat(parent.Get(), leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    {
        return refused(ELOOP);
    }
    RepairEntryAt(walk, parent.Get(), leaf, start);
    return walk.result;
}
} // namespace Bootstrapper
