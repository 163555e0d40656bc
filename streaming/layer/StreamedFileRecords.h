#pragma once
// The streamed File records of the streaming layer and the map of open ones by file id.
// A record is one zeroed block: the File, its streaming state, then the path.

#include "core/file/FileStack.h"
#include "streaming/storage/StreamedStorageFile.h"

#include <map>
#include <mutex>

namespace Halvorne::Streaming
{
struct StreamingFileState
{
    static constexpr u32 kMagic = 0x5354524Du;

    word ownsSizes = 1; // first word not 0: the POSIX layer leaves the record's sizes alone
    u32 magic = kMagic;
    u32 fileId = 0;
    u32 openCount = 0; // under the map's mutex
    bool orphaned = false;
    Lock::RefPtr<Storage::StreamedStorageFile> storage; // under the map's storage lock
    File::FileInfo info{};
};

// The state of a streamed record; null for records of other layers.
[[nodiscard]] StreamingFileState* StateOf(File::File* file);
// A new record for path with its state; null when memory runs out.
[[nodiscard]] File::File* MakeStreamedRecord(const char* path, u32 fileId, u64 size);
// Destroys the state and frees the block.
void FreeStreamedRecord(File::File* file);

// The mutex is held across whole opens (which may wait for a partial file); readers
// only take the storage lock, to copy a record's storage reference.
struct StreamedFileMap
{
    std::recursive_mutex mutex;
    std::map<u32, File::File*> open;
    std::mutex storageLock;
};
[[nodiscard]] StreamedFileMap& GetStorageFileMap();
} // namespace Halvorne::Streaming
