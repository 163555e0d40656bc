#pragma once
// Fetching byte ranges of streamed files: from a local file ("file://" locations) or
// over HTTP from the manifest's servers as MD5-checked blocks in split parts
// (BlockLayout.h), with retries spread over the servers. Every failed HTTP fetch pushes
// one error record of facility 21 whose code is the download status and whose text is
// "<message> - <url> (<HTTP status>)".

#include "streaming/transport/BlockLayout.h"

#include "core/net/ServerList.h"
#include "core/net/UrlDownload.h"

#include <set>
#include <string>

namespace Halvorne::Streaming::Transport
{
// Where one file's bytes are fetched from, built per read.
struct Location
{
    // Takes a reference on servers (may be null).
    explicit Location(URL::ServerList* servers);
    ~Location();
    Location(const Location&) = delete;
    Location& operator=(const Location&) = delete;

    const BlockFormat* transport = nullptr; // null: stored plainly
    std::string url;                        // the chosen server's location and the path
    std::string path;                       // the file's name relative to the servers
    int maxRetry = 10;
    URL::ServerList* servers;
};

// The error texts of failed HTTP fetches.
constexpr const char* kErrorNoAttempt = "Unknown error";
constexpr const char* kErrorNotStarted = "DownloadURL failed with no error";
constexpr const char* kErrorShort = "Downloaded smaller than expected";
constexpr const char* kErrorFailed = "DownloadURL failed";
constexpr const char* kErrorTimedOut = "DownloadURL failed - Timed out";
constexpr const char* kErrorNotFound = "DownloadURL failed - File not found";
constexpr const char* kErrorDigest = "MD5 check failed";
constexpr const char* kErrorCopied = "Copied smaller than expected";
constexpr const char* kErrorWrongRange = "DownloadURL failed - Wrong range";
constexpr const char* kErrorTooSlow = "DownloadURL failed - Too slow";
constexpr const char* kErrorStopped = "DownloadURL failed - Stopped";

// Hears, on the fetching thread, how far a fetch has filled its buffer while it runs:
// the first filled bytes hold the range's bytes, checked against their digests where
// the layout has them. Told in growing order; a fetch that fails after a report keeps
// what it reported, and reports nothing unchecked.
class FetchProgress
{
public:
    virtual ~FetchProgress() = default;
    virtual void OnFilled(u64 filled) = 0;
    // Asked before each part: true ends the fetch there, as failed (what is filled stays).
    [[nodiscard]] virtual bool Abandoned() { return false; }
};

// Fills buffer[0, size) with the file's bytes [offset, offset + size), telling progress
// (may be null) as it goes. False at once when offline or for a location that is
// neither "file://" nor "http://".
[[nodiscard]] bool Fetch(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size,
                         FetchProgress* progress = nullptr);
// The local file named by the url after "file://".
[[nodiscard]] bool FetchFile(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size);
[[nodiscard]] bool FetchHttp(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size,
                             FetchProgress* progress = nullptr);

// Servers that were too slow for a range download are asked last by the fetches of the
// next ten minutes; this forgets them (tests that reuse a server).
void ForgetSlowServers();

// Downloads path from the list's servers (a plain download without servers or for an
// "http://" path), moving on when a server stays silent for waitMs; tried collects the
// servers attempted so that a retry starts elsewhere. Whether the last download
// started.
[[nodiscard]] bool DownloadFromServers(URL::ServerList* servers, const char* path, URL::DownloadCallback* callback,
                                       unsigned waitMs, std::set<std::string>* tried = nullptr);
} // namespace Halvorne::Streaming::Transport
