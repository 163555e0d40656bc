#pragma once
// The sources of a storage file besides its backing store: the cache source (a place
// holder that never has bytes) and the HTTP source, which downloads a manifest file's
// bytes from its servers on the calling thread.

#include "streaming/partial/StorageSource.h"

#include <atomic>

namespace Halvorne::Streaming::Transport
{
class FetchProgress;
}

namespace Halvorne::Storage
{
class CacheSource final : public StorageSource
{
public:
    CacheSource() : StorageSource(SOURCE_CACHE) {}
    [[nodiscard]] bool Read(void*, u64, u64) override { return false; }
    [[nodiscard]] bool SkipLocalPrefix(StorageRange&) override { return false; }
    [[nodiscard]] bool GetMissingRun(StorageRange&) override { return false; }
    void AlignRangeToChunks(StorageRange&) override {}
};

class HttpSource final : public StorageSource
{
public:
    HttpSource(u32 fileId, u64 fileSize) : StorageSource(SOURCE_HTTP), m_fileId(fileId), m_fileSize(fileSize) {}
    // The bytes [offset, offset + count) of the file from the manifest's servers; a
    // failure takes the server it used out of the choice for this file.
    [[nodiscard]] bool Read(void* buffer, u64 offset, u64 count) override { return Read(buffer, offset, count, nullptr); }
    // The same, telling progress (may be null) how far the buffer is filled meanwhile. A
    // speculative read (fetching ahead) leaves the server choice alone when it fails:
    // the reader fetches those bytes itself, and its failure counts.
    [[nodiscard]] bool Read(void* buffer, u64 offset, u64 count, Streaming::Transport::FetchProgress* progress,
                            bool speculative = false);
    [[nodiscard]] bool SkipLocalPrefix(StorageRange&) override { return false; }
    [[nodiscard]] bool GetMissingRun(StorageRange&) override { return false; }
    void AlignRangeToChunks(StorageRange&) override {}
    // The data bytes of each of the file's parts on the servers, one request each (0: the
    // file is one).
    [[nodiscard]] u64 PartBytes() const;

private:
    u32 m_fileId;
    u64 m_fileSize;
    // A long file's first read opens the connections its long reads will take.
    std::atomic<bool> m_connectedEarly{false};
};
} // namespace Halvorne::Storage
