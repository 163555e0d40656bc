// Enumerating a directory archive from the disk.
#include "archive/enumerate/Enumerator.h"

#include "core/file/FileApi.h"
#include "core/text/String.h"

#include <algorithm>

namespace Halvorne::Vorna
{
namespace
{
// Context that Collect gets back through each entry. It borrows the enumerator's two queues and
// List's local base string, so it must not outlive the List call.
struct Listing
{
    std::deque<std::string>* files;
    std::deque<std::string>* directories;
    const std::string* base;
    bool addedDirectory;
};

bool Collect(File::DirEntry* entry)
{
    Listing* listing = static_cast<Listing*>(entry->context);
    // Joined without a separator, so the listed path must already end in one: Begin passes
    // m_prefix as it stands, and Next appends a slash.
    std::string path = *listing->base + entry->name;
    if (entry->isDirectory)
    {
        listing->directories->push_back(std::move(path));
        listing->addedDirectory = true;
    }
    else
    {
        listing->files->push_back(std::move(path));
    }
    return true;
}
} // namespace

OnDiskEnumerator::~OnDiskEnumerator() = default;

bool OnDiskEnumerator::List(const std::string& directory)
{
    // Taken before the walk, since Collect fills the same queue. The sort runs only when new
    // directories join ones that were already waiting.
    const bool hadDirectories = !m_directories.empty();
    const std::string base = directory;
    Listing listing{&m_files, &m_directories, &base, false};
    const bool listed = File::ProcessDirFast(directory.c_str(), &listing, Collect, false);
    if (listing.addedDirectory && hadDirectories)
    {
        std::sort(m_directories.begin(), m_directories.end());
    }
    return listed;
}

bool OnDiskEnumerator::Begin()
{
    if (m_prefix.empty() || File::GetPathKind(m_prefix.c_str()) != 2)
    {
        return false;
    }
    return List(m_prefix);
}

int OnDiskEnumerator::Emit(const std::string& path, char* buffer, u32 size, int code)
{
    std::string shown = path.substr(std::min(m_prefix.size(), path.size()));
    std::replace(shown.begin(), shown.end(), '/', '\\');
    // The terminator needs room too: 8 characters fit size 9 but not size 8. A null buffer or size
    // 0 skips the check, and the caller gets just the code.
    if (buffer != nullptr && size != 0 && shown.size() >= size)
    {
        // Emptying both queues ends the enumeration, so the following Next returns ENUMERATE_END.
        m_files.clear();
        m_directories.clear();
        return ENUMERATE_TOO_LONG;
    }
    if (buffer != nullptr && size != 0)
    {
        (void)String::Copy(buffer, shown.c_str(), size);
    }
    return code;
}

int OnDiskEnumerator::Next(char* buffer, u32 size)
{
    while (!m_files.empty() || !m_directories.empty())
    {
        if (!m_files.empty())
        {
            const std::string path = m_files.front();
            if (m_flags & ENUMERATE_FILES)
            {
                const int code = Emit(path, buffer, size, ENUMERATE_FILE);
                // After ENUMERATE_TOO_LONG Emit has emptied m_files, and pop_front on an empty
                // deque is undefined.
                if (code != ENUMERATE_TOO_LONG)
                {
                    m_files.pop_front();
                }
                return code;
            }
            m_files.pop_front();
            continue;
        }
        const std::string directory = m_directories.front();
        // Removed before List runs, because its sort may put another directory at the front.
        m_directories.pop_front();
        if (m_flags & ENUMERATE_RECURSIVE)
        {
            (void)List(directory + "/");
        }
        if (m_flags & ENUMERATE_DIRECTORIES)
        {
            return Emit(directory, buffer, size, ENUMERATE_DIRECTORY);
        }
    }
    return ENUMERATE_END;
}
} // namespace Halvorne::Vorna
