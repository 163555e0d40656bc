#pragma once
// The public face of streaming storage: start it from a manifest and a working folder,
// stop it, its settings, and the queries by manifest path. Once initialised, the files
// the manifest names are served by the storage side (StorageService.h) and their
// missing ranges are fetched through the request queue (Queue.h).
//
// InitializeStreaming and ShutdownStreaming run on one thread; the process's working
// directory is never changed: relative names are resolved against the working folder.

#include "streaming/layer/StreamingLayer.h"
#include "streaming/queue/Queue.h"
#include "streaming/stats/DownloadStatistics.h"
#include "streaming/transport/TransportSettings.h"

#include "core/base/Types.h"

#include <string>

namespace Halvorne::Storage
{
class IBitfieldFactory;
}

namespace Halvorne::Streaming
{
constexpr int kDefaultChunkSize = 16384;

// source: a manifest file (relative names against the folder) or an "http://" URL;
// null for an empty manifest. directory: the working folder; when it is not a usable
// folder the manifest's own folder (or, for a URL or no source, the current one) is
// used instead, with an error record. queue: null for the built-in one. cachePath:
// where a good manifest is copied and where a failed one is read from instead (null:
// no copy). True at once when already initialised. A failure undoes everything.
[[nodiscard]] bool InitializeStreaming(const char* source, const char* directory, IQueue* queue, const char* cachePath);
// Stops the queue, the storage side and forgets the manifest; nothing when not initialised.
void ShutdownStreaming();
[[nodiscard]] bool IsStreamingInitialized();
[[nodiscard]] bool IsManifestFromCache();

[[nodiscard]] int GetStreamingChunkSize();
// Before InitializeStreaming only.
void SetStreamingChunkSize(int size);
// The same setting by the storage side's names (one value: either pair reads what the
// other set, and the chunk buffer pool follows both).
[[nodiscard]] int GetStorageChunkSize();
void SetStorageChunkSize(int size);
// Stops a manifest download at its next chunk and fails later ones at once.
void CancelManifestDownload();
// The open-files soft limit becomes 10240, or the hard limit when that is lower.
[[nodiscard]] bool RaiseOpenFileLimit();

// The bitfield factory of partial files; only while no partial file is open. Installing
// one deletes the current one unless it is the built-in local factory.
void SetBitfieldFactory(Storage::IBitfieldFactory* factory);
// Mode 1 changes nothing; any other mode raises the open-files limit and installs a
// new shared (cross-process) factory.
void SetStreamingLocalityMode(int mode);
// Deletes the current factory (unless built in) and installs none: partial files
// cannot be set up afterwards.
void ClearBitfieldFactory();

// Sets *size to 0 first; false for a null path, when not initialised, or when the
// manifest has no file for the path; otherwise the file's enabled flag, with its size
// stored when enabled.
[[nodiscard]] bool GetManifestFileSize(const char* path, u64* size);

// The process-wide manifest's "b,<rate>" text with each used server's name, use count
// and active flag, and its digests (upper-case hex, joined by ';').
[[nodiscard]] std::string GetStreamingStatisticsText();
[[nodiscard]] std::string GetManifestDigestText();
} // namespace Halvorne::Streaming
