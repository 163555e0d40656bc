// The trailer of a partial file on disk, read beneath the streaming layer so that a
// path the manifest streams still shows its own file.
#include "streaming/locality/ArchiveLocality.h"

#include "streaming/partial/PartialFile.h"
#include "streaming/partial/StackFileIo.h"

#include "core/file/FileStack.h"

namespace Halvorne::Streaming
{
namespace
{
// Read access to a file that exists; a missing one is not created.
constexpr u32 kOpenExistingForRead = File::OPEN_EXISTING | File::OPEN_READ_ALT | File::OPEN_READ;
// The same with write access, for a file whose mode refuses the read-only form.
constexpr u32 kOpenExistingForUpdate = File::OPEN_EXISTING | File::OPEN_ACCESS_MASK | File::OPEN_NO_FOLLOW;
} // namespace

bool ReadLocalPartialTrailer(const char* path, u32* chunkSize, u64* size, u32* version)
{
    if (path == nullptr || chunkSize == nullptr || size == nullptr || version == nullptr)
    {
        return false;
    }
    File::StackLayer* below = nullptr;
    File::AcquireStackBelowStreaming(&below);
    File::File* file = nullptr;
    bool valid = false;
    if (Storage::StackIo::Open(&below, path, kOpenExistingForRead, &file) ||
        Storage::StackIo::Open(&below, path, kOpenExistingForUpdate, &file))
    {
        valid = Storage::ReadPartialFileTrailer(&below, file, nullptr, chunkSize, size, version);
        (void)Storage::StackIo::Close(&below, file);
    }
    if (below != nullptr)
    {
        (void)File::ReleaseLayer(below);
    }
    return valid;
}

bool IsValidPartialFile(const char* path)
{
    u32 chunkSize = 0;
    u64 size = 0;
    u32 version = 0;
    return ReadLocalPartialTrailer(path, &chunkSize, &size, &version);
}
} // namespace Halvorne::Streaming
