// The table of the five single methods.
#include "archive/compression/Codecs.h"

namespace System_SComp
{
namespace
{
// Maps a method byte to its compress and decompress functions. FindMethod wants an exact match and
// returns a pointer into this static table, so callers have nothing to free but must check for
// null.
constexpr SCompMethod kMethods[] = {
    {METHOD_ZLIB, ZlibCompress, ZlibDecompress},
    {METHOD_IMPLODE, ImplodeCompress, ExplodeDecode},
    {METHOD_BZIP2, Bzip2Compress, Bzip2Decompress},
    {METHOD_LZMA, LzmaCompress, LzmaDecompress},
    {METHOD_SPARSE, SparseEncode, SparseDecode},
};
} // namespace

const SCompMethod* FindMethod(u8 method)
{
    for (const SCompMethod& entry : kMethods)
    {
        if (entry.method == method)
        {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace System_SComp
