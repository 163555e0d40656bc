// Starting and stopping streaming storage.
#include "streaming/storage/ChunkBufferPool.h"
#include "streaming/api/Streaming.h"
#include "streaming/locality/ArchiveLocality.h"
#include "streaming/manifest/FileManifest.h"
#include "streaming/layer/BuiltInStorageService.h"
#include "streaming/layer/StreamingLayer.h"
#include "streaming/storage/StorageService.h"

#include "archive/globals/ArchiveGlobals.h"
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/InodeTable.h"
#include "core/net/EarlyConnections.h"
#include "core/text/String.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

namespace Halvorne::Streaming
{
namespace
{
constinit std::atomic<bool> g_initialized{false};
constinit std::atomic<int> g_chunkSize{kDefaultChunkSize};
// The archive library's read fallback as streaming found it: shutdown gives it back, so
// archives read after streaming are read as before it.
constinit std::atomic<bool> g_readFallbackBefore{true};

bool IsUrl(const char* source)
{
    return source && String::EqualPrefixNoCase(source, "http://", 7);
}

bool IsUsableFolder(const char* directory)
{
    return directory && File::IsDirectory(directory) && ::access(directory, R_OK | W_OK | X_OK) == 0;
}

// The folder relative names are resolved against: the given one when usable, else the
// manifest's folder (the current one for a URL or no source). Empty when neither is.
std::string WorkingFolder(const char* source, const char* directory)
{
    if (IsUsableFolder(directory))
    {
        return directory;
    }
    if (directory)
    {
        Debug::PushError(3, (std::string("InitializeStreaming - Working folder is not usable: ") + directory).c_str(),
                         Debug::FACILITY_FILE);
    }
    char buffer[PATH_MAX];
    if (!source || IsUrl(source))
    {
        return File::GetWorkingDirectory(buffer, sizeof buffer) ? buffer : "";
    }
    if (!File::MakeAbsolutePath(source, buffer, sizeof buffer, false))
    {
        return {};
    }
    std::string folder = buffer;
    const size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return !folder.empty() && File::IsDirectory(folder.c_str()) ? folder : "";
}

// A path as given when absolute, else inside the folder.
std::string MakeLocalPathOrAbsolute(const std::string& folder, const char* path)
{
    if (path[0] == '/')
    {
        return path;
    }
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + path;
}

bool LoadManifest(const char* source, const std::string& folder, const char* cachePath)
{
    FileManifest& manifest = GetManifest();
    manifest.SetBaseDirectory(folder);
    if (!source)
    {
        return true;
    }
    if (manifest.Load(source, nullptr, false))
    {
        if (cachePath)
        {
            (void)manifest.WriteManifestFile(MakeLocalPathOrAbsolute(folder, cachePath).c_str());
        }
        return true;
    }
    manifest.Clear();
    return cachePath && manifest.Load(MakeLocalPathOrAbsolute(folder, cachePath).c_str(), nullptr, true);
}
} // namespace

bool InitializeStreaming(const char* source, const char* directory, IQueue* queue, const char* cachePath)
{
    if (g_initialized.load())
    {
        return true;
    }
    const std::string folder = WorkingFolder(source, directory);
    if (folder.empty())
    {
        Debug::PushError(0, "InitializeStreaming - Failed to change working directory", Debug::FACILITY_FILE);
        return false;
    }
    if (!LoadManifest(source, folder, cachePath))
    {
        Debug::PushError(0, "InitializeStreaming - Could not load manifest", Debug::FACILITY_STREAMING);
        return false;
    }
    InstallBuiltInStorageService();
    // When the whole file stack shuts down, streaming stops before its layer goes.
    SetStreamingShutdownHook(ShutdownStreaming);
    Storage::IStorageService* storage = Storage::GetStorageService();
    if (storage && !storage->Start())
    {
        Debug::PushError(0, "InitializeStreaming - Could not start the storage thread", Debug::FACILITY_STREAMING);
        DeleteManifest();
        return false;
    }
    bool queued = true;
    if (queue)
    {
        SetCurrentQueue(queue);
    }
    else
    {
        queued = CreateBasicQueue();
    }
    if (!queued)
    {
        Debug::PushError(0, "InitializeStreaming - Could not start the request queue", Debug::FACILITY_STREAMING);
        if (IQueue* current = TakeCurrentQueue())
        {
            current->Stop();
        }
        if (storage)
        {
            storage->Stop();
        }
        DeleteManifest();
        return false;
    }
    GetManifest().Servers()->Sort();
    // A streamed read that failed has had all its download retries: reading it once more
    // would only repeat them.
    g_readFallbackBefore.store(SFileGetReadFallback());
    SFileSetReadFallback(false);
    g_initialized.store(true);
    // The archive library learns from here on which bytes of streamed archives are local.
    InstallArchiveLocalityHooks();
    return true;
}

void ShutdownStreaming()
{
    if (!g_initialized.load())
    {
        return;
    }
    RemoveArchiveLocalityHooks();
    if (IQueue* queue = TakeCurrentQueue())
    {
        queue->Stop();
    }
    g_initialized.store(false);
    if (Storage::IStorageService* storage = Storage::GetStorageService())
    {
        storage->Stop();
    }
    URL::CloseEarlyConnections(); // the ones no download took: nothing more will
    DeleteManifest();
    Inode::ClearPathIds();
    SFileSetReadFallback(g_readFallbackBefore.load());
}

bool IsStreamingInitialized()
{
    return g_initialized.load();
}

bool IsManifestFromCache()
{
    return GetManifest().LoadedFromCache();
}

int GetStreamingChunkSize()
{
    return g_chunkSize.load();
}

void SetStreamingChunkSize(int size)
{
    g_chunkSize.store(size);
    // The pool's slots follow, so a chunk always fits the slot it is copied into.
    if (size > 0)
    {
        Storage::GetChunkBufferPool().SetChunkSize(static_cast<u32>(size));
    }
}

int GetStorageChunkSize()
{
    return GetStreamingChunkSize();
}

void SetStorageChunkSize(int size)
{
    SetStreamingChunkSize(size);
}

void CancelManifestDownload()
{
    GetManifest().CancelDownload();
}

bool RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        return false;
    }
    limit.rlim_cur = limit.rlim_max < 10240 ? limit.rlim_max : 10240;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool GetManifestFileSize(const char* path, u64* size)
{
    if (size)
    {
        *size = 0;
    }
    if (!path || !g_initialized.load())
    {
        return false;
    }
    const Manifests::FileItem* file = GetManifest().GetFile(FileManifest::FileId(path));
    if (!file)
    {
        return false;
    }
    if (file->enabled && size)
    {
        *size = static_cast<u64>(file->size);
    }
    return file->enabled;
}

std::string GetStreamingStatisticsText()
{
    return GetManifest().GetStatisticsText();
}

std::string GetManifestDigestText()
{
    return GetManifest().GetDigestText();
}
} // namespace Halvorne::Streaming
