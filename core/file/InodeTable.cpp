// The interned path identifiers: a cache from each text as given to its id, and the
// table from the normalised path to its id.
#include "core/file/InodeTable.h"

#include "core/file/FileApi.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace Halvorne::Inode
{
namespace
{
using IdTable = std::unordered_map<std::string, u32>;

std::mutex g_lock;
IdTable* g_texts = nullptr;      // the cache, by text as given
IdTable* g_normalized = nullptr; // by normalised path
u32 g_lastId = 0;

// The normal form: '/' separators, absolute, no trailing separator. Letter case is
// kept: two names that differ only in case are two files on this file system.
bool Normalize(const char* path, std::string& out)
{
    const std::size_t length = strnlen(path, PATH_MAX);
    if (length >= PATH_MAX)
    {
        return false;
    }
    char buffer[PATH_MAX];
    for (std::size_t i = 0; i <= length; ++i)
    {
        buffer[i] = path[i] == '\\' ? '/' : path[i];
    }
    if (!File::MakeAbsolutePath(buffer, buffer, sizeof buffer, false))
    {
        return false;
    }
    std::size_t size = std::strlen(buffer);
    if (size > 0 && (buffer[size - 1] == '/' || buffer[size - 1] == '\\'))
    {
        buffer[--size] = '\0';
    }
    out.assign(buffer, size);
    return true;
}

bool EnsureTables()
{
    if (!g_texts)
    {
        g_texts = new (std::nothrow) IdTable;
    }
    if (!g_normalized)
    {
        g_normalized = new (std::nothrow) IdTable;
    }
    return g_texts && g_normalized;
}
} // namespace

u32 InternPath(const char* path)
{
    if (!path)
    {
        return 0;
    }
    try
    {
        std::lock_guard lock(g_lock);
        if (!EnsureTables())
        {
            return 0;
        }
        const std::string text = path;
        if (const auto found = g_texts->find(text); found != g_texts->end())
        {
            return found->second;
        }
        std::string normalized;
        if (!Normalize(path, normalized))
        {
            return 0;
        }
        u32 id;
        if (const auto found = g_normalized->find(normalized); found != g_normalized->end())
        {
            id = found->second;
        }
        else
        {
            id = g_lastId + 1;
            g_normalized->emplace(std::move(normalized), id);
            g_lastId = id;
        }
        g_texts->emplace(text, id);
        return id;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

void ClearPathIds()
{
    std::lock_guard lock(g_lock);
    if (g_texts)
    {
        g_texts->clear();
    }
    if (g_normalized)
    {
        g_normalized->clear();
    }
}

void Shutdown()
{
    std::lock_guard lock(g_lock);
    delete g_texts;
    delete g_normalized;
    g_texts = nullptr;
    g_normalized = nullptr;
}

std::size_t CachedTextCount()
{
    std::lock_guard lock(g_lock);
    return g_texts ? g_texts->size() : 0;
}

std::size_t NormalizedPathCount()
{
    std::lock_guard lock(g_lock);
    return g_normalized ? g_normalized->size() : 0;
}
} // namespace Halvorne::Inode
