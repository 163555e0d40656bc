// The HTTP source: one transport fetch per read, from the servers the manifest names.
#include "streaming/storage/StorageSources.h"

#include "core/net/EarlyConnections.h"
#include "streaming/manifest/FileManifest.h"
#include "streaming/storage/ReadSlices.h"
#include "streaming/transport/Transport.h"

#include <cstdint>

namespace Halvorne::Storage
{
bool HttpSource::Read(void* buffer, u64 offset, u64 count, Streaming::Transport::FetchProgress* progress,
                      bool speculative)
{
    if (buffer == nullptr || count > UINT32_MAX || offset > m_fileSize || count > m_fileSize - offset)
    {
        return false;
    }
    Streaming::FileManifest& manifest = Streaming::GetManifest();
    const Streaming::Manifests::FileItem* item = manifest.GetFile(m_fileId);
    if (item == nullptr)
    {
        return false;
    }
    Streaming::Transport::Location location(manifest.Servers());
    location.transport = item->transport ? &item->transport->format : nullptr;
    location.url = manifest.GetFileURL(m_fileId);
    location.path = item->remotePath + item->remoteName;
    location.maxRetry = manifest.GetMaxRetry(location.url, m_fileId);
    // Read first, so that the reads after the first write nothing shared.
    if (m_fileSize >= kEarlyConnectionFileBytes && !m_connectedEarly.load(std::memory_order_relaxed) &&
        !m_connectedEarly.exchange(true))
    {
        // They connect while this read runs; the slices of the next long read take them.
        URL::OpenEarlyConnections(location.url, kEarlyConnectionCount);
    }
    if (!Streaming::Transport::Fetch(location, buffer, m_fileSize, offset, static_cast<u32>(count), progress))
    {
        if (!speculative)
        {
            manifest.DeactivateServersFor(location.url, m_fileId);
        }
        return false;
    }
    return true;
}

u64 HttpSource::PartBytes() const
{
    const Streaming::Manifests::FileItem* item = Streaming::GetManifest().GetFile(m_fileId);
    if (item == nullptr || !item->transport || item->transport->format.splitsize <= 0)
    {
        return 0;
    }
    return static_cast<u64>(item->transport->format.splitsize);
}
} // namespace Halvorne::Storage
