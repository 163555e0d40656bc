#pragma once
// The manifest of streamed files: what every streamed file is called locally and
// remotely, how big it is, its transport, and the servers (with their usage schedules)
// that hold it. Read from a local file or an "http://" URL (possibly pulling in nested
// manifests), resolved, then queried by the streaming layer and the storage files.
//
// Manifest values are outside input: a file name must stay inside the base folder,
// sizes lie in [0, 2^48], numbers fit their fields, nesting is at most 8 deep and never
// comes back to a source being read, and a downloaded manifest may not point at local
// files (no "file://" server, no local nested manifest). A refused value fails the read
// with an error record.
//
// Built and resolved on one thread; afterwards the queries may run on any thread (the
// use counts and active flags are under the manifest's own lock).

#include "streaming/manifest/ManifestItems.h"
#include "streaming/transport/ManifestDownloadCallback.h"

#include "core/hash/HashMD5.h"
#include "core/memory/RefCounted.h"
#include "core/net/ServerList.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Halvorne::Streaming
{
// The random draw of the server choice; tests put a fixed one in place.
class ManifestRandomNumberGenerator
{
public:
    virtual ~ManifestRandomNumberGenerator() = default;
    // 0 to n - 1 (n above 0).
    [[nodiscard]] virtual i64 Next(i64 n);
};

// What the file listings hand out; pointers into the manifest.
struct ManifestFileInfo
{
    const char* localPath;
    const char* remoteRelativePath;
    int flags;
    u64 size;
};

// The current time of day in nanoseconds from midnight UTC (seconds dropped).
using TimeOfDaySource = u64 (*)();
[[nodiscard]] u64 CurrentTimeOfDay();

class FileManifest
{
public:
    static constexpr int kMaxNesting = 8;
    static constexpr int kDownloadAttempts = 10;
    static constexpr unsigned kRetrySliceMs = 100;

    FileManifest();
    ~FileManifest();
    FileManifest(const FileManifest&) = delete;
    FileManifest& operator=(const FileManifest&) = delete;

    // Reading. Load: the directory (when given) becomes the base folder, then
    // ReadManifest and Resolve.
    [[nodiscard]] bool Load(const char* source, const char* directory, bool fromCache);
    [[nodiscard]] bool ReadManifest(const char* source);
    [[nodiscard]] bool ReadDirectFile(const char* path);
    [[nodiscard]] bool ReadIndirectFile(URL::ServerList* servers, const char* path);
    [[nodiscard]] bool ReadDirectFileFromBuffer(const char* text, size_t length);
    [[nodiscard]] bool Resolve();
    void Clear();
    // The text WriteManifestFile writes (what a read gives back as the same manifest).
    [[nodiscard]] bool WriteManifestText(std::string* text) const;
    // Writes the manifest through a temporary name and a rename.
    [[nodiscard]] bool WriteManifestFile(const char* path) const;

    // Settings and parts.
    void SetBaseDirectory(const std::string& directory);
    [[nodiscard]] const std::string& BaseDirectory() const { return m_baseDirectory; }
    void SetRandom(std::unique_ptr<ManifestRandomNumberGenerator> random);
    void SetTimeOfDaySource(TimeOfDaySource source) { m_timeOfDay = source; }
    // The first pause between failed manifest downloads (doubled after each).
    void SetDownloadRetryDelay(unsigned milliseconds) { m_retryDelayMs = milliseconds; }
    void CancelDownload() { m_download.Cancel(); }
    [[nodiscard]] System_Streaming::HttpCallback& DownloadCallback() { return m_download; }
    [[nodiscard]] URL::ServerList* Servers() const { return m_servers.Get(); }
    [[nodiscard]] int Version() const { return m_version; }
    [[nodiscard]] bool LoadedFromCache() const { return m_loadedFromCache; }
    void SetLoadedFromCache(bool fromCache) { m_loadedFromCache = fromCache; }
    [[nodiscard]] std::string GetDigestText();
    [[nodiscard]] const std::vector<Hash::MD5Digest>& Digests() const { return m_digests; }

    // Items.
    [[nodiscard]] const std::map<u32, Manifests::FileItem>& Files() const { return m_files; }
    [[nodiscard]] const std::map<std::string, Manifests::ServerItem>& ServerItems() const { return m_serverItems; }
    [[nodiscard]] const std::map<std::string, Manifests::ServerPathItem>& ServerPaths() const { return m_serverPaths; }
    [[nodiscard]] const std::map<std::string, Manifests::TimeslotItem>& Timeslots() const { return m_timeslots; }
    [[nodiscard]] const std::map<std::string, Manifests::TransportItem>& Transports() const { return m_transports; }
    [[nodiscard]] const std::map<std::string, Manifests::ParameterItem>& Parameters() const { return m_parameters; }
    // The file item of a file id, or null.
    [[nodiscard]] const Manifests::FileItem* GetFile(u32 fileId) const;
    [[nodiscard]] const Manifests::FileItem* GetDisabledFile(u32 fileId) const;
    // The file id a local path is known by (0 when it cannot be interned).
    [[nodiscard]] static u32 FileId(const char* path);

    // File queries.
    [[nodiscard]] std::string GetFileURL(u32 fileId);
    [[nodiscard]] int GetMaxRetry(const std::string& url, u32 fileId) const;
    void DeactivateServersFor(const std::string& url, u32 fileId);
    // Each enabled file of non-zero size in id order, until function answers false
    // (false then, and for a null function).
    using FileFunction = bool (*)(void* userData, const ManifestFileInfo& info);
    [[nodiscard]] bool ForEachFile(FileFunction function, void* userData);
    [[nodiscard]] std::vector<ManifestFileInfo> ListFiles();
    [[nodiscard]] std::vector<std::string> ListLocalPaths() const;
    [[nodiscard]] std::vector<std::string> ListFilesInDirectory(const char* directory) const;
    [[nodiscard]] std::vector<std::string> ListDirectoriesBelow(const char* directory) const;
    [[nodiscard]] const Manifests::FileItem* FindFileByName(const char* name) const;
    [[nodiscard]] const Manifests::TransportItem* GetFileTransport(u32 fileId) const;
    [[nodiscard]] std::string GetStatisticsText() const;
    // The location of the chosen server (empty when none counts now); one more use of it.
    [[nodiscard]] std::string ChooseServer(const std::vector<std::string>& validServers);
    [[nodiscard]] int UseCount(const std::string& server) const;
    [[nodiscard]] bool IsServerActive(const std::string& server) const;

    // Changes (offered to callers; none in the bootstrapper).
    void RemoveFile(u32 fileId);
    void SetFileEnabled(u32 fileId, bool enabled);
    void EnableFilesByTags(const std::vector<std::string>& tags);
    [[nodiscard]] const Manifests::TransportItem* GetTransport(const std::string& name) const;
    [[nodiscard]] std::string GetParameter(const std::string& name) const;
    void SetParameter(const std::string& name, const std::string& value);
    void SetParameter(const std::string& name, int value);
    void SetServerPath(const std::string& name, const std::string& path);
    void SetTransport(const std::string& name, const Manifests::TransportItem& item);
    void AddFile(u32 fileId, const Manifests::FileItem& item);
    void SetFileTransportName(const char* path, const std::string& name);
    void SetFilePathName(const char* path, const std::string& name);
    void AddServer(const std::string& name, const Manifests::ServerItem& item);

private:
    struct ParseState;

    [[nodiscard]] bool ReadSource(const std::string& source);
    [[nodiscard]] bool ParseText(const char* text, size_t length);
    [[nodiscard]] bool ParseLine(ParseState& state, const std::string& tag, const std::string& value);
    [[nodiscard]] bool CreateItem(ParseState& state, const std::string& section, const std::string& name);
    [[nodiscard]] bool ReadPartial(const std::string& value);
    void AddServerLocations();
    [[nodiscard]] std::string AbsoluteSource(const std::string& source) const;
    [[nodiscard]] u64 Now() const;

    int m_version = 0;
    std::map<std::string, Manifests::ServerItem> m_serverItems;
    std::map<std::string, Manifests::TimeslotItem> m_timeslots;
    std::map<std::string, Manifests::ServerPathItem> m_serverPaths;
    std::map<std::string, Manifests::ParameterItem> m_parameters;
    std::map<std::string, Manifests::TransportItem> m_transports;
    std::map<u32, Manifests::FileItem> m_files;
    std::vector<Hash::MD5Digest> m_digests;
    std::string m_digestText;
    bool m_loadedFromCache = false;
    Lock::RefPtr<URL::ServerList> m_servers;
    std::string m_baseDirectory;
    std::unique_ptr<ManifestRandomNumberGenerator> m_random;
    System_Streaming::HttpCallback m_download;
    TimeOfDaySource m_timeOfDay = nullptr;
    unsigned m_retryDelayMs = 100;

    // The sources being read, outermost first, and whether a downloaded text is among
    // them (it may then name no local file).
    std::vector<std::string> m_reading;
    int m_downloadedDepth = 0;

    mutable std::mutex m_useLock; // use counts and active flags
};

// The process-wide manifest, made on first use; DeleteManifest ends it (the next use
// makes an empty one).
[[nodiscard]] FileManifest& GetManifest();
void DeleteManifest();

// The listing queries on the process-wide manifest. What ForEachFile and ListFiles hand
// out points into that manifest: it holds until the manifest changes or goes.
[[nodiscard]] bool ForEachFile(FileManifest::FileFunction function, void* userData);
[[nodiscard]] std::vector<ManifestFileInfo> ListFiles();
[[nodiscard]] std::vector<std::string> ListLocalPaths();
[[nodiscard]] std::vector<std::string> ListFilesInDirectory(const char* directory);
[[nodiscard]] std::vector<std::string> ListDirectoriesBelow(const char* directory);

// The base folder joined with the name, absolute, '/' separators; empty on failure.
[[nodiscard]] std::string MakeLocalPath(const std::string& base, const std::string& name);
// The MD5 named by the last "-" and 32 hexadecimal digits of the name's last component
// is that of the data; a name without one passes with a warning record.
[[nodiscard]] bool ValidateMD5(const char* name, const void* data, size_t length);
} // namespace Halvorne::Streaming
