#pragma once
// Where the request queue meets the storage side: the storage state of a streamed file
// (StorageFile) and the service that starts the storage thread, puts the streaming
// layer on the file stack and finds the storage file behind an open file. The built-in
// service (storage files over partial files, the streaming layer) is used unless
// another one is installed; without any, no file counts as streamed.

#include "core/base/Types.h"
#include "core/file/FileStack.h"
#include "core/memory/RefCounted.h"

#include <atomic>
#include <span>

namespace Halvorne::Storage
{
// What the storage side needs of a download request (the queue's Request): its range,
// and completion shares for the chunk writes queued on its behalf.
class StorageRequest
{
public:
    [[nodiscard]] virtual u64 Offset() const = 0;
    [[nodiscard]] virtual u64 Size() const = 0;
    // One more outstanding completion, with the reference that comes with it.
    virtual void AddPending() = 0;
    // One share finished (failed: its write failed); releases the share's reference.
    virtual void CompletePart(bool failed) = 0;
    // Told before CompletePart(true) why the write failed: a full disk
    // (kWriteErrorDiskFull). The first reason is kept.
    virtual void NoteWriteError(int code)
    {
        int none = 0;
        (void)writeError.compare_exchange_strong(none, code);
    }

    // Why a write of its data failed (0: none failed, or the reason is not known).
    std::atomic<int> writeError{0};

    // How far the storage side has fetched for it: bytes before this were downloaded
    // and queued by an earlier pass, its own or that of a request ahead of it whose
    // download took its bytes along.
    std::atomic<u64> fetchedTo{0};

protected:
    virtual ~StorageRequest() = default;
};

// The write error of a disk that is full, as the file API reports it (code 11).
constexpr int kWriteErrorDiskFull = 11;
// Whether a failed write's last error says the disk (or the user's quota) is full.
[[nodiscard]] bool IsDiskFullError(int lastError);

class StorageFile : public Lock::RefCounted
{
public:
    // Answers of ProcessRequest.
    enum ProcessResult
    {
        PROCESS_DONE = 0,   // every missing byte of the range was fetched and queued for writing
        PROCESS_MORE = 1,   // more to do: ask again
        PROCESS_FAILED = 2, // this attempt failed
        // Nothing was tried: the chunk pool has no free slot. Back-pressure, not a
        // failure: ask again once the writer has freed slots.
        PROCESS_NO_ROOM = 3,
    };

    [[nodiscard]] virtual bool HasBackingStore() const = 0;
    // The file's size.
    [[nodiscard]] virtual u64 Size() const = 0;
    // Backing-store queries (only asked when there is a backing store).
    [[nodiscard]] virtual bool IsRangeLocal(u64 offset, u64 size) = 0;
    [[nodiscard]] virtual u64 GetLocalAmountInRange(u64 offset, u64 amount) = 0;
    // The range will be downloaded again.
    [[nodiscard]] virtual bool MarkRangeRemote(u64 offset, u64 amount) = 0;
    // Runs on "StreamingProcessThread" (or a draining thread). A chunk write queued for
    // the request adds a pending share to it (Request::AddPending) and completes that
    // share when written (Request::CompletePart).
    //
    // followers: the requests queued right behind it for this same file, in queue
    // order. The download of the request's last missing chunks may bring the missing
    // chunks of those whose ranges follow on in the same range request; each of them
    // then gets shares of the writes of its own chunks (a chunk two requests share
    // carries a share for each) and its fetchedTo moves past what came. The answer
    // is the request's alone: the followers are answered when they reach the head.
    [[nodiscard]] virtual ProcessResult ProcessRequest(StorageRequest* request,
                                                       std::span<StorageRequest* const> followers) = 0;
};

// A counted reference to the storage file of one file id; empty for a file that is not
// streamed.
struct StorageFileRef
{
    u32 key = 0;
    Lock::RefPtr<StorageFile> file;

    // The storage file of newKey through the storage service: an open one only when
    // existingOnly, else made when missing. Empty for key 0, without a service and while
    // the storage side does not run. The one held before goes after the new one is taken.
    void Acquire(u32 newKey, bool existingOnly);
    // The open storage file of a key, or of another reference's key.
    [[nodiscard]] static StorageFileRef FromKey(u32 key);
    [[nodiscard]] static StorageFileRef FromRef(const StorageFileRef& other);
    // Lets the storage file go and empties the reference.
    void Reset();
    [[nodiscard]] bool IsEmpty() const { return !file; }
};

class IStorageService
{
public:
    virtual ~IStorageService() = default;
    // The storage thread and the streaming layer; false when either cannot start.
    [[nodiscard]] virtual bool Start() = 0;
    virtual void Stop() = 0;
    // The storage file of an open file; empty when it is not streamed.
    [[nodiscard]] virtual StorageFileRef FromFile(File::File* file) = 0;
    // The storage file of a file id: an open one only, or made when missing (empty when
    // the storage side is not running or the id names no streamed file).
    [[nodiscard]] virtual StorageFileRef Find(u32 key) = 0;
    [[nodiscard]] virtual StorageFileRef Acquire(u32 key) = 0;
    // Calls fn for every open storage file, under the storage side's lock.
    virtual void ForEachOpen(void (*fn)(StorageFile& file, void* context), void* context) = 0;
};

// Installs the service (null removes it); the caller keeps it alive while installed.
void SetStorageService(IStorageService* service);
// The installed service, else the built-in one (once it was made known), else null.
[[nodiscard]] IStorageService* GetStorageService();
// Makes the built-in service known; the storage side proper does this when streaming
// starts.
void SetBuiltInStorageService(IStorageService* service);

// The open file (*file) exists and is a streamed file with a storage file.
[[nodiscard]] bool FileHasStorage(File::File** file);
} // namespace Halvorne::Storage
