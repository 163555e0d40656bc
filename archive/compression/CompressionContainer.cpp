// The container's two operations over the method table.
#include "archive/compression/CompressionContainer.h"

#include "archive/globals/ArchiveErrors.h"
#include "core/memory/InlineBuffer.h"

#include <cstring>
#include <memory>
#include <new>

namespace System_SComp
{
namespace
{
using Scratch = InlineBuffer<16384>;

bool Overlap(const u8* a, Halvorne::u64 aLength, const u8* b, Halvorne::u64 bLength)
{
    return a < b + bLength && b < a + aLength;
}

bool IsCombined(u8 method)
{
    return method == METHOD_SPARSE_ZLIB || method == METHOD_SPARSE_BZIP2;
}

bool IsKnown(u8 method)
{
    return FindMethod(method) != nullptr || IsCombined(method);
}

// One stage packs input into out (capacity input length - 1); it counts only when it
// produced fewer bytes than that.
bool RunStage(EncodeFunction encode, u8 level, const u8* in, u32 inLength, u8* out, u32* produced)
{
    if (inLength < 2)
    {
        return false; // no capacity to speak of: leave it stored
    }
    const u32 capacity = inLength - 1;
    u32 length = capacity;
    int extra = 0;
    return encode(out, &length, in, inLength, &extra, level) && length < capacity && (*produced = length, true);
}

// Room for one stage's output while unpacking: 16384 bytes inline, and above that a
// block kept per thread, so that unpacking large sectors in place does not allocate
// for every sector. The expected length may come from a header (a table's), so room
// is never written before a stage fills it: the system gives pages only as output
// arrives, and room beyond what a sector needs goes with the call. Decompress is not
// re-entered on a thread.
class DecodeScratch
{
public:
    [[nodiscard]] u8* Get(u32 size)
    {
        if (size <= Scratch::kInlineSize)
        {
            return m_inline.Resize(size) ? m_inline.Data() : nullptr;
        }
        if (size > kKeptBytes)
        {
            m_once.reset(new (std::nothrow) u8[size]);
            return m_once.get();
        }
        thread_local std::unique_ptr<u8[]> t_kept;
        thread_local u32 t_keptSize = 0;
        if (t_keptSize < size)
        {
            t_kept.reset(new (std::nothrow) u8[size]);
            t_keptSize = t_kept != nullptr ? size : 0;
        }
        return t_kept.get();
    }

private:
    static constexpr u32 kKeptBytes = 16u << 20;
    Scratch m_inline;
    std::unique_ptr<u8[]> m_once;
};

struct Kept
{
    const u8* data;
    u32 length; // method byte counted
    u8 method;
};
} // namespace

bool Compress(u8* dst, u32* dstLength, bool* needsChecksum, const u8* src, u32 srcLength, u32 pairCount,
              const u8* pairs)
{
    *needsChecksum = false;
    if (pairCount == 0)
    {
        if (dst != src && srcLength != 0)
        {
            std::memmove(dst, src, srcLength);
        }
        *dstLength = srcLength;
        *needsChecksum = true;
        return true;
    }
    const bool overlap = Overlap(dst, *dstLength, src, srcLength);
    bool intermediate = false;
    for (u32 i = 0; i < pairCount; ++i)
    {
        intermediate = intermediate || !FindMethod(pairs[2 * i]);
    }
    // Regions of srcLength bytes: targets when dst cannot take the result (it holds
    // the kept result, or it overlaps src), and the sparse stage's output.
    const u32 targetRegions = (overlap ? 1u : 0u) + (pairCount > 1 ? 1u : 0u);
    const u32 regions = targetRegions + (intermediate ? 1u : 0u);
    const Halvorne::u64 scratchBytes = static_cast<Halvorne::u64>(regions) * srcLength;
    Scratch scratch;
    const bool scratchOk = scratchBytes <= 0xFFFFFFFFull && scratch.Resize(static_cast<u32>(scratchBytes));
    u8* region[2] = {scratch.Data(), scratch.Data() + (targetRegions > 1 ? srcLength : 0)};
    u8* sparseRegion = scratch.Data() + static_cast<Halvorne::u64>(targetRegions) * srcLength;

    Kept kept{src, srcLength, 0};
    for (u32 i = 0; i < pairCount; ++i)
    {
        const u8 method = pairs[2 * i];
        const u8 level = pairs[2 * i + 1];
        if (!IsKnown(method))
        {
            System_Vorna::PushArchiveError(method, "System_SComp::Compress - Unrecognized Compression Type");
            return false;
        }
        if (!scratchOk)
        {
            continue;
        }
        const bool keptInDst = kept.data == dst;
        u8* target = dst;
        if (keptInDst || overlap)
        {
            target = kept.data == region[0] ? region[1] : region[0];
            if (target == kept.data)
            {
                continue; // cannot happen with the regions counted above
            }
        }
        u32 produced = 0;
        bool ok = false;
        if (IsCombined(method))
        {
            u32 sparse = 0;
            const SCompMethod* second = FindMethod(method == METHOD_SPARSE_ZLIB ? METHOD_ZLIB : METHOD_BZIP2);
            ok = RunStage(SparseEncode, level, src, srcLength, sparseRegion, &sparse) &&
                 RunStage(second->encode, level, sparseRegion, sparse, target + 1, &produced);
        }
        else
        {
            ok = RunStage(FindMethod(method)->encode, level, src, srcLength, target + 1, &produced);
        }
        if (ok && produced < kept.length)
        {
            target[0] = method;
            kept = Kept{target, produced + 1, method};
        }
    }
    if (kept.data != dst && kept.length != 0)
    {
        std::memmove(dst, kept.data, kept.length);
    }
    *dstLength = kept.length;
    *needsChecksum = kept.method != METHOD_ZLIB && kept.method != METHOD_BZIP2 && kept.method != METHOD_LZMA;
    return true;
}

bool Decompress(u8* dst, u32* length, const u8* src, u32 srcLength)
{
    const u32 expected = *length;
    if (srcLength - 1 >= expected)
    {
        System_Vorna::PushArchiveError(System_Vorna::ARCHIVE_ERROR_INVALID_PARAMETER, "%s - size error %u %u %u",
                                       "Decompress", expected, srcLength, srcLength != 0 ? src[0] : 0u);
        return false;
    }
    if (srcLength == expected)
    {
        if (dst != src)
        {
            std::memmove(dst, src, srcLength);
        }
        return true;
    }
    const u8 method = src[0];
    DecodeFunction first = nullptr;
    DecodeFunction second = nullptr;
    if (method == METHOD_SPARSE_ZLIB || method == METHOD_SPARSE_BZIP2)
    {
        first = method == METHOD_SPARSE_ZLIB ? ZlibDecompress : Bzip2Decompress;
        second = SparseDecode;
    }
    else if (const SCompMethod* entry = FindMethod(method))
    {
        first = entry->decode;
    }
    else
    {
        System_Vorna::PushArchiveError(method, "System_SComp::Decompress - Unrecognized Compression Type");
        return false;
    }
    const u8* in = src + 1;
    const u32 inLength = srcLength - 1;
    DecodeScratch scratch;
    const bool firstToScratch = second != nullptr || Overlap(dst, expected, in, inLength);
    u8* firstOut = dst;
    if (firstToScratch && (firstOut = scratch.Get(expected)) == nullptr)
    {
        return false;
    }
    u32 produced = expected;
    if (!first(firstOut, &produced, in, inLength))
    {
        return false;
    }
    if (second != nullptr)
    {
        // The scratch never overlaps dst, so the last stage writes there directly.
        u32 final = expected;
        if (!second(dst, &final, firstOut, produced))
        {
            return false;
        }
        *length = final;
        return true;
    }
    if (firstOut != dst)
    {
        std::memcpy(dst, firstOut, produced);
    }
    *length = produced;
    return true;
}
} // namespace System_SComp
