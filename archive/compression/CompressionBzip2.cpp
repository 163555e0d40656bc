// bzip2, buffer to buffer.
#include "archive/compression/Codecs.h"

#include <bzlib.h>

namespace System_SComp
{
// Adapts the bzip2 library's one-shot buffer calls to the codec signatures, passing the capacity
// in and the produced length out through one variable.
bool Bzip2Compress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 /*level*/)
{
    if (extra != nullptr)
    {
        *extra = 0;
    }
    unsigned int produced = *outLength;
    // Uses the largest block size, 9, and the default work factor. Output that does not fit the
    // capacity is an error result, handled as failure below.
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                                                reinterpret_cast<char*>(const_cast<u8*>(in)), inLength, 9, 0, 0);
    if (result != BZ_OK)
    {
        *outLength = inLength;
        return false;
    }
    *outLength = produced;
    return true;
}

bool Bzip2Decompress(u8* out, u32* outLength, const u8* in, u32 inLength)
{
    unsigned int produced = *outLength;
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                                  reinterpret_cast<char*>(const_cast<u8*>(in)), inLength, 0, 0);
    if (result != BZ_OK)
    {
        // outLength keeps the capacity on failure.
        return false;
    }
    *outLength = produced;
    return true;
}
} // namespace System_SComp
