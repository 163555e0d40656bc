// Writing the manifest back as a cache copy: whole item texts, through a temporary
// name beside the target and a rename (replacing the old copy, which File::Move
// would refuse), so a failed write leaves the previous copy.
#include "streaming/manifest/FileManifest.h"

#include "core/file/FileApi.h"

#include <unistd.h>

#include <cstdio>
#include <new>

namespace Halvorne::Streaming
{
bool FileManifest::WriteManifestText(std::string* out) const
{
    std::string text;
    try
    {
        text = "version=" + std::to_string(m_version) + "\r\n";
        for (const auto& [name, item] : m_transports)
        {
            item.Write(text);
        }
        for (const auto& [name, item] : m_serverItems)
        {
            item.Write(text);
        }
        for (const auto& [name, item] : m_serverPaths)
        {
            item.Write(text);
        }
        for (const auto& [id, item] : m_files)
        {
            item.Write(text);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (text.size() > UINT32_MAX)
    {
        return false;
    }
    out->swap(text);
    return true;
}

bool FileManifest::WriteManifestFile(const char* path) const
{
    std::string text;
    if (!path || !WriteManifestText(&text))
    {
        return false;
    }
    const std::string temporary = std::string(path) + ".tmp" + std::to_string(::getpid());
    File::File* file = nullptr;
    if (!File::Open(temporary.c_str(), File::OPEN_READ | File::OPEN_WRITE | File::OPEN_CREATE_TRUNCATE, &file))
    {
        return false;
    }
    u32 count = static_cast<u32>(text.size());
    const bool written = File::Write(file, text.data(), &count) && count == text.size();
    const bool flushed = written && File::Flush(file);
    const bool closed = File::Close(file);
    if (!written || !flushed || !closed || std::rename(temporary.c_str(), path) != 0)
    {
        (void)File::Delete(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace Halvorne::Streaming
