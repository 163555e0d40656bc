// Making files of open archives local: their stored spans, patch chain included, are
// fetched through the request queue, waiting or with a completion callback.
#include "streaming/locality/ArchiveLocality.h"

#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"

#include <new>
#include <string>

namespace Halvorne::Streaming
{
namespace
{
// Fetches one file of a patch chain and, when that succeeds, starts the fetch of the
// next one with a new callback of its own; the caller's callback ends with the chain.
class DeltaCompletionCallback final : public CompletionCallback
{
public:
    DeltaCompletionCallback(const FileLocation& location, std::string name, CompletionCallback* outer, int priority,
                            int depth)
        : m_location(location), m_name(std::move(name)), m_outer(outer), m_priority(priority), m_depth(depth)
    {
    }

    // Starts the fetch of the location's span; this deletes itself when it completes.
    [[nodiscard]] static bool Start(const FileLocation& location, const char* name, CompletionCallback* outer,
                                    int priority, int depth)
    {
        auto* callback = new (std::nothrow)
            DeltaCompletionCallback(location, name != nullptr ? name : "", outer, priority, depth);
        if (callback == nullptr)
        {
            Finish(outer, false);
            return false;
        }
        const ArchiveRange span = StoredSpanOf(location);
        return FetchRangeAsync(location.file, span.offset, span.amount, callback, priority);
    }

    void OnComplete() override
    {
        bool ok = success.load();
        if (ok && m_location.entry.patch != 0)
        {
            // m_depth patches were passed to come here; one more must stay within the bound.
            const int step = m_depth < kMaxDeltaChainDepth ? NextDeltaBase(&m_location, m_name.c_str())
                                                           : static_cast<int>(DELTA_ERROR);
            if (step == DELTA_MOVED)
            {
                // The caller's holder passes on to the next link.
                (void)Start(m_location, m_name.c_str(), m_outer, m_priority, m_depth + 1);
                delete this;
                return;
            }
            ok = step == DELTA_NONE;
        }
        Finish(m_outer, ok);
        delete this;
    }

private:
    static void Finish(CompletionCallback* outer, bool ok)
    {
        if (outer != nullptr)
        {
            if (!ok)
            {
                outer->success.store(false);
            }
            outer->Release();
        }
    }

    FileLocation m_location;
    std::string m_name;
    CompletionCallback* m_outer;
    int m_priority;
    int m_depth;
};

bool FindAny(ArchiveHandle archive, const char* name, FileLocation* location)
{
    return FindArchiveFileLocation(archive, name, nullptr, 0, location);
}

// An asynchronous operation that fails before any fetch still completes the callback.
bool FailEarly(bool sync, CompletionCallback* callback)
{
    if (!sync && callback != nullptr)
    {
        callback->success.store(false);
        callback->Release();
    }
    return false;
}
} // namespace

bool FetchArchiveRange(File::File* file, ArchiveRange range, bool sync, FetchStatus* status,
                       CompletionCallback* callback, int priority)
{
    // Nothing to ask the queue for (also when streaming does not run).
    if (range.amount == 0 || IsFileRangeLocal(file, range.offset, range.amount) == 1)
    {
        if (sync && status != nullptr)
        {
            *status = FETCH_LOCAL;
        }
        return true;
    }
    return sync ? FetchRange(file, range.offset, range.amount, status, priority)
                : FetchRangeAsync(file, range.offset, range.amount, callback, priority);
}

bool MakeLocationLocal(const FileLocation& location, bool sync, const char* name, FetchStatus* status,
                       CompletionCallback* callback, int priority)
{
    if (!sync)
    {
        return DeltaCompletionCallback::Start(location, name, callback, priority, 0);
    }
    constexpr int kWaitGaveUp = 2; // FetchRange's wait ended before the range arrived
    const int walked = WalkDeltaChain(location, name, [&](const FileLocation& link) {
        if (!FetchArchiveRange(link.file, StoredSpanOf(link), true, status, nullptr, priority))
        {
            return 0;
        }
        return status != nullptr && *status == FETCH_INCOMPLETE ? kWaitGaveUp : 1;
    });
    return walked == 1 || walked == kWaitGaveUp;
}

bool MakeArchiveFileLocal(const char* name, bool sync, FetchStatus* status, CompletionCallback* callback,
                          int priority)
{
    FileLocation location;
    if (!FindAny(0, name, &location))
    {
        return FailEarly(sync, callback);
    }
    return MakeLocationLocal(location, sync, name, status, callback, priority);
}

bool MakeArchiveFileLocalInArchive(const char* name, const char* archiveName, bool sync, FetchStatus* status,
                                   CompletionCallback* callback, int priority)
{
    const ArchiveHandle archive = archiveName != nullptr ? System_Vorna::FindOpenArchive(archiveName) : 0;
    FileLocation location;
    if (archive == 0 || !FindAny(archive, name, &location))
    {
        return FailEarly(sync, callback);
    }
    return MakeLocationLocal(location, sync, name, status, callback, priority);
}

bool MakeOpenFileLocal(HSFILERecord* file, bool sync, FetchStatus* status, CompletionCallback* callback,
                       int priority)
{
    FileLocation location;
    if (!LocationOfOpenFile(file, &location))
    {
        return FailEarly(sync, callback);
    }
    if (location.file == nullptr || location.entry.storedSize == 0)
    {
        if (!sync && callback != nullptr)
        {
            callback->Release();
        }
        return true;
    }
    const char* name = file->stream->name != nullptr ? file->stream->name : "";
    return MakeLocationLocal(location, sync, name, status, callback, priority);
}

bool MakeArchiveFileRangeLocal(ArchiveHandle archive, const char* name, u64 offset, u64 amount, bool sync,
                               FetchStatus* status, CompletionCallback* callback, int priority)
{
    FileLocation location;
    if (System_Vorna::GetArchivePtr(archive, false) == nullptr || !FindAny(archive, name, &location))
    {
        return FailEarly(sync, callback);
    }
    if (location.entry.patch != 0)
    {
        return MakeLocationLocal(location, sync, name, status, callback, priority);
    }
    if (offset >= location.entry.storedSize)
    {
        if (!sync && callback != nullptr)
        {
            callback->Release();
        }
        return true;
    }
    const u64 length = std::min(amount, location.entry.storedSize - offset);
    // The data, then the MD5s that cover it, which lie after all of the file's data.
    const ArchiveRange data{location.DataStart() + offset, length};
    const ArchiveRange md5 = Md5RangeOf(location, offset, length);
    if (sync)
    {
        return FetchArchiveRange(location.file, data, true, status, nullptr, priority) &&
               FetchArchiveRange(location.file, md5, true, status, nullptr, priority);
    }
    // The caller's holder is released once both fetches hold their own.
    const bool queued = FetchArchiveRange(location.file, data, false, nullptr, callback, priority) &&
                        FetchArchiveRange(location.file, md5, false, nullptr, callback, priority);
    if (callback != nullptr)
    {
        if (!queued)
        {
            callback->success.store(false);
        }
        callback->Release();
    }
    return queued;
}
} // namespace Halvorne::Streaming
