// The patch reader over memory or over a stream.
#include "archive/patch/PatchReader.h"

#include "archive/patch/PatchFormat.h"

#include <cstring>
#include <new>

namespace Halvorne::Patch
{
// Only OverStream sets ownsBuffer; bytes given to OverMemory stay the caller's. The stream is not
// deleted either, so it must outlive any reads made through the reader.
PatchReader::~PatchReader()
{
    if (ownsBuffer)
    {
        delete[] buffer;
    }
}

PatchReader* PatchReader::OverMemory(const u8* bytes, u32 length)
{
    PatchReader* reader = new (std::nothrow) PatchReader();
    if (reader == nullptr)
    {
        return nullptr;
    }
    // The const_cast does not lead to writes: loaded equals size from the start, so Ensure never
    // reaches its stream read.
    reader->buffer = const_cast<u8*>(bytes);
    reader->size = bytes != nullptr ? length : 0;
    reader->loaded = reader->size;
    reader->stream = GetNullStream();
    return reader;
}

PatchReader* PatchReader::OverStream(IStream* stream)
{
    if (stream == nullptr)
    {
        return nullptr;
    }
    const u32 size = stream->GetSize();
    if (size > kMaxPatchBuffer)
    {
        return nullptr;
    }
    PatchReader* reader = new (std::nothrow) PatchReader();
    u8* buffer = new (std::nothrow) u8[size == 0 ? 1 : size];
    // Either allocation may have failed alone. The reader does not hold the buffer yet, so
    // deleting both frees each once.
    if (reader == nullptr || buffer == nullptr)
    {
        delete reader;
        delete[] buffer;
        return nullptr;
    }
    reader->buffer = buffer;
    reader->size = size;
    reader->ownsBuffer = true;
    reader->stream = stream;
    return reader;
}

// The buffer is filled as one unbroken prefix. With loaded at 100, asking for 50 bytes at 300
// reads 250 bytes from offset 100 and sets loaded to 350.
const u8* PatchReader::Ensure(u32 offset, u32 count)
{
    const u64 end = static_cast<u64>(offset) + count;
    if (end > size)
    {
        return nullptr;
    }
    if (end > loaded)
    {
        if (!stream->Read(loaded, buffer + loaded, static_cast<u32>(end - loaded)))
        {
            return nullptr;
        }
        // Moved only after a successful read, so bytes below loaded are always real.
        loaded = static_cast<u32>(end);
    }
    return buffer + offset;
}

bool PatchReader::ReadAt(u32 offset, u8* destination, u32 count)
{
    const u8* bytes = Ensure(offset, count);
    if (bytes == nullptr)
    {
        return false;
    }
    if (count != 0)
    {
        std::memcpy(destination, bytes, count);
    }
    return true;
}

bool PatchReader::LoadAll()
{
    return Ensure(0, size) != nullptr;
}
} // namespace Halvorne::Patch
