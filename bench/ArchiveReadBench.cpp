// Reading every file of an archive from its file, for 4 KiB and 64 KiB sectors packed
// with zlib, bzip2 or LZMA. The archive (16 MiB of text-like data in 1 MiB files,
// sectors packed by the compression container) is laid out by the test builder, written
// to a temporary folder and read from the page cache by both sides:
// - ours opens each file by name with SFileOpenFile and reads it whole with
//   SFileReadFile (name lookup, the file's sector offset table, every sector, unpacked);
// - the direct reference is a program that knows each file's position and stored size
//   (what the block table says): per file it preads the sector offset table, then
//   preads each stored sector and unpacks it by calling zlib, bzip2 or liblzma.
// Interleaved rounds; the summary prints direct/archive per case.
#include "archive/compression/CompressionContainer.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "bench/BenchRatio.h"
#include "bench/DirectDecoders.h"
#include "core/hash/HashChecksum.h"
#include "tests/archive/support/ArchiveBuilder.h"

#include <benchmark/benchmark.h>

#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ArchiveTest::Bytes;
constexpr std::size_t kFileBytes = 1u << 20;
constexpr std::size_t kFiles = 16;

std::string FileData(std::size_t index)
{
    static const char* const kWords[] = {"sector ", "archive ", "table ", "stream ", "header ", "block ", "digest ",
                                         "chunk ",  "file ",    "name ",  "layer ",  "data ",   "\n",      "0x1F "};
    std::string data;
    unsigned state = 977u * static_cast<unsigned>(index) + 1;
    while (data.size() < kFileBytes)
    {
        state = state * 1103515245u + 12345u;
        data += kWords[(state >> 16) % 14];
    }
    data.resize(kFileBytes);
    return data;
}

std::uint32_t Adler(const std::uint8_t* data, std::size_t n)
{
    return Halvorne::Hash::Adler32(data, static_cast<Halvorne::u32>(n), 0);
}

// Where a file's stored bytes stand in the archive file.
struct StoredFile
{
    off_t position = 0;
    std::size_t storedSize = 0;
};

struct Case
{
    std::string path;
    ArchiveHandle archive = 0;
    int descriptor = -1; // the reference's own descriptor of the archive file
    std::size_t sectorSize = 0;
    std::vector<StoredFile> stored;
    std::vector<std::uint32_t> offsets; // the reference's sector offset table
    Bytes block;                        // the reference's stored sector, method byte first
    std::string read;
};

Case Build(Halvorne::u8 method, std::uint16_t shift, const std::string& folder)
{
    Case c;
    c.sectorSize = 512u << shift;
    c.read.resize(kFileBytes);
    std::vector<ArchiveTest::FileSpec> files;
    auto pack = [&](const Bytes& in) {
        Bytes out(in.size());
        Halvorne::u32 length = static_cast<Halvorne::u32>(in.size());
        bool checksum = false;
        const Halvorne::u8 pair[2] = {method, 0};
        if (!System_SComp::Compress(out.data(), &length, &checksum, in.data(), length, 1, pair))
        {
            std::exit(1);
        }
        out.resize(length);
        return out;
    };
    for (std::size_t i = 0; i < kFiles; ++i)
    {
        ArchiveTest::FileSpec spec{"file" + std::to_string(i),
                                   ArchiveTest::SectorFile(FileData(i), static_cast<std::uint32_t>(c.sectorSize), pack,
                                                           false, 0, Adler),
                                   0, 0, 0x80000200u};
        spec.fileSize = kFileBytes;
        files.push_back(spec);
    }
    ArchiveTest::Options options;
    options.sectorShift = shift;
    options.hashCount = 64;
    const Bytes bytes = ArchiveTest::BuildArchive(files, options).bytes;
    // The builder puts the files' data one after another straight after the header,
    // whose size is the header's second word.
    off_t position = ArchiveTest::Get32(bytes, 4);
    for (const ArchiveTest::FileSpec& spec : files)
    {
        c.stored.push_back({position, spec.data.size()});
        position += static_cast<off_t>(spec.data.size());
    }
    c.path = folder + "/bench-" + std::to_string(method) + "-" + std::to_string(shift) + ".vnq";
    std::ofstream(c.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    c.descriptor = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!SFileOpenArchive(c.path.c_str(), 0, 0, &c.archive) || c.descriptor < 0)
    {
        std::fprintf(stderr, "cannot open %s\n", c.path.c_str());
        std::exit(1);
    }
    return c;
}

void ThroughArchive(benchmark::State& state, Case& c)
{
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < kFiles; ++i)
        {
            HSFILERecord* file = nullptr;
            Halvorne::u32 read = 0;
            if (SFileOpenFile(c.archive, ("file" + std::to_string(i)).c_str(), 0, &file) != OPEN_ARCHIVE_FILE ||
                !SFileReadFile(file, c.read.data(), static_cast<Halvorne::u32>(kFileBytes), &read) ||
                read != kFileBytes)
            {
                state.SkipWithError("archive read failed");
                return;
            }
            SFileCloseFile(file);
        }
        benchmark::DoNotOptimize(c.read.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

bool ReadAt(int descriptor, void* into, std::size_t size, off_t at)
{
    return pread(descriptor, into, size, at) == static_cast<ssize_t>(size);
}

// One file as a direct reader does it: its sector offset table, then sector by sector.
bool DirectReadFile(Case& c, const StoredFile& file)
{
    const std::size_t sectors = (kFileBytes + c.sectorSize - 1) / c.sectorSize;
    c.offsets.resize(sectors + 1);
    if (!ReadAt(c.descriptor, c.offsets.data(), 4 * c.offsets.size(), file.position))
    {
        return false;
    }
    for (std::size_t i = 0; i < sectors; ++i)
    {
        const std::uint32_t begin = le32toh(c.offsets[i]);
        const std::uint32_t end = le32toh(c.offsets[i + 1]);
        const std::size_t plain = std::min(c.sectorSize, kFileBytes - i * c.sectorSize);
        if (end <= begin || end > file.storedSize)
        {
            return false;
        }
        c.block.resize(end - begin);
        if (!ReadAt(c.descriptor, c.block.data(), c.block.size(), file.position + begin) ||
            !Halvorne::Bench::DirectDecode(c.block, reinterpret_cast<std::uint8_t*>(c.read.data()) + i * c.sectorSize,
                                           plain))
        {
            return false;
        }
    }
    return true;
}

void Direct(benchmark::State& state, Case& c)
{
    for (auto _ : state)
    {
        for (const StoredFile& file : c.stored)
        {
            if (!DirectReadFile(c, file))
            {
                state.SkipWithError("direct read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(c.read.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
} // namespace

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/halvorne-archive-bench-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    struct Method
    {
        const char* name;
        Halvorne::u8 byte;
    };
    static std::vector<Case> cases;
    cases.reserve(6);
    for (const Method& method : {Method{"zlib", 0x02}, Method{"bzip2", 0x10}, Method{"lzma", 0x12}})
    {
        for (std::uint16_t shift : {std::uint16_t(3), std::uint16_t(7)})
        {
            cases.push_back(Build(method.byte, shift, folder));
            Case* c = &cases.back();
            // Both sides must give the files' bytes, or the comparison means nothing.
            for (std::size_t i = 0; i < kFiles; ++i)
            {
                if (!DirectReadFile(*c, c->stored[i]) || c->read != FileData(i))
                {
                    std::fprintf(stderr, "the direct reader does not give file%zu of %s\n", i, c->path.c_str());
                    return 1;
                }
            }
            const std::string name = std::string(method.name) + "/" + std::to_string((512u << shift) / 1024) + "KiB";
            Halvorne::Bench::RegisterComparison(
                name, {"SFileReadFile", [c](benchmark::State& s) { ThroughArchive(s, *c); }},
                {std::string("direct ") + method.name, [c](benchmark::State& s) { Direct(s, *c); }}, 5,
                [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });
        }
    }
    benchmark::Initialize(&argc, argv);
    Halvorne::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Halvorne::Bench::PrintRatios();
    for (Case& c : cases)
    {
        (void)SFileCloseArchive(c.archive);
        close(c.descriptor);
        std::remove(c.path.c_str());
    }
    ::rmdir(folder.c_str());
    return 0;
}
