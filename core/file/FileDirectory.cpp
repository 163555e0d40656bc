// Directory walks built from ProcessDirFast: directories delivered last, the empty
// test, and tree removal.
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"

#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <vector>

namespace Halvorne::File
{
namespace
{
struct DirectoriesLast
{
    void* context;
    DirCallback callback;
    std::string directory; // as the layer gave it
    std::vector<std::string> directories;
    bool outOfMemory = false;
};

bool CollectDirectoriesLast(DirEntry* entry)
{
    auto* walk = static_cast<DirectoriesLast*>(entry->context);
    if (!entry->isDirectory)
    {
        DirEntry forwarded{entry->directory, entry->name, walk->context, false};
        return walk->callback(&forwarded);
    }
    try
    {
        if (walk->directories.empty())
        {
            walk->directory = entry->directory;
        }
        walk->directories.emplace_back(entry->name);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        walk->outOfMemory = true;
        return false;
    }
}

bool StopAtFirst(DirEntry* entry)
{
    *static_cast<bool*>(entry->context) = true;
    return false;
}

void OutOfMemory()
{
    Debug::SetAuxValue(ENOMEM);
    Debug::SetLastError(8);
}

// One level of a tree removal: files go during the walk, folders are listed and
// removed after it (so no more than one directory is open at a time, however deep
// the tree). Paths are built whole or not at all.
struct TreeLevel
{
    const std::string* directory; // ends with a separator
    bool clearReadOnly;
    bool removed = true;
    std::vector<std::string> folders;
};

// SetAttributes(path, 0x20) on the name itself: a link inside the tree is removed as
// it is, its target (maybe outside the tree) keeps its mode.
void ClearReadOnlyOfEntry(const char* path)
{
    StackRequest request{};
    request.op = STACK_OP_SET_FILE_INFO;
    request.path = path;
    request.info = &request.infoData;
    request.mask = kInfoMaskReadOnly;
    request.mode = kModeNoFollow;
    request.infoData.attributes = kAttributeFile;
    (void)Detail::DispatchGlobal(&request);
}

bool RemoveEntry(DirEntry* entry)
{
    auto* level = static_cast<TreeLevel*>(entry->context);
    try
    {
        if (entry->isDirectory)
        {
            level->folders.emplace_back(entry->name);
            return true;
        }
        const std::string path = *level->directory + entry->name;
        if (path.size() >= PATH_MAX)
        {
            Debug::SetAuxValue(ENAMETOOLONG);
            level->removed = false;
            return true;
        }
        if (level->clearReadOnly)
        {
            ClearReadOnlyOfEntry(path.c_str());
        }
        if (!Delete(path.c_str()))
        {
            level->removed = false;
        }
    }
    catch (const std::bad_alloc&)
    {
        level->removed = false;
    }
    return true; // the walk always goes on
}

// Empties the folder (a path ending with a separator) and removes it.
bool RemoveTreeLevel(const std::string& directory, bool clearReadOnly, char separator)
{
    TreeLevel level{&directory, clearReadOnly, true, {}};
    // Every name goes, pipes and sockets too, and no link is followed.
    StackRequest walk{};
    walk.op = STACK_OP_PROCESS_DIR_FAST;
    walk.path = directory.c_str();
    walk.mode = kModeNoFollow | kModeAllEntries;
    walk.context = &level;
    walk.callback = RemoveEntry;
    const bool walked = Detail::DispatchGlobal(&walk);
    for (const std::string& folder : level.folders)
    {
        const std::string path = directory + folder + separator;
        if (path.size() >= PATH_MAX)
        {
            Debug::SetAuxValue(ENAMETOOLONG);
            level.removed = false;
            continue;
        }
        if (!RemoveTreeLevel(path, clearReadOnly, separator))
        {
            level.removed = false;
        }
    }
    return walked && level.removed && RemoveDirectory(directory.c_str());
}
} // namespace

bool ProcessDir(const char* path, void* context, DirCallback callback, bool noFollow)
{
    if (!callback)
    {
        Debug::SetLastError(8);
        return false;
    }
    try
    {
        DirectoriesLast walk{context, callback, {}, {}};
        if (!ProcessDirFast(path, &walk, CollectDirectoriesLast, noFollow))
        {
            if (walk.outOfMemory)
            {
                OutOfMemory();
            }
            return false;
        }
        for (const std::string& name : walk.directories)
        {
            DirEntry entry{walk.directory.c_str(), name.c_str(), context, true};
            if (!callback(&entry))
            {
                return false;
            }
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        OutOfMemory();
        return false;
    }
}

bool IsDirectoryEmpty(const char* path)
{
    bool delivered = false;
    const bool walked = ProcessDirFast(path, &delivered, StopAtFirst, true);
    return walked && !delivered;
}

bool RemoveDirectoryTree(const char* path, bool clearReadOnly)
{
    if (GetPathKind(path) != static_cast<int>(kKindDirectory))
    {
        return false;
    }
    try
    {
        // A link to a folder goes as a link: the tree it points to stays. A trailing
        // separator would make the system follow it, so the name is asked without.
        std::string name = path;
        while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
        {
            name.pop_back();
        }
        if (GetPathKindNoFollow(name.c_str()) != static_cast<int>(kKindDirectory))
        {
            return Delete(name.c_str());
        }

        std::string directory = path;
        const char separator = GetSeparatorChar(path);
        if (directory.empty() || (directory.back() != '/' && directory.back() != '\\'))
        {
            directory += separator;
        }
        else
        {
            directory.back() = separator;
        }
        if (directory.size() >= PATH_MAX)
        {
            Debug::SetAuxValue(ENAMETOOLONG);
            Debug::SetLastError(8);
            return false;
        }
        return RemoveTreeLevel(directory, clearReadOnly, separator);
    }
    catch (const std::bad_alloc&)
    {
        OutOfMemory();
        return false;
    }
}
} // namespace Halvorne::File
