#pragma once
// The reference side of the archive benchmarks: one stored sector (the container's
// method byte first) unpacked by calling zlib, bzip2 or liblzma directly, as a program
// without the archive library would. The LZMA block's raw stream follows its 14-byte
// header (0x00, properties, length) and is decoded to the sector's known length.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Halvorne::Bench
{
inline bool DirectZlib(const std::vector<std::uint8_t>& block, std::uint8_t* out, std::size_t size)
{
    uLongf length = size;
    return uncompress(out, &length, block.data() + 1, block.size() - 1) == Z_OK;
}

inline bool DirectBzip2(const std::vector<std::uint8_t>& block, std::uint8_t* out, std::size_t size)
{
    unsigned int length = static_cast<unsigned int>(size);
    return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &length,
                                      reinterpret_cast<char*>(const_cast<std::uint8_t*>(block.data() + 1)),
                                      static_cast<unsigned int>(block.size() - 1), 0, 0) == BZ_OK;
}

inline bool DirectLzma(const std::vector<std::uint8_t>& block, std::uint8_t* out, std::size_t size)
{
    lzma_options_lzma options{};
    unsigned properties = block[2];
    options.lc = properties % 9;
    properties /= 9;
    options.lp = properties % 5;
    options.pb = properties / 5;
    options.dict_size = static_cast<uint32_t>(size < 4096 ? 4096 : size);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
    {
        return false;
    }
    stream.next_in = block.data() + 15;
    stream.avail_in = block.size() - 15;
    stream.next_out = out;
    stream.avail_out = size;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
    {
        result = lzma_code(&stream, LZMA_FINISH);
    }
    lzma_end(&stream);
    return result == LZMA_STREAM_END;
}

// By the block's method byte; a block as long as the sector is stored.
inline bool DirectDecode(const std::vector<std::uint8_t>& block, std::uint8_t* out, std::size_t size)
{
    if (block.size() == size)
    {
        std::memcpy(out, block.data(), size);
        return true;
    }
    switch (block[0])
    {
    case 0x02: return DirectZlib(block, out, size);
    case 0x10: return DirectBzip2(block, out, size);
    case 0x12: return DirectLzma(block, out, size);
    default: return false;
    }
}
} // namespace Halvorne::Bench
