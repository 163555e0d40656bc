// Streamed File records: one block holding the record, its state and its path.
#include "streaming/layer/StreamedFileRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Halvorne::Streaming
{
namespace
{
// Rounds the File size up to the state's alignment: a size of 100 with alignment 8 would give 107
// / 8 * 8 = 104. StateOf and MakeStreamedRecord must both use this offset.
constexpr std::size_t kStateOffset = (sizeof(File::File) + alignof(StreamingFileState) - 1) /
                                     alignof(StreamingFileState) * alignof(StreamingFileState);
constexpr std::size_t kPathOffset = kStateOffset + sizeof(StreamingFileState);
} // namespace

StreamingFileState* StateOf(File::File* file)
{
    // The address is compared before the state is read. A record of another layer has its data
    // elsewhere, so its memory is not interpreted as streaming state.
    if (file == nullptr || file->layerData == nullptr ||
        file->layerData != reinterpret_cast<u8*>(file) + kStateOffset)
    {
        return nullptr;
    }
    auto* state = static_cast<StreamingFileState*>(file->layerData);
    return state->magic == StreamingFileState::kMagic ? state : nullptr;
}

File::File* MakeStreamedRecord(const char* path, u32 fileId, u64 size)
{
    const std::size_t length = std::strlen(path);
    // The block is zeroed, so File fields not set below start as 0; the extra byte holds the
    // path's terminator.
    void* block = std::calloc(1, kPathOffset + length + 1);
    if (block == nullptr)
    {
        return nullptr;
    }
    auto* file = static_cast<File::File*>(block);
    // The state has a reference member and default values, so it must be constructed in place;
    // zeroed memory is not enough.
    auto* state = new (static_cast<u8*>(block) + kStateOffset) StreamingFileState;
    state->fileId = fileId;
    // The path lies in the same block, and info.name below points to it too, so neither may be
    // freed separately.
    file->path = static_cast<char*>(block) + kPathOffset;
    std::memcpy(file->path, path, length + 1);
    file->descriptor = -1; // nothing beneath may act on a descriptor of this record
    file->mode = 0;
    file->infoValid = 1;
    file->info.name = file->path;
    file->info.size = size;
    file->info.attributes = File::kAttributeFile;
    file->info.isRegular = 1;
    file->layerData = state;
    return file;
}

void FreeStreamedRecord(File::File* file)
{
    if (StreamingFileState* state = StateOf(file))
    {
        // Freeing the block runs no destructors, so the state is destroyed first; otherwise its
        // storage reference would never be given back.
        state->~StreamingFileState();
    }
    std::free(file);
}

StreamedFileMap& GetStorageFileMap()
{
    static auto* map = new StreamedFileMap; // outlives late closes at exit
    return *map;
}
} // namespace Halvorne::Streaming
