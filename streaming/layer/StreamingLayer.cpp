// FileStack_Streaming: the handlers of the streaming layer.
#include "streaming/layer/StreamingLayer.h"

#include "core/base/ErrorChain.h"
#include "core/base/ModuleRegistry.h"
#include "core/base/StartupSteps.h"
#include "core/file/FileApi.h"
#include "core/text/String.h"
#include "streaming/layer/StreamedFileRecords.h"
#include "streaming/manifest/FileManifest.h"
#include "streaming/partial/PartialFile.h"
#include "streaming/partial/SplitPartialFile.h"
#include "streaming/storage/ChunkBufferPool.h"

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Halvorne::Streaming
{
namespace
{
using File::StackLayer;
using File::StackRequest;

// Read at the last close of a record: when false, StreamingClose drops its storage reference
// without calling FlushAll first. CloseAllStreamedFiles does not consult it.
constinit std::atomic<bool> g_flushOnClose{true};
// Set only after PushLayer has succeeded and cleared before PopLayer runs. While it is false,
// ManifestItemOf answers null for every path, so opens, path kinds and deletes fall through to the
// layers beneath.
constinit std::atomic<bool> g_pushed{false};
// Null means no hook. StreamingShutdown loads it once, so the pointer it tests is the pointer it
// calls even if another thread replaces the hook meanwhile.
constinit std::atomic<StreamingShutdownHook> g_shutdownHook{nullptr};

// How long a flush waits for the storage thread to give back a queue it is writing.
constexpr unsigned kFlushWaitMs = 10000;

// Streaming storage's place in the core's static initialisation: the chunk buffer pool
// and the open-file map exist before anything streams, and a use of "Halvorne::File"
// keeps the file stack up until streaming storage's own use goes at exit.
constinit Using::ModuleUse* g_fileUse = nullptr;

void StartStreamingStorageStep()
{
    (void)Storage::GetChunkBufferPool();
    (void)GetStorageFileMap();
    // With nothrow, running out of memory here leaves the pointer null and startup goes on; the
    // delete in the stop step accepts null.
    g_fileUse = new (std::nothrow) Using::ModuleUse("Halvorne::File");
}

void StopStreamingStorageStep()
{
    delete g_fileUse;
    g_fileUse = nullptr;
}

HALVORNE_STARTUP_STEP(s_streamingStorageStep, Startup::STEP_STREAMING_STORAGE, StartStreamingStorageStep,
                      StopStreamingStorageStep);

// A holder is the address of the slot that points at a layer. Handing on the address of this
// layer's own next slot gives the layer beneath a holder of the same form. Handlers come here for
// whatever is not a manifest path or a streamed record.
bool Forward(StackLayer** holder, StackRequest* request)
{
    return File::DispatchRequest(&(*holder)->next, request);
}

// The manifest's item of a path that is a manifest file, else null. A disabled item
// serves nothing: its path is an ordinary file.
const Manifests::FileItem* ManifestItemOf(const char* path, u32* id)
{
    if (path == nullptr || !g_pushed.load())
    {
        return nullptr;
    }
    const u32 key = FileManifest::FileId(path);
    // The id is written before the lookup, so it is set even when no item is found, but it stays
    // untouched on the early return above. Callers should use it only together with a non-null
    // item.
    if (id != nullptr)
    {
        *id = key;
    }
    // Key 0 stands for "no id" and is never looked up; FileIdOfFile uses 0 in the same sense.
    const Manifests::FileItem* item = key == 0 ? nullptr : GetManifest().GetFile(key);
    return item != nullptr && item->enabled ? item : nullptr;
}

// Opens the item's local file through the given lower layer, so the open does not come back into
// StreamingOpen. The OPEN_STREAMING bit of the mode selects the split form, any other mode the
// single partial file. A null result means the open failed; the caller owns the store.
std::unique_ptr<Storage::BackingStore> OpenBackingStore(StackLayer** below, const Manifests::FileItem& item, u32 mode,
                                                        u32 chunkSize)
{
    const u64 size = static_cast<u64>(item.size);
    const u32 version = static_cast<u32>(item.fileversion);
    if (mode & File::OPEN_STREAMING)
    {
        return std::unique_ptr<Storage::BackingStore>(
            Storage::OpenSplitPartialFile(below, item.localPath.c_str(), size, version, chunkSize, nullptr));
    }
    return std::unique_ptr<Storage::BackingStore>(
        Storage::OpenPartialFile(below, item.localPath.c_str(), size, version, chunkSize, nullptr));
}

bool StreamingOpen(StackLayer** holder, StackRequest* request)
{
    u32 id = 0;
    const Manifests::FileItem* item = ManifestItemOf(request->path, &id);
    if (item == nullptr)
    {
        return Forward(holder, request);
    }
    StreamedFileMap& map = GetStorageFileMap();
    // Held until the handler returns, so two threads opening the same path cannot both miss in the
    // map and build two records for one id.
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    if (const auto found = map.open.find(id); found != map.open.end())
    {
        // Every open of one path gets the same record. Three opens leave openCount at 3; the first
        // two closes only lower it to 1, and the third takes the record down.
        ++StateOf(found->second)->openCount;
        request->file = found->second;
        return true;
    }
    Lock::RefPtr<Storage::StreamedStorageFile> storage = Storage::AcquireStorageFile(id, false);
    if (!storage)
    {
        return false; // the storage side is not running
    }
    const u64 size = static_cast<u64>(item->size);
    const u32 version = static_cast<u32>(item->fileversion);
    // The backing is replaced only when the storage file does not match the item's path, size and
    // version. A match, for example after a close while something else still held the storage
    // file, keeps the partial file already open.
    if (!storage->Matches(item->localPath.c_str(), size, version))
    {
        // The partial file's own files are opened beneath this layer.
        std::unique_ptr<Storage::BackingStore> store =
            OpenBackingStore(&(*holder)->next, *item, request->mode, storage->ChunkSize());
        if (!store)
        {
            Debug::PushError(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file",
                             Debug::FACILITY_STREAMING);
            return false;
        }
        // Reached only once the new store has opened, so a failed open leaves the storage file's
        // earlier backing and sources as they were.
        storage->SetBacking(std::move(store), size);
        storage->ResetCacheSource();
        storage->ResetHttpSource(id, size);
    }
    File::File* record = MakeStreamedRecord(request->path, id, size);
    // Nothing has entered the map yet, so returning is enough: the local reference to the storage
    // file is released with the function.
    if (record == nullptr)
    {
        Debug::SetLastError(8);
        return false;
    }
    StreamingFileState* state = StateOf(record);
    {
        // storageLock guards the storage member of each record. Where both locks are needed,
        // map.mutex is taken first and storageLock second; keep that order in new code, or two
        // threads can deadlock.
        std::lock_guard<std::mutex> storageLock(map.storageLock);
        state->storage = std::move(storage);
    }
    state->openCount = 1;
    // The record is published last, with its storage and count already set. CloseAllStreamedFiles
    // relies on this when it calls through the storage of every record in the map.
    map.open[id] = record;
    request->file = record;
    return true;
}

bool StreamingClose(StackLayer** holder, StackRequest* request)
{
    StreamingFileState* state = StateOf(request->file);
    if (state == nullptr)
    {
        return Forward(holder, request);
    }
    Lock::RefPtr<Storage::StreamedStorageFile> storage;
    {
        StreamedFileMap& map = GetStorageFileMap();
        std::lock_guard<std::recursive_mutex> lock(map.mutex);
        if (!state->orphaned)
        {
            if (state->openCount > 1)
            {
                --state->openCount;
                return true;
            }
            // Erased under the map lock, so a later open of the same id builds a new record
            // instead of sharing the one about to be freed.
            map.open.erase(state->fileId);
            std::lock_guard<std::mutex> storageLock(map.storageLock);
            // Moving the reference out lets the flush below run after both locks are released. A
            // flush may wait up to kFlushWaitMs, and other opens and closes should not wait with
            // it.
            storage = std::move(state->storage);
        }
    }
    if (storage)
    {
        storage->StopReadAhead();
    }
    // The flush result is dropped: a flush that fails or times out does not fail the close, and
    // the record is freed either way.
    if (storage && g_flushOnClose.load())
    {
        (void)storage->FlushAll(kFlushWaitMs);
    }
    storage.Reset(); // the last reference closes the partial file
    FreeStreamedRecord(request->file);
    request->file = nullptr;
    return true;
}

// A streamed record with no storage behind it has nothing to write, so the answer is true.
// Otherwise the result is that of FlushAll within the wait limit.
bool StreamingFlush(StackLayer** holder, StackRequest* request)
{
    if (StateOf(request->file) == nullptr)
    {
        return Forward(holder, request);
    }
    Lock::RefPtr<Storage::StreamedStorageFile> storage = StorageOfFile(request->file);
    return !storage || storage->FlushAll(kFlushWaitMs);
}

bool StreamingRead(StackLayer** holder, StackRequest* request)
{
    // A streamed file has no position to read at.
    return StateOf(request->file) == nullptr && Forward(holder, request);
}

bool StreamingReadAt(StackLayer** holder, StackRequest* request)
{
    if (StateOf(request->file) == nullptr)
    {
        return Forward(holder, request);
    }
    // The local reference keeps the storage file alive for the whole read, even if
    // CloseAllStreamedFiles takes the record's own reference meanwhile.
    Lock::RefPtr<Storage::StreamedStorageFile> storage = StorageOfFile(request->file);
    if (!storage || request->buffer == nullptr || request->offset == File::kCurrentPosition)
    {
        return false; // orphaned, or asked for a position it has not got
    }
    // FetchData works on a 64-bit copy. Its value goes back into the request only on success, so a
    // failed read leaves request->count as the caller set it.
    u64 count = request->count;
    if (!storage->FetchData(request->offset, count, request->buffer, request->length))
    {
        return false;
    }
    request->count = static_cast<u32>(count);
    return true;
}

// Streamed files cannot be written through this layer. The && means the record is never handed to
// a lower layer: Forward runs only for files that are not streamed.
bool StreamingWriteAt(StackLayer** holder, StackRequest* request)
{
    return StateOf(request->file) == nullptr && Forward(holder, request);
}

// Everything else the layer does not implement, for handle operations: fails on a
// streamed record, passes the rest on.
bool StreamingHandleOp(StackLayer** holder, StackRequest* request)
{
    return StateOf(request->file) == nullptr && Forward(holder, request);
}

bool StreamingGetPathKind(StackLayer** holder, StackRequest* request)
{
    if (request->path == nullptr)
    {
        request->infoData.kind = File::kKindNothing;
        return true;
    }
    const Manifests::FileItem* item = ManifestItemOf(request->path, nullptr);
    if (item == nullptr)
    {
        return Forward(holder, request);
    }
    // A manifest item of size 0 counts as a directory, one of size 1 or more as a file.
    // FillManifestInfo applies the same rule; keep the two in step.
    request->infoData.kind = item->size != 0 ? File::kKindFile : File::kKindDirectory;
    return true;
}

void FillManifestInfo(File::FileInfo* info, const char* name, u64 size)
{
    *info = {};
    info->name = name;
    info->size = size;
    info->attributes = File::kAttributeFile;
    info->isRegular = 1;
    info->kind = size > 0 ? File::kKindFile : File::kKindDirectory;
}

// Answers two kinds of question. With a path, the manifest values are filled in first and the
// layers beneath may then overwrite them; their failure is ignored, so a file not on disk still
// reports its manifest size. With a streamed record, the request is pointed at the record's own
// info.
bool StreamingGetFileInfo(StackLayer** holder, StackRequest* request)
{
    if (request->path != nullptr)
    {
        const Manifests::FileItem* item = ManifestItemOf(request->path, nullptr);
        if (item == nullptr)
        {
            return Forward(holder, request);
        }
        if (request->info != nullptr)
        {
            FillManifestInfo(request->info, request->path, static_cast<u64>(item->size));
        }
        (void)Forward(holder, request); // a file on disk reports what it is there
        return true;
    }
    StreamingFileState* state = StateOf(request->file);
    if (state == nullptr)
    {
        // A request with neither path nor file succeeds without filling anything.
        return request->file == nullptr || Forward(holder, request);
    }
    // Filled with the manifest size at the open, and never changed while readers share it.
    request->info = &request->file->info;
    return true;
}

// Collects the names of one folder before any is reported. The map drops duplicates and keeps the
// first entry, so a name found on disk keeps the directory flag the disk gave it when the manifest
// adds the same name.
struct Listing
{
    std::map<std::string, bool> entries; // byte order
};

bool CollectEntry(File::DirEntry* entry)
{
    auto* listing = static_cast<Listing*>(entry->context);
    listing->entries.emplace(entry->name, entry->isDirectory);
    return true;
}

// Accepts both separators: "a/b\c.txt" gives "c.txt", a name without a separator comes back whole,
// and "a/" gives an empty string.
std::string LastComponent(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool StreamingProcessDir(StackLayer** holder, StackRequest* request)
{
    if (request->path == nullptr || !g_pushed.load())
    {
        return Forward(holder, request);
    }
    Listing listing;
    // The lower layers get a copy with the collecting callback, so the caller's callback and
    // context stay intact in the original request for the replay below.
    StackRequest below = *request;
    below.context = &listing;
    below.callback = CollectEntry;
    (void)Forward(holder, &below); // a folder missing on disk still lists its manifest entries
    FileManifest& manifest = GetManifest();
    for (const std::string& name : manifest.ListFilesInDirectory(request->path))
    {
        listing.entries.emplace(LastComponent(name), false);
    }
    for (const std::string& folder : manifest.ListDirectoriesBelow(request->path))
    {
        // Only the first component is listed, as the direct child folder: "maps/east/" gives
        // "maps". Several folders under "maps" collapse into one entry. A string without a slash,
        // or starting with one, adds nothing.
        const std::size_t end = folder.find('/');
        if (end != 0 && end != std::string::npos)
        {
            listing.entries.emplace(folder.substr(0, end), true);
        }
    }
    if (request->callback == nullptr)
    {
        return true;
    }
    for (const auto& [name, isDirectory] : listing.entries)
    {
        // The buffer lives for one turn of the loop, so a callback that wants to keep the name
        // must copy it.
        char text[1024];
        (void)String::Copy(text, name.c_str(), sizeof text);
        File::DirEntry entry{request->path, text, request->context, isDirectory};
        // A callback that answers false ends the listing and makes the whole request fail.
        if (!request->callback(&entry))
        {
            return false;
        }
    }
    return true;
}

// A disabled item is not a manifest file here, so deleting its path goes to the layers beneath.
bool StreamingDelete(StackLayer** holder, StackRequest* request)
{
    if (ManifestItemOf(request->path, nullptr) != nullptr)
    {
        return true; // the partial file stays
    }
    return Forward(holder, request);
}

// The order matters: the hook stops streaming, then the records are orphaned and their backing
// files closed, and only then do the lower layers, through which those files were opened, shut
// down.
bool StreamingShutdown(StackLayer** holder, StackRequest* request)
{
    if (StreamingShutdownHook hook = g_shutdownHook.load())
    {
        hook();
    }
    CloseAllStreamedFiles();
    return Forward(holder, request);
}
} // namespace

bool PushStreamingLayer()
{
    if (!File::PushLayer(File::GetFileStack(), &File::FileStack_Streaming))
    {
        return false;
    }
    g_pushed.store(true);
    return true;
}

// The flag goes first, so that new opens already pass through as ordinary files while the layer is
// taken off. Records are orphaned even when PopLayer fails, since its result is not looked at.
void PopStreamingLayer()
{
    g_pushed.store(false);
    (void)File::PopLayer(File::GetFileStack(), &File::FileStack_Streaming);
    CloseAllStreamedFiles();
}

bool IsStreamingLayerPushed()
{
    return g_pushed.load();
}

bool IsManifestFile(const char* path)
{
    return ManifestItemOf(path, nullptr) != nullptr;
}

// Returns a copy taken under storageLock, so the caller's reference outlives a close of the
// record. Only that short lock is used, not map.mutex, which StreamingOpen holds while it opens
// partial files.
Lock::RefPtr<Storage::StreamedStorageFile> StorageOfFile(File::File* file)
{
    StreamingFileState* state = StateOf(file);
    if (state == nullptr)
    {
        return {};
    }
    StreamedFileMap& map = GetStorageFileMap();
    std::lock_guard<std::mutex> lock(map.storageLock);
    return state->storage;
}

u32 FileIdOfFile(File::File* file)
{
    StreamingFileState* state = StateOf(file);
    return state != nullptr ? state->fileId : 0;
}

// Counts records, not opens: three opens of one path count as 1, and orphaned records no longer
// count.
std::size_t OpenStreamedFileCount()
{
    StreamedFileMap& map = GetStorageFileMap();
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    return map.open.size();
}

void SetFlushOnClose(bool flush)
{
    g_flushOnClose.store(flush);
}

bool GetFlushOnClose()
{
    return g_flushOnClose.load();
}

void SetStreamingShutdownHook(StreamingShutdownHook hook)
{
    g_shutdownHook.store(hook);
}

// Works in two phases: the references are moved out under the locks, and the backings are closed
// after the locks are released. A second call finds the map empty and does nothing.
void CloseAllStreamedFiles()
{
    std::vector<Lock::RefPtr<Storage::StreamedStorageFile>> storages;
    {
        StreamedFileMap& map = GetStorageFileMap();
        std::lock_guard<std::recursive_mutex> lock(map.mutex);
        for (auto& [id, record] : map.open)
        {
            StreamingFileState* state = StateOf(record);
            state->orphaned = true;
            std::lock_guard<std::mutex> storageLock(map.storageLock);
            storages.push_back(std::move(state->storage));
        }
        // Only the map's pointers go. The records stay allocated, because callers still hold them
        // as open files, and are freed in StreamingClose.
        map.open.clear();
    }
    for (auto& storage : storages)
    {
        storage->CloseBacking();
    }
}
} // namespace Halvorne::Streaming

namespace Halvorne::File
{
using namespace Halvorne::Streaming;

// Handle operations the layer does not implement fail on streamed records; path
// operations pass on.
extern const StackHandlerTable FileStack_Streaming;
// The entries are positional, so their order must match the operations of StackHandlerTable. The
// numbers advance by 4 per entry: 72 for StreamingOpen is index 18.
const StackHandlerTable FileStack_Streaming = {{
    nullptr,               // 0 QuerySparseSupport
    nullptr,               // 4 SetWorkingDirectory
    StreamingClose,        // 8
    nullptr,               // 12 Unsupported12
    nullptr,               // 16 GetWorkingDirectory
    StreamingProcessDir,   // 20 ProcessDirFast
    StreamingGetPathKind,  // 24
    StreamingFlush,        // 28
    StreamingGetFileInfo,  // 32
    nullptr,               // 36 GetFreeSpace
    StreamingHandleOp,     // 40 GetPosition
    nullptr,               // 44 GetRootLength
    nullptr,               // 48 IsAbsolutePath
    nullptr,               // 52 IsReadOnly
    nullptr,               // 56 MakeAbsolutePath
    nullptr,               // 60 CreateDirectory
    nullptr,               // 64 Move
    nullptr,               // 68 Copy
    StreamingOpen,         // 72
    StreamingRead,         // 76
    StreamingReadAt,       // 80
    nullptr,               // 84 RemoveDirectory
    StreamingHandleOp,     // 88 SetCacheMode
    StreamingHandleOp,     // 92 SetEndOfFile
    nullptr,               // 96 SetFileInfo
    StreamingHandleOp,     // 100 SetPosition
    StreamingHandleOp,     // 104 SetSparse
    StreamingHandleOp,     // 108 ZeroRange
    StreamingDelete,       // 112
    StreamingHandleOp,     // 116 Write
    StreamingWriteAt,      // 120
    StreamingShutdown,     // 124
}};
} // namespace Halvorne::File
