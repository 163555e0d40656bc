// Taking a partial file that is already on disk into the manifest.
#include "streaming/api/LocalPartialFile.h"

#include "streaming/api/Streaming.h"
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/manifest/FileManifest.h"

#include "core/file/FileApi.h"

#include <climits>
#include <string>

namespace Halvorne::Streaming
{
namespace
{
// The largest size a manifest item holds.
constexpr u64 kMaxItemSize = 1ull << 48;

// An empty result means the path could not be made absolute in the buffer; the caller refuses it.
std::string AbsoluteSlashPath(const char* path)
{
    char buffer[PATH_MAX];
    if (!File::MakeAbsolutePath(path, buffer, sizeof buffer, false))
    {
        return {};
    }
    std::string out = buffer;
    for (char& c : out)
    {
        c = c == '\\' ? '/' : c;
    }
    return out;
}
} // namespace

bool RegisterLocalPartialFile(const char* path, u32* chunkSize, u64* size, u32* version)
{
    u32 chunk = 0;
    u64 dataSize = 0;
    u32 fileVersion = 0;
    if (!ReadLocalPartialTrailer(path, &chunk, &dataSize, &fileVersion))
    {
        return false;
    }
    // Each output may be null. They are filled before the checks below, so a refused file still
    // reports its trailer's values; an unreadable trailer leaves them untouched.
    if (chunkSize != nullptr)
    {
        *chunkSize = chunk;
    }
    if (size != nullptr)
    {
        *size = dataSize;
    }
    if (version != nullptr)
    {
        *version = fileVersion;
    }
    const int streamingChunk = GetStreamingChunkSize();
    // The sign is tested before the cast: a chunk size of -1 would become 4294967295 and could
    // match a trailer holding that number.
    if (streamingChunk <= 0 || chunk != static_cast<u32>(streamingChunk) || dataSize > kMaxItemSize)
    {
        return false;
    }
    // The id comes from the path as given, not the absolute one, and 0 is refused as an id.
    const u32 id = FileManifest::FileId(path);
    const std::string localPath = AbsoluteSlashPath(path);
    if (id == 0 || localPath.empty())
    {
        return false;
    }
    Manifests::FileItem item(path);
    item.remoteName = path;
    item.localPath = localPath;
    item.remotePath = "old-version1-base";
    item.transportName = path;
    // Cannot turn negative: the size was held to 2^48 above, well inside i64.
    item.size = static_cast<i64>(dataSize);
    // The trailer keeps the manifest's signed version in 32 bits.
    item.fileversion = static_cast<int>(static_cast<i32>(fileVersion));
    item.priority = -1;
    item.flags = 0;
    item.enabled = false;
    // The manifest is touched only here, after every check has passed.
    GetManifest().AddFile(id, item);
    return true;
}
} // namespace Halvorne::Streaming
