// Directory walks built from ProcessDirFast: directories delivered last, the empty
// test, and tree removal (which the file layer does by descriptors, each file's
// deletion going down the whole stack).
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

        if (name.size() >= PATH_MAX)
        {
            Debug::SetAuxValue(ENAMETOOLONG);
            Debug::SetLastError(8);
            return false;
        }
        // The layer removes the tree by descriptors, never by paths below the start, so
        // a folder of the tree swapped for a link meanwhile is not followed; every file
        // still passes each layer's Delete.
        StackRequest request{};
        request.op = STACK_OP_REMOVE_DIRECTORY;
        request.path = name.c_str();
        request.info = &request.infoData;
        request.recursive = 1;
        request.mask = clearReadOnly ? kInfoMaskReadOnly : 0;
        return Detail::DispatchGlobal(&request);
    }
    catch (const std::bad_alloc&)
    {
        OutOfMemory();
        return false;
    }
}
} // namespace Halvorne::File
