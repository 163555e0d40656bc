// The transform of a chunked patch, chosen by the tag of its "XFRM" chunk.
#include "archive/patch/Patch.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/patch/PatchFormat.h"

#include <cstring>
#include <memory>

namespace Halvorne::Patch
{
// chunkLength is what the caller has, and the chunk's own size word, which may be smaller, sets
// the data's length.
bool ApplyTransform(const u8* chunk, u32 chunkLength, u8* target, u32 targetSize, const u8* source, u32 sourceSize)
{
    if (chunk == nullptr || chunkLength < kTransformChunkLength)
    {
        return false;
    }
    const u32 chunkSize = Read32(chunk + 4);
    if (chunkSize < kTransformChunkLength || chunkSize > chunkLength)
    {
        return false;
    }
    const u32 tag = Read32(chunk + 8);
    const u8* data = chunk + kTransformChunkLength;
    const u32 length = chunkSize - kTransformChunkLength;
    switch (tag)
    {
    case kTagBsDiffPacked:
    {
        if (length < 4)
        {
            return false;
        }
        // This size word counts the unpacked bytes alone, unlike the legacy one, which includes
        // the header.
        const u32 unpackedSize = Read32(data);
        const std::unique_ptr<u8[]> unpacked(UnpackRunLength(data, length, unpackedSize));
        return unpacked != nullptr && ApplyBsDiff(unpacked.get(), unpackedSize, target, targetSize, source, sourceSize);
    }
    case kTagBsDiff:
        return ApplyBsDiff(data, length, target, targetSize, source, sourceSize);
    // Here the copy is of the source, and the chunk's data is not used; in a legacy patch the same
    // tag copies the patch's data. Unequal sizes go on to the error report below.
    case kTagCopy:
        if (targetSize == sourceSize)
        {
            if (targetSize != 0)
            {
                // memmove allows source and target to overlap.
                std::memmove(target, source, targetSize);
            }
            return true;
        }
        break;
    // Refused without a report, unlike an unknown tag.
    case kTagCopyUnpacked:
        return false;
    default:
        break;
    }
    System_Vorna::ReportError(System_Vorna::ARCHIVE_ERROR_FILE_INVALID, "%s - apply patch error %u %u %u %u",
                              "ApplyTransform", tag, length, targetSize, sourceSize);
    return false;
}
} // namespace Halvorne::Patch
