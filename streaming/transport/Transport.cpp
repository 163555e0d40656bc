// Range fetches from local files and over HTTP.
#include "streaming/transport/Transport.h"

#include "streaming/transport/TransportHttpCallback.h"
#include "streaming/transport/TransportSettings.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/memory/RefCounted.h"
#include "core/net/MultiServerURL.h"
#include "core/text/String.h"
#include "core/thread/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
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
    KIND_TOO_SLOW,
    KIND_STOPPED,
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
    case KIND_TOO_SLOW:
        return kErrorTooSlow;
    case KIND_STOPPED:
        return kErrorStopped;
    }
    return kErrorNoAttempt;
}

// A part's failure as its last attempt left it: the callback serves the later parts too.
struct PartFailure
{
    FailureKind kind = KIND_NONE;
    URL::DownloadStatus status = URL::DOWNLOAD_SUCCESS;
    int httpStatus = 0;

    PartFailure() = default;
    PartFailure(FailureKind failed, const TransportHttpCallback& callback)
        : kind(failed), status(callback.Status()), httpStatus(callback.HttpStatus())
    {
    }
};

void PushFetchError(const PartFailure& failure, const std::string& url)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s - %s (%d)", FailureText(failure.kind, failure.status), url.c_str(),
                  failure.httpStatus);
    Debug::PushError(failure.status, text, Debug::FACILITY_STREAMING_TRANSPORT);
}

// Where the data of a fetch's parts goes: each part's bytes to their own place in the
// caller's buffer, in order. Until a part fails the filled bytes are a prefix of it, and
// progress hears of them; after a hole nothing more is told.
struct FetchOutput
{
    u8* out;
    u64 offset; // the fetch's range
    u64 end;
    FetchProgress* progress;
    u64 copied = 0;
    bool hole = false;

    // Copies the part's data bytes [from, to) (counted from its dataStart) that lie in
    // the range, out of its checked records (plain data without a block size).
    void Copy(const PartRequest& part, const char* body, int md5size, u64 from, u64 to)
    {
        const u64 first = std::max(part.dataStart + from, offset);
        const u64 last = std::min(part.dataStart + to, end);
        if (last <= first)
        {
            return;
        }
        u8* target = out + (first - offset);
        if (md5size > 0)
        {
            CopyBlockData(body, md5size, first - part.dataStart, target, last - first);
        }
        else
        {
            std::memcpy(target, body + (first - part.dataStart), static_cast<size_t>(last - first));
        }
        copied += last - first;
        if (progress != nullptr && !hole)
        {
            progress->OnFilled(copied);
        }
    }
};

// Waits for an asynchronous download, taking the data of its records as they are
// checked; given tells how many of the part's data bytes are out already (an earlier
// attempt may have taken some).
void TakeCheckedWhileArriving(const PartRequest& part, TransportHttpCallback& callback, int md5size,
                              FetchOutput& output, u64& given)
{
    const u64 m = md5size > 0 ? static_cast<u64>(md5size) : 0;
    size_t seen = 0;
    for (bool done = false; !done;)
    {
        const size_t checked = callback.WaitForChecked(seen, done);
        if (m > 0 && checked > seen && checked * m > given)
        {
            output.Copy(part, callback.Body(), md5size, given, checked * m);
            given = checked * m;
        }
        seen = checked;
    }
}

// Servers whose range downloads ended under the low-speed limit, each until a while
// after: a server that trickles for one part trickles for the next.
class SlowServerMarks
{
public:
    static constexpr std::chrono::minutes kKeep{10};

    // The servers in after that are not in before.
    void Mark(const std::set<std::string>& before, const std::set<std::string>& after)
    {
        const auto until = std::chrono::steady_clock::now() + kKeep;
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& server : after)
        {
            if (before.count(server) == 0)
            {
                m_until[server] = until;
            }
        }
    }
    void AddTo(std::set<std::string>& tried)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_until.begin(); it != m_until.end();)
        {
            if (it->second <= now)
            {
                it = m_until.erase(it);
                continue;
            }
            tried.insert(it->first);
            ++it;
        }
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_until.clear();
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::chrono::steady_clock::time_point> m_until;
};

SlowServerMarks& SlowServers()
{
    static SlowServerMarks* const marks = new SlowServerMarks; // fetches may run until the process ends
    return *marks;
}

// Whether every server of this list is in tried: tried also holds slow marks of other
// lists' servers, so its size says nothing about this list.
bool EveryServerTried(URL::ServerList* servers, const std::set<std::string>& tried)
{
    if (servers == nullptr)
    {
        return true;
    }
    URL::ServerListLock guard(servers);
    return std::all_of(servers->Servers().begin(), servers->Servers().end(),
                       [&tried](const URL::ServerList::Server& server) { return tried.count(server.url) != 0; });
}

// Whether a part failed for its servers rather than for itself: stopped, too slow, or no
// reply at all (no connection, a time-out before the reply).
bool ServersGaveNoUsableReply(FailureKind kind, const TransportHttpCallback& callback)
{
    return kind == KIND_STOPPED || kind == KIND_TOO_SLOW || kind == KIND_NOT_STARTED ||
           (kind == KIND_FAILED && callback.HttpStatus() <= 0);
}

// Where split parts cut blocks: the start of the block the previous part ended in, which
// the next part's first bytes complete. Empty after a part that failed: the next part's
// first bytes then complete nothing that can be checked.
using BlockCarry = std::string;

std::string& JoinedBlocksBuffer()
{
    thread_local std::string joined;
    return joined;
}

// Joins a part's body (its length checked) to the block begun in the previous part,
// checks the blocks it completes (with the fetch's last part, the file's short last
// block too) and gives their data to output; the block the part ends in carries over.
// False at a mismatch, with carry as it was.
bool TakeJoinedBlocks(const PartRequest& part, const std::string& body, int md5size, BlockCarry& carry,
                      bool lastPart, FetchOutput& output)
{
    const u64 m = static_cast<u64>(md5size);
    const u64 record = m + kDigestTextSize;
    std::string& joined = JoinedBlocksBuffer();
    PartRequest at;
    at.dataStart = part.dataStart;
    if (part.blockOffset == 0)
    {
        joined.assign(body);
    }
    else if (carry.size() == part.blockOffset)
    {
        joined.assign(carry);
        joined.append(body);
    }
    else
    {
        // The block's start never came: from the next block on.
        joined.assign(body, static_cast<size_t>(std::min<u64>(record - part.blockOffset, body.size())));
        at.dataStart += m;
    }
    size_t checked = 0;
    if (!VerifyRecordsFrom(joined, md5size, checked, lastPart))
    {
        return false;
    }
    const u64 data = lastPart ? BlockDataSize(joined.size(), md5size) : checked * m;
    output.Copy(at, joined.data(), md5size, 0, data);
    carry.assign(joined, lastPart ? joined.size() : static_cast<size_t>(checked * record));
    return true;
}

// One part, up to maxRetry attempts; KIND_NONE when it arrived, its digests checked and
// all of its data given to output. carry: where parts cut blocks (null where they do
// not); lastPart: the fetch's last.
FailureKind FetchPart(const Location& location, const PartRequest& part, TransportHttpCallback& callback,
                      std::string& body, FetchOutput& output, BlockCarry* carry, bool lastPart)
{
    std::string cookieName;
    std::string cookieValue;
    GetTransportCookie(cookieName, cookieValue);
    const int m = location.transport ? location.transport->md5size : 0;
    // Where parts cut blocks, the blocks are checked once the part is joined to the
    // block the previous part began, not while it arrives.
    const int arriving = carry == nullptr ? m : 0;
    callback.Reset();
    callback.SetRange(part.first, part.last);
    callback.SetBlockSize(arriving);
    // Set every time, empty ones too: the callback serves every fetch of this thread, and
    // a cookie cleared since must not go out.
    callback.SetCookie(cookieName, cookieValue);
    // Servers found too slow lately count as tried already: they are asked last.
    std::set<std::string> tried;
    SlowServers().AddTo(tried);
    FailureKind kind = KIND_NONE;
    u64 given = 0; // data bytes of the part in the output, checked: kept across attempts
    for (int attempt = 0; attempt < location.maxRetry; ++attempt)
    {
        if (IsStreamingStopped())
        {
            return KIND_STOPPED;
        }
        if (attempt > 0)
        {
            callback.Reset();
        }
        const std::set<std::string> before = tried;
        if (!DownloadFromServers(location.servers, part.name.c_str(), &callback, kServerWaitMs, &tried))
        {
            Thread::Sleep(kRetrySleepMs);
            kind = KIND_NOT_STARTED;
            continue;
        }
        if (!callback.IsSynchronous())
        {
            TakeCheckedWhileArriving(part, callback, arriving, output, given);
        }
        if (!callback.Ok())
        {
            if (callback.TooSlow())
            {
                // Another try on the same slow server would be as slow: once every
                // server has had its turn, the part fails. The servers this attempt
                // started were silent or too slow: later parts and fetches ask them last.
                kind = KIND_TOO_SLOW;
                SlowServers().Mark(before, tried);
                if (EveryServerTried(location.servers, tried))
                {
                    break;
                }
                continue;
            }
            Thread::Sleep(kRetrySleepMs);
            kind = callback.WrongRange() ? KIND_WRONG_RANGE : KIND_FAILED;
            continue;
        }
        if (body.size() != part.Length())
        {
            kind = KIND_SHORT;
            continue;
        }
        if (carry != nullptr)
        {
            if (!TakeJoinedBlocks(part, body, m, *carry, lastPart, output))
            {
                kind = KIND_DIGEST;
                continue;
            }
            return KIND_NONE;
        }
        if (location.transport && !callback.BlocksVerified())
        {
            // What came before the bad block is checked: it is given out, and kept.
            const u64 checkedData = u64{callback.CheckedRecords()} * static_cast<u64>(m);
            if (checkedData > given)
            {
                output.Copy(part, body.data(), m, given, checkedData);
                given = checkedData;
            }
            kind = KIND_DIGEST;
            continue;
        }
        const u64 dataSize = m > 0 ? BlockDataSize(body.size(), m) : body.size();
        if (dataSize > given)
        {
            output.Copy(part, body.data(), m, given, dataSize);
            given = dataSize;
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

bool Fetch(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size, FetchProgress* progress)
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
        return FetchHttp(location, buffer, fileSize, offset, size, progress);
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
bool FetchHttpParts(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size,
                    FetchProgress* progress)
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
        PushFetchError(PartFailure(KIND_NONE, callback), location.url);
        return false;
    }
    FetchOutput output{static_cast<u8*>(buffer), offset, offset + size, progress};
    BlockCarry carry;
    const bool cutBlocks = location.transport != nullptr && PartsCutBlocks(*location.transport);
    // The fetch fails for its first failed part, as that part failed.
    PartFailure failure;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (progress != nullptr && progress->Abandoned())
        {
            return false; // nobody waits for the rest
        }
        const FailureKind kind = FetchPart(location, parts[i], callback, body, output,
                                           cutBlocks ? &carry : nullptr, i + 1 == parts.size());
        if (kind == KIND_NONE)
        {
            continue;
        }
        if (failure.kind == KIND_NONE)
        {
            failure = PartFailure(kind, callback);
        }
        if (ServersGaveNoUsableReply(kind, callback))
        {
            // The later parts would wait out the same servers: the fetch fails now.
            break;
        }
        // The part itself was at fault: the later parts still come, each to its own
        // place. The hole stays, and the fetch fails for it below.
        output.hole = true;
        carry.clear();
    }
    if (failure.kind != KIND_NONE)
    {
        PushFetchError(failure, location.url);
        return false;
    }
    if (output.copied != size)
    {
        PushFetchError(PartFailure(KIND_COPIED, callback), location.url);
        return false;
    }
    return true;
}

} // namespace

bool FetchHttp(const Location& location, void* buffer, u64 fileSize, u64 offset, u32 size, FetchProgress* progress)
{
    try
    {
        return FetchHttpParts(location, buffer, fileSize, offset, size, progress);
    }
    catch (const std::bad_alloc&)
    {
        char text[1024];
        std::snprintf(text, sizeof text, "%s - %s (%d)", kErrorNoAttempt, location.url.c_str(), 0);
        Debug::PushError(8, text, Debug::FACILITY_STREAMING_TRANSPORT);
        return false;
    }
}

void ForgetSlowServers()
{
    SlowServers().Clear();
}

bool DownloadFromServers(URL::ServerList* servers, const char* path, URL::DownloadCallback* callback, unsigned waitMs,
                         std::set<std::string>* tried)
{
    return URL::DownloadURLFromServers(servers, path, callback, tried, waitMs);
}
} // namespace Halvorne::Streaming::Transport
