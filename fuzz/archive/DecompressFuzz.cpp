// The compression container on outside bytes and on its own output. The first byte
// picks the case:
// - unpacking: arbitrary bytes as a block into a capacity taken from the input; an
//   answer must stay within the capacity, a block as long as the capacity comes back
//   unchanged, and a sparse block must give exactly what a small decoder of its own
//   gives;
// - round trip: a method list taken from the input packs the rest (in place or not),
//   the block is never longer than the input, and unpacking gives the input back.
#include "archive/compression/CompressionContainer.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The sparse coding's rule in plain code: big-endian length, then runs cut to it.
bool SparseModel(const std::uint8_t* in, std::size_t n, std::size_t capacity, Bytes* out)
{
    if (n < 5)
    {
        return false;
    }
    const std::size_t declared = (std::size_t(in[0]) << 24) | (in[1] << 16) | (in[2] << 8) | in[3];
    if (declared > capacity)
    {
        return false;
    }
    out->clear();
    std::size_t at = 4;
    while (at < n && out->size() < declared)
    {
        const std::uint8_t c = in[at++];
        std::size_t count = (c & 0x80) ? (c & 0x7F) + 1 : c + 3u;
        count = std::min(count, declared - out->size());
        if (c & 0x80)
        {
            if (count > n - at)
            {
                return false;
            }
            out->insert(out->end(), in + at, in + at + count);
            at += count;
        }
        else
        {
            out->insert(out->end(), count, 0);
        }
    }
    return out->size() == declared;
}

void Unpack(Halvorne::Fuzz::Input& input)
{
    const std::uint32_t capacity = input.Below(70000);
    const std::string block = input.Rest();
    Bytes out(capacity + 1, 0xA5);
    Halvorne::u32 length = capacity;
    const auto* src = reinterpret_cast<const std::uint8_t*>(block.data());
    const bool ok = System_SComp::Decompress(out.data(), &length, src, static_cast<Halvorne::u32>(block.size()));
    FUZZ_CHECK(out[capacity] == 0xA5); // nothing written past the capacity
    if (!ok)
    {
        return;
    }
    FUZZ_CHECK(length <= capacity);
    if (block.size() == capacity)
    {
        FUZZ_CHECK(length == capacity && std::memcmp(out.data(), src, capacity) == 0);
        return;
    }
    if (block[0] == 0x20)
    {
        Bytes model;
        FUZZ_CHECK(SparseModel(src + 1, block.size() - 1, capacity, &model));
        FUZZ_CHECK(model.size() == length && (length == 0 || std::memcmp(model.data(), out.data(), length) == 0));
    }
}

void RoundTrip(Halvorne::Fuzz::Input& input)
{
    static const std::uint8_t kMethods[] = {0x02, 0x08, 0x10, 0x12, 0x20, 0x22, 0x30};
    const std::uint32_t pairCount = input.Below(4);
    std::uint8_t pairs[8];
    for (std::uint32_t i = 0; i < pairCount; ++i)
    {
        pairs[2 * i] = kMethods[input.Below(sizeof kMethods)];
        pairs[2 * i + 1] = input.Below(3);
    }
    const bool inPlace = input.Bool();
    const std::string data = input.Rest();
    const auto* src = reinterpret_cast<const std::uint8_t*>(data.data());
    const Halvorne::u32 n = static_cast<Halvorne::u32>(data.size());
    Bytes packed(src, src + n);
    Bytes target(n);
    std::uint8_t* dst = inPlace ? packed.data() : target.data();
    Halvorne::u32 length = n;
    bool needsChecksum = false;
    FUZZ_CHECK(System_SComp::Compress(dst, &length, &needsChecksum, packed.data(), n, pairCount, pairs));
    FUZZ_CHECK(length <= n);
    if (n == 0)
    {
        return;
    }
    Bytes out(n);
    Halvorne::u32 unpacked = n;
    FUZZ_CHECK(System_SComp::Decompress(out.data(), &unpacked, dst, length));
    FUZZ_CHECK(unpacked == n && std::memcmp(out.data(), src, n) == 0);
    if (length == n)
    {
        FUZZ_CHECK(needsChecksum);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halvorne::Fuzz::Input input(data, size);
    if (input.Bool())
    {
        RoundTrip(input);
    }
    else
    {
        Unpack(input);
    }
    return 0;
}
