// Partial-file trailers, meta headers and archive tails from untrusted bytes: decoding
// agrees with a plain model, a trailer is accepted only when it fits its file exactly,
// and reading one from a file never allocates by an unchecked size and returns the
// file's own bitfield bytes.
#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/partial/PartialFile.h"
#include "streaming/partial/PartialFileFormat.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// Goes from the last byte down, so the bytes 01 02 give 2 * 256 + 1 = 513. A count above 8 would
// lose the high bytes.
u64 ModelLittle(const u8* bytes, int count)
{
    u64 value = 0;
    for (int i = count - 1; i >= 0; --i)
    {
        value = value * 256 + bytes[i];
    }
    return value;
}

// The layout rule in wide arithmetic: length == size + ceil(ceil(size / c) / 8) + 24.
bool ModelFits(u64 size, u32 chunk, u32 tag, u32 format, u64 length)
{
    if (tag != 0x33767470 || format != 3 || chunk == 0)
    {
        return false;
    }
    // Rounds up in 128 bits, because a size near the top of 64 bits plus chunk - 1 would wrap to a
    // small count.
    const unsigned __int128 chunks = (static_cast<unsigned __int128>(size) + chunk - 1) / chunk;
    if (chunks > 0x7FFFFFFF)
    {
        return false;
    }
    // For example, 1000 bytes in chunks of 100 are 10 chunks, so 2 bitfield bytes and a length of
    // 1000 + 2 + 24 = 1026.
    return static_cast<unsigned __int128>(size) + (chunks + 7) / 8 + 24 == length;
}

// Decides from the last n bytes of a file whether its data is complete: either the file already
// has exactly the data size, or it is longer and the bitfield marks every chunk as present.
bool ModelTail(const u8* tail, u64 n, u64 fileSize)
{
    if (n < 24)
    {
        return false;
    }
    // The trailer is the last 24 bytes: tag at 0, format at 4, file version at 8, data size at 12
    // and chunk size at 20.
    const u8* t = tail + n - 24;
    const u64 size = ModelLittle(t + 12, 8);
    const u32 chunk = static_cast<u32>(ModelLittle(t + 20, 4));
    if (ModelLittle(t, 4) != 0x33767470 || ModelLittle(t + 4, 4) != 3 || chunk == 0)
    {
        return false;
    }
    // At exactly the data size the bitfield is not consulted, nor is the chunk count limited.
    if (size == fileSize)
    {
        return true;
    }
    if (fileSize < size)
    {
        return false;
    }
    const unsigned __int128 chunks = (static_cast<unsigned __int128>(size) + chunk - 1) / chunk;
    if (chunks > 0x7FFFFFFF)
    {
        return false;
    }
    const u64 bytes = static_cast<u64>((chunks + 7) / 8);
    // The bitfield starts at offset 260 when the tail has room for that, the bitfield and the
    // 24-byte trailer, otherwise at 0. With 2 bitfield bytes, a tail of 286 bytes or more uses
    // 260.
    const u64 start = n >= bytes + 284 ? 260 : 0;
    // Keeps the loop below from reading bitfield bytes that overlap the trailer or lie past the
    // tail.
    if (start + bytes + 24 > n)
    {
        return false;
    }
    for (u64 i = 0; i < static_cast<u64>(chunks); ++i)
    {
        // Chunks count from the lowest bit of each byte: chunk 10 is bit 2 of byte 1.
        if (((tail[start + i / 8] >> (i % 8)) & 1) == 0)
        {
            return false;
        }
    }
    return true;
}

const std::string& ScratchPath()
{
    // Runs once per process, so all inputs reuse one file. It has to exist already, as the open
    // for writing does not create it.
    static const std::string path = [] {
        char pattern[] = "/tmp/partial-trailer-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
        {
            close(fd);
        }
        return std::string(pattern);
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The size test also covers the meta header below, whose fields the model reads from the first
    // 24 bytes.
    if (size >= kTrailerSize)
    {
        const u8* t = data + size - kTrailerSize;
        const PartialTrailer trailer = DecodeTrailer(t);
        Check(trailer.tag == ModelLittle(t, 4) && trailer.formatVersion == ModelLittle(t + 4, 4) &&
              trailer.fileVersion == ModelLittle(t + 8, 4) && trailer.dataSize == ModelLittle(t + 12, 8) &&
              trailer.chunkSize == ModelLittle(t + 20, 4));
        // The whole input stands for the file here, so its size is the length the trailer has to
        // fit.
        Check(TrailerFitsLength(trailer, size) ==
              ModelFits(trailer.dataSize, trailer.chunkSize, trailer.tag, trailer.formatVersion, size));
        // Encoding must restore the same bytes even for a trailer with a wrong tag or format, so
        // decoding may not drop or adjust a field.
        u8 again[kTrailerSize];
        EncodeTrailer(trailer, again);
        Check(std::memcmp(again, t, kTrailerSize) == 0);

        MetaHeader header;
        const bool isMeta = DecodeMetaHeader(data, &header);
        // The eight leading bytes alone decide; the sizes in the header are not judged, only
        // compared once it is accepted.
        Check(isMeta == (std::memcmp(data, "PARTIAL1", 8) == 0));
        Check(!isMeta || (header.dataSize == ModelLittle(data + 8, 8) && header.fileVersion == ModelLittle(data + 16, 4) &&
                          header.chunkSize == ModelLittle(data + 20, 4)));
    }
    // The tail's file size comes from the input's first bytes, so both branches are reached.
    const u64 fileSize = size >= 8 ? ModelLittle(data, 8) % (static_cast<u64>(size) * 4 + 1) : size;
    // The whole input serves as the tail. For 100 bytes the file size falls between 0 and 400, so
    // it can be below, equal to or above the data size in the trailer.
    Check(IsTailComplete(data, size, fileSize) == ModelTail(data, size, fileSize));

    // The same bytes as a file on disk.
    const int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC);
    // A short write would leave the file different from data, and the checks below compare the
    // two.
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
    {
        std::abort();
    }
    close(fd);
    File::File* file = nullptr;
    if (File::Open(ScratchPath().c_str(), File::OPEN_READ | File::OPEN_EXISTING, &file))
    {
        File::StackLayer* stack = nullptr;
        File::AcquireFileStack(&stack);
        Bitfield* bits = nullptr;
        u32 chunk = 0;
        u64 dataSize = 0;
        u32 version = 0;
        // Only acceptance is checked: a refusal passes whatever the bytes are.
        if (ReadPartialFileTrailer(&stack, file, &bits, &chunk, &dataSize, &version))
        {
            Check(size >= kTrailerSize && TrailerFitsLength(DecodeTrailer(data + size - kTrailerSize), size));
            // The bitfield fills the gap between data and trailer: for a file of 1026 bytes with
            // 1000 of data, 1026 - 24 - 1000 = 2 bytes.
            Check(bits != nullptr && static_cast<u64>(bits->m_byteCount) == size - kTrailerSize - dataSize);
            Check(bits->m_byteCount == 0 || std::memcmp(bits->m_bits, data + dataSize, bits->m_byteCount) == 0);
            // An accepted trailer hands over a bitfield that must go back to the factory, or every
            // such input would leak one.
            GetBitfieldFactory()->DestroyBitfield(bits);
        }
        (void)File::Close(file);
        (void)File::ReleaseLayer(stack);
    }
    // Detaches and frees the errors that refused inputs leave behind, so they do not pile up
    // across runs in one process.
    Debug::FreeErrorChain(Debug::SetErrorChain(nullptr));
    return 0;
}
