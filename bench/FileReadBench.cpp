// ReadAt through the file stack against raw pread on the same file, from the page
// cache, in 4 KiB and 16 KiB pieces on 1 and 8 threads. After the runs a summary
// prints each case's ratio of median throughputs stack/pread.

#include "core/file/FileApi.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Halvorne;

namespace
{
constexpr u64 kFileSize = 64ull * 1024 * 1024;

enum class Impl
{
    Stack,
    Pread,
};

// The file every run reads: written once, read once so it sits in the page cache,
// and removed at exit.
struct BenchFile
{
    std::string path;
    int descriptor = -1;
    File::File* file = nullptr;

    BenchFile()
    {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/halvorne-file-bench-XXXXXX";
        descriptor = ::mkostemp(path.data(), O_CLOEXEC);
        if (descriptor < 0)
        {
            std::perror("mkostemp");
            std::exit(1);
        }
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
        {
            block[i] = static_cast<char>(i * 7);
        }
        for (u64 written = 0; written < kFileSize; written += block.size())
        {
            if (::write(descriptor, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            {
                std::perror("write");
                std::exit(1);
            }
        }
        for (u64 offset = 0; offset < kFileSize; offset += block.size())
        {
            (void)!::pread(descriptor, block.data(), block.size(), static_cast<off_t>(offset));
        }
        if (!File::Open(path.c_str(), File::OPEN_EXISTING | File::OPEN_READ, &file))
        {
            std::fprintf(stderr, "File::Open failed\n");
            std::exit(1);
        }
    }

    ~BenchFile()
    {
        (void)File::Close(file);
        ::close(descriptor);
        ::unlink(path.c_str());
    }
};

BenchFile& Shared()
{
    static BenchFile file;
    return file;
}

// Each thread walks the file from its own start, one piece after the other.
u64 NextOffset(u64& offset, u32 size)
{
    const u64 at = offset;
    offset += size;
    if (offset + size > kFileSize)
    {
        offset = 0;
    }
    return at;
}

void StackReadAt(benchmark::State& state, u32 size)
{
    BenchFile& shared = Shared();
    std::vector<char> buffer(size);
    u64 offset = (static_cast<u64>(state.thread_index()) * (kFileSize / 8)) % kFileSize;
    for (auto _ : state)
    {
        u32 count = size;
        if (!File::ReadAt(shared.file, buffer.data(), NextOffset(offset, size), &count, 0) || count != size)
        {
            state.SkipWithError("ReadAt failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void RawPread(benchmark::State& state, u32 size)
{
    BenchFile& shared = Shared();
    std::vector<char> buffer(size);
    u64 offset = (static_cast<u64>(state.thread_index()) * (kFileSize / 8)) % kFileSize;
    for (auto _ : state)
    {
        if (::pread(shared.descriptor, buffer.data(), size, static_cast<off_t>(NextOffset(offset, size))) !=
            static_cast<ssize_t>(size))
        {
            state.SkipWithError("pread failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// (piece size, threads) -> implementation -> median throughput, filled by the reporter.
using Key = std::tuple<u32, int>;
std::map<Key, std::map<Impl, double>> g_medians;
struct Registered
{
    Impl impl;
    u32 size;
};
std::map<std::string, Registered> g_registered; // by the name without the thread suffix

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const auto found = g_registered.find(run.run_name.function_name);
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred ||
                found == g_registered.end())
            {
                continue;
            }
            // Bytes of all threads per second of wall time.
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
            {
                g_medians[Key{found->second.size, static_cast<int>(run.threads)}][found->second.impl] =
                    rate->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void Register(const char* label, u32 size, Impl impl)
{
    const std::string name = std::string(impl == Impl::Stack ? "ReadAt/stack/" : "ReadAt/pread/") + label;
    g_registered[name] = {impl, size};
    auto* benchmark = impl == Impl::Stack ? benchmark::RegisterBenchmark(name.c_str(), StackReadAt, size)
                                          : benchmark::RegisterBenchmark(name.c_str(), RawPread, size);
    benchmark->Threads(1)->Threads(8)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);
}
} // namespace

int main(int argc, char** argv)
{
    const struct
    {
        const char* label;
        u32 size;
    } sizes[] = {{"4KiB", 4 * 1024}, {"16KiB", 16 * 1024}};
    for (const auto& s : sizes)
    {
        Register(s.label, s.size, Impl::Stack);
        Register(s.label, s.size, Impl::Pread);
    }
    // Repetitions of the cases take turns, so a change in the machine's load falls on
    // both sides of each ratio alike; flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    {
        return 1;
    }
    (void)Shared();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto& [key, byImpl] : g_medians)
    {
        const auto stack = byImpl.find(Impl::Stack);
        const auto pread = byImpl.find(Impl::Pread);
        if (stack == byImpl.end() || pread == byImpl.end() || pread->second <= 0)
        {
            continue;
        }
        std::printf("ReadAt %u KiB, %d thread%s: stack %.0f MB/s, pread %.0f MB/s, stack/pread = %.3f\n",
                    std::get<0>(key) / 1024, std::get<1>(key), std::get<1>(key) == 1 ? "" : "s",
                    stack->second / 1e6, pread->second / 1e6, stack->second / pread->second);
    }
    return 0;
}
