// Range fetches from local files and over HTTP.
#include "streaming/transport/Transport.h"

#include "streaming/stats/DownloadStatistics.h"
#include "streaming/transport/TransportHttpCallback.h"
#include "streaming/transport/TransportSettings.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/memory/RefCounted.h"
#include "core/net/MultiServerURL.h"
#include "core/text/String.h"
#include "core/thread/Thread.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Halvorne::Streaming::Transport
{
namespace
{
constexpr unsigned kRetrySleepMs = 10;
constexpr unsigned kServerWaitMs = 1000;

bool HasPrefixNoCase(const std::string& text, const char* prefix)
{
    const u32 length = static_cast<u32>(std::strlen(prefix));
    return text.size() >= length && String::EqualPrefixNoCase(text.c_str(), prefix, length);
}

// One body text per thread, reused by every fetch on it, and the callback that fills it.
std::string& TransportBodyBuffer()
{
    thread_local std::string body;
    return body;
}

TransportHttpCallback& TransportCallback()
{
    thread_local TransportHttpCallback callback(&TransportBodyBuffer(), 0);
    return callback;
}

enum FailureKind
{
    KIND_NONE,
    KIND_NOT_STARTED,
    KIND_SHORT,
    KIND_FAILED,
    KIND_DIGEST,
    KIND_COPIED,
    KIND_WRONG_RANGE,
};

const char* FailureText(FailureKind kind, URL::DownloadStatus status)
{
    switch (kind)
    {
    case KIND_NONE:
        return kErrorNoAttempt;
    case KIND_NOT_STARTED:
        return kErrorNotStarted;
    case KIND_SHORT:
        return kErrorShort;
    case KIND_FAILED:
        return status == URL::DOWNLOAD_TIMED_OUT  ? kErrorTimedOut
               : status == URL::DOWNLOAD_NOT_FOUND ? kErrorNotFound
                                                   : kErrorFailed;
    case KIND_DIGEST:
        return kErrorDigest;
    case KIND_COPIED:
        return kErrorCopied;
    case KIND_WRONG_RANGE:
        return kErrorWrongRange;
    }
    return kErrorNoAttempt;
}

void PushFetchError(FailureKind kind, const std::string& url, const TransportHttpCallback& callback)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s - %s (%d)", FailureText(kind, callback.Status()), url.c_str(),
                  callback.HttpStatus());
    Debug::PushError(callback.Status(), text, Debug::FACILITY_STREAMING_TRANSPORT);
}

// One part, up to maxRetry attempts; KIND_NONE when it arrived (the body then holds it,
// its digests checked).
FailureKind FetchPart(const Location& location, const PartRequest& part, TransportHttpCallback& callback,
                      std::string& body)
{
    std::string cookieName;
    std::string cookieValue;
    GetTransportCookie(cookieName, cookieValue);
    callback.Reset();
    callback.SetRange(part.first, part.last);
    callback.SetBlockSize(location.transport ? location.transport->md5size : 0);
    if (!cookieName.empty() && !cookieValue.empty())
    {
        callback.SetCookie(cookieName, cookieValue);
    }
    std::set<std::string> tried;
    FailureKind kind = KIND_NONE;
    for (int attempt = 0; attempt < location.maxRetry; ++attempt)
    {
        if (attempt > 0)
        {
            callback.Reset();
        }
        if (!DownloadFromServers(location.servers, part.name.c_str(), &callback, kServerWaitMs, &tried))
        {
            Thread::Sleep(kRetrySleepMs);
            kind = KIND_NOT_STARTED;
            continue;
        }
        if (!IsTransportSynchronous())
        {
            callback.WaitDone();
        }
        if (!callback.Ok())
        {
            Thread::Sleep(kRetrySleepMs);
            kind = callback.WrongRange() ? KIND_WRONG_RANGE : KIND_FAILED;
            continue;
        }
        if (body.size() != part.Length())
        {
            kind = KIND_SHORT;
            continue;
        }
        if (location.transport && !callback.BlocksVerified())
        {
            kind = KIND_DIGEST;
            continue;
        }
        return KIND_NONE;
    }
    return kind == KIND_NONE ? KIND_FAILED : kind;
}
} // namespace

Location::Location(URL::ServerList* list) : servers(list)
{
    if (servers)
    {
        Lock::RefCounted::AddRef(servers);
    }
}

Location::~Location()
{
    Lock::RefCounted::Release(servers);
}

bool Fetch(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size)
{
    if (IsTransportOffline())
    {
        return false;
    }
    if (HasPrefixNoCase(location.url, "file://"))
    {
        return FetchFile(location, buffer, fileSize, offset, size);
    }
    if (HasPrefixNoCase(location.url, "http://"))
    {
        return FetchHttp(location, buffer, fileSize, offset, size);
    }
    return false;
}

bool FetchFile(const Location& location, void* buffer, u64 /*fileSize*/, u64 offset, u32 size)
{
    if (location.url.size() < 7)
    {
        return false;
    }
    File::File* file = nullptr;
    if (!File::Open(location.url.c_str() + 7, File::OPEN_READ | File::OPEN_READ_ALT | File::OPEN_EXISTING, &file))
    {
        return false;
    }
    u32 count = size;
    const bool read = File::ReadAt(file, buffer, offset, &count, 0);
    File::Close(file);
    return read && count == size;
}

namespace
{
bool FetchHttpParts(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size)
{
    if (size == 0)
    {
        return true;
    }
    std::string& body = TransportBodyBuffer();
    std::vector<PartRequest> parts;
    bool planned = false;
    try
    {
        planned = PlanParts(location.transport, location.path, fileSize, offset, size, parts);
    }
    catch (const std::bad_alloc&)
    {
        planned = false;
    }
    u64 capacity = 0;
    for (const PartRequest& part : parts)
    {
        capacity = part.Length() > capacity ? part.Length() : capacity;
    }
    TransportHttpCallback& callback = TransportCallback();
    callback.Prepare(static_cast<size_t>(capacity));
    if (!planned || location.maxRetry < 1)
    {
        PushFetchError(KIND_NONE, location.url, callback);
        return false;
    }
    u8* out = static_cast<u8*>(buffer);
    const u64 end = offset + size;
    u64 copied = 0;
    for (const PartRequest& part : parts)
    {
        const FailureKind kind = FetchPart(location, part, callback, body);
        if (kind != KIND_NONE)
        {
            // Every part is needed: a missing one leaves a hole no later part may fill.
            PushFetchError(kind, location.url, callback);
            return false;
        }
        // Each part's data goes to its own place in the buffer, straight out of its
        // records.
        const int m = location.transport ? location.transport->md5size : 0;
        const u64 dataSize = m > 0 ? BlockDataSize(body.size(), m) : body.size();
        const u64 dataEnd = part.dataStart + dataSize;
        const u64 from = part.dataStart > offset ? part.dataStart : offset;
        const u64 to = dataEnd < end ? dataEnd : end;
        if (to > from)
        {
            if (m > 0)
            {
                CopyBlockData(body, m, from - part.dataStart, out + (from - offset), to - from);
            }
            else
            {
                std::memcpy(out + (from - offset), body.data() + (from - part.dataStart),
                            static_cast<size_t>(to - from));
            }
            copied += to - from;
        }
        GetDownloadStatistics().AddReceivedBytes(dataSize);
    }
    if (copied != size)
    {
        PushFetchError(KIND_COPIED, location.url, callback);
        return false;
    }
    return true;
}

} // namespace

bool FetchHttp(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size)
{
    try
    {
        return FetchHttpParts(location, buffer, fileSize, offset, size);
    }
    catch (const std::bad_alloc&)
    {
        char text[1024];
        std::snprintf(text, sizeof text, "%s - %s (%d)", kErrorNoAttempt, location.url.c_str(), 0);
        Debug::PushError(8, text, Debug::FACILITY_STREAMING_TRANSPORT);
        return false;
    }
}

bool DownloadFromServers(URL::ServerList* servers, const char* path, URL::DownloadCallback* callback, unsigned waitMs,
                         std::set<std::string>* tried)
{
    return URL::DownloadURLFromServers(servers, path, callback, tried, waitMs);
}
} // namespace Halvorne::Streaming::Transport
