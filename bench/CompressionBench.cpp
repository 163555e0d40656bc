// Unpacking sectors through the compression container against calling zlib, bzip2 and
// liblzma directly on the same stored blocks, for 4 KiB and 64 KiB sectors. Both sides
// decode every sector of the same 8 MiB of text-like data into the same buffer; the
// container adds its method byte dispatch and its per-thread codec area (the direct
// zlib side allocates through malloc as uncompress does). Interleaved rounds; the
// summary prints the ratio of medians direct/container (above 1: the container is
// faster).
#include "archive/compression/CompressionContainer.h"
#include "bench/BenchRatio.h"
#include "bench/DirectDecoders.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<Halvorne::u8>;
constexpr std::size_t kDataBytes = 8u << 20;

struct Sectors
{
    std::size_t sectorSize;
    std::vector<Bytes> blocks; // method byte first
    Bytes out;
};

Bytes TextLikeData()
{
    static const char* const kWords[] = {"sector ", "archive ", "table ", "stream ", "header ", "block ", "digest ",
                                         "chunk ",  "file ",    "name ",  "layer ",  "data ",   "\n",      "0x1F "};
    Bytes data;
    data.reserve(kDataBytes);
    unsigned state = 12345;
    while (data.size() < kDataBytes)
    {
        state = state * 1103515245u + 12345u;
        const char* word = kWords[(state >> 16) % 14];
        data.insert(data.end(), word, word + std::char_traits<char>::length(word));
    }
    data.resize(kDataBytes);
    return data;
}

Sectors Pack(std::size_t sectorSize, Halvorne::u8 method)
{
    static const Bytes data = TextLikeData();
    Sectors sectors{sectorSize, {}, Bytes(sectorSize)};
    const Halvorne::u8 pair[2] = {method, 0};
    for (std::size_t at = 0; at < data.size(); at += sectorSize)
    {
        Bytes block(sectorSize);
        Halvorne::u32 length = static_cast<Halvorne::u32>(sectorSize);
        bool checksum = false;
        if (!System_SComp::Compress(block.data(), &length, &checksum, data.data() + at,
                                    static_cast<Halvorne::u32>(sectorSize), 1, pair) ||
            length == sectorSize || block[0] != method)
        {
            std::fprintf(stderr, "packing failed\n");
            std::exit(1);
        }
        block.resize(length);
        sectors.blocks.push_back(std::move(block));
    }
    return sectors;
}

// Decodes every sector per iteration with decode(block, out) -> ok.
template <typename Decode>
void DecodeAll(benchmark::State& state, Sectors& sectors, const char* failure, Decode decode)
{
    for (auto _ : state)
    {
        for (const Bytes& block : sectors.blocks)
        {
            if (!decode(block, sectors.out.data(), sectors.sectorSize))
            {
                state.SkipWithError(failure);
                return;
            }
        }
        benchmark::DoNotOptimize(sectors.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void Container(benchmark::State& state, Sectors& sectors)
{
    DecodeAll(state, sectors, "container failed", [](const Bytes& block, Halvorne::u8* out, std::size_t size) {
        Halvorne::u32 length = static_cast<Halvorne::u32>(size);
        return System_SComp::Decompress(out, &length, block.data(), static_cast<Halvorne::u32>(block.size()));
    });
}

void Direct(benchmark::State& state, Sectors& sectors)
{
    DecodeAll(state, sectors, "direct decode failed", Halvorne::Bench::DirectDecode);
}
} // namespace

int main(int argc, char** argv)
{
    struct Method
    {
        const char* name;
        Halvorne::u8 byte;
    };
    static const Method kMethods[] = {{"zlib", 0x02}, {"bzip2", 0x10}, {"lzma", 0x12}};
    static std::vector<Sectors> packed;
    packed.reserve(6);
    for (const Method& method : kMethods)
    {
        for (std::size_t sector : {std::size_t(4096), std::size_t(65536)})
        {
            packed.push_back(Pack(sector, method.byte));
            Sectors* sectors = &packed.back();
            const std::string name = std::string(method.name) + "/" + std::to_string(sector / 1024) + "KiB";
            Halvorne::Bench::RegisterComparison(
                name, {"container", [sectors](benchmark::State& s) { Container(s, *sectors); }},
                {std::string("direct ") + method.name, [sectors](benchmark::State& s) { Direct(s, *sectors); }},
                5, [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });
        }
    }
    benchmark::Initialize(&argc, argv);
    Halvorne::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Halvorne::Bench::PrintRatios();
    return 0;
}
