#include "bootstrap/permissions/PermissionRepair.h"

#include "core/file/FileApi.h"
#include "core/file/Permissions.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/text/PathText.h"
#include "streaming/api/Streaming.h"

#include <cstring>

#include <strings.h>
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
};

void RepairEntry(RepairWalk& walk, const std::string& path, bool isFolder);

bool VisitChild(Halvorne::File::DirEntry* entry)
{
    auto* walk = static_cast<RepairWalk*>(entry->context);
    std::string path = entry->directory;
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    path += entry->name;
    const int kind = Halvorne::File::GetPathKindNoFollow(path.c_str());
    if (kind == 1 && Halvorne::File::GetPathKind(path.c_str()) == 2)
    {
        return true; // a link to a folder: never entered
    }
    if (!entry->isDirectory && !walk->filter(entry->name))
    {
        RepairEntry(*walk, path, false);
    }
    else if (entry->isDirectory)
    {
        RepairEntry(*walk, path, true);
    }
    return true;
}

void Descend(RepairWalk& walk, const std::string& path, bool repaired)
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
        Halvorne::File::ProcessDirFast(path.c_str(), &walk, &VisitChild, true);
        --walk.level;
    }
    walk.depth = saved;
}

void RepairFolder(RepairWalk& walk, const std::string& path)
{
    if (!Halvorne::File::IsLocalDirectory(path.c_str()) || Halvorne::File::GetPathKindNoFollow(path.c_str()) != 2)
    {
        return;
    }
    bool repaired = false;
    if (walk.force || !Halvorne::File::IsEntryUsable(path.c_str(), kAllAccess))
    {
        const bool treeOk = Halvorne::File::SetTreePermissions(path.c_str(), true);
        if (treeOk && Halvorne::File::IsEntryUsable(path.c_str(), kAllAccess))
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
    Descend(walk, path, repaired);
}

void RepairFile(RepairWalk& walk, const std::string& path)
{
    if (!Halvorne::File::IsLocalFile(path.c_str()))
    {
        return;
    }
    if (Halvorne::File::GetPathKindNoFollow(path.c_str()) != 1 || Halvorne::File::GetPathKind(path.c_str()) != 1)
    {
        return;
    }
    char target[1024];
    if (::readlink(path.c_str(), target, sizeof target) >= 0)
    {
        return; // a link: left as it is, never followed
    }
    if (walk.force || !Halvorne::File::IsEntryUsable(path.c_str(), kAllAccess))
    {
        // Only owner bits are added; execute only where the file already is an executable.
        if (Halvorne::File::EnsureAccess(path.c_str(), 0700, kAllAccess))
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
    Halvorne::File::FileInfo info{};
    if (!Halvorne::File::GetPathInfo(path.c_str(), &info))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "Failed to get the file info of '" << path << "'";
        return;
    }
    if ((info.attributes & Halvorne::File::kAttributeReadOnly) != 0)
    {
        if (Halvorne::File::SetAttributes(path.c_str(), Halvorne::File::kAttributeFile))
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
                << "Successfully set the file attributes of '" << path << "'";
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
                << "Failed to set the file attributes of '" << path << "'";
            walk.result = false;
        }
    }
}

void RepairEntry(RepairWalk& walk, const std::string& path, bool isFolder)
{
    if (isFolder)
    {
        RepairFolder(walk, path);
    }
    else
    {
        RepairFile(walk, path);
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
    RepairWalk walk{depth, force, true, filter ? filter : RepairFilter(&SkipRepairEntry), 0};
    std::string start = path;
    while (start.size() > 1 && (start.back() == '/' || start.back() == '\\'))
    {
        start.pop_back();
    }
    const bool isFolder = Halvorne::File::IsDirectory(start.c_str());
    if (!isFolder && walk.filter(""))
    {
        return walk.result;
    }
    RepairEntry(walk, start, isFolder);
    return walk.result;
}
} // namespace Bootstrapper
