// Log lines through the run's file sink, on 1 and 4 threads, against two references
// run interleaved with it round by round: plain fwrite + fflush of the same line text
// (under flockfile on 4 threads, as the registry lock keeps our lines whole), and a
// reference that makes the same line itself the way a hand-written logger would
// (clock, calendar second cached per thread, snprintf) before its fwrite + fflush.
// Also the cost of a line below the source's threshold, with the heap allocations it
// makes counted by a replaced operator new. After the runs a summary prints each
// ratio of medians with its spread, and the allocation counts.

#include "core/log/LogEntry.h"
#include "core/log/LogFileSink.h"
#include "core/log/LogLine.h"
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogThreadState.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

namespace
{
std::atomic<long long> g_allocations{0};

void* CountedAllocate(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size != 0 ? size : 1))
    {
        return memory;
    }
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return CountedAllocate(size);
}
void* operator new[](std::size_t size)
{
    return CountedAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace
{
constexpr int kIndex = 123456;
constexpr int kSize = 65536;

std::string g_folder;
FILE* g_file = nullptr;
std::string g_line; // the text one log line writes, line end included

std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/halvorne-logbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
    {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

void EmptyFolder(const std::string& folder)
{
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                unlink((folder + "/" + name).c_str());
            }
        }
        closedir(dir);
    }
}

void LogLine()
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
        << "Downloading chunk: index=" << kIndex << " size=" << kSize;
}

void FileSinkLines(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        wynd::log::AddFileSink(g_folder, "wyndmoor-bench.log");
    }
    for (auto _ : state)
    {
        LogLine();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (state.thread_index() == 0)
    {
        wynd::log::Shutdown();
        EmptyFolder(g_folder);
    }
}

void FwriteLines(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_file = std::fopen((g_folder + "/fwrite.log").c_str(), "w");
    }
    for (auto _ : state)
    {
        flockfile(g_file);
        fwrite_unlocked(g_line.data(), 1, g_line.size(), g_file);
        fflush_unlocked(g_file);
        funlockfile(g_file);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (state.thread_index() == 0)
    {
        std::fclose(g_file);
        EmptyFolder(g_folder);
    }
}

// The same line made by hand: "I <date time>.<micros> [Main] {<thread>} <message>".
struct HandFormatter
{
    long long second = -1;
    char calendar[24] = {};
    char thread[24] = {};

    HandFormatter()
    {
        std::snprintf(thread, sizeof thread, "0x%llx", static_cast<unsigned long long>(pthread_self()));
    }

    int Format(char* out, std::size_t size)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != second)
        {
            second = now.tv_sec;
            tm parts{};
            gmtime_r(&now.tv_sec, &parts);
            std::strftime(calendar, sizeof calendar, "%Y-%m-%d %H:%M:%S", &parts);
        }
        return std::snprintf(out, size, "I %s.%06ld [Main] {%s} Downloading chunk: index=%d size=%d\n", calendar,
                             now.tv_nsec / 1000, thread, kIndex, kSize);
    }
};

void FormattedLines(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_file = std::fopen((g_folder + "/formatted.log").c_str(), "w");
    }
    HandFormatter formatter;
    char line[256];
    for (auto _ : state)
    {
        const int length = formatter.Format(line, sizeof line);
        flockfile(g_file);
        fwrite_unlocked(line, 1, static_cast<std::size_t>(length), g_file);
        fflush_unlocked(g_file);
        funlockfile(g_file);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (state.thread_index() == 0)
    {
        std::fclose(g_file);
        EmptyFolder(g_folder);
    }
}

void CountAllocations(benchmark::State& state, long long before)
{
    const long long made = g_allocations.load() - before;
    state.counters["allocs_per_line"] =
        static_cast<double>(made) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}

// A line the threshold stops: level 0, below every source's threshold of 1.
void BelowThreshold(benchmark::State& state)
{
    static wynd::log::Source source("Analytics", wynd::log::LEVEL_INFO);
    const long long before = g_allocations.load();
    int n = 0;
    for (auto _ : state)
    {
        WYND_LOG(source, wynd::log::LEVEL_NONE) << "Suppressed line: n=" << n;
        benchmark::DoNotOptimize(++n);
    }
    CountAllocations(state, before);
}

// A line that is built and dispatched, with no sink registered: the message's own cost.
void LineWithoutSink(benchmark::State& state)
{
    const long long before = g_allocations.load();
    for (auto _ : state)
    {
        LogLine();
    }
    CountAllocations(state, before);
}

struct Result
{
    double nanosecondsPerLine = 0;
    double allocationsPerLine = -1;
};
std::map<std::string, Result> g_results;

// Keeps the per-line cost and allocation count of the runs outside the comparisons.
class SummaryReporter : public Halvorne::Bench::RatioReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            {
                continue;
            }
            Result& result = g_results[run.run_name.function_name];
            result.nanosecondsPerLine = 1e9 * run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto found = run.counters.find("allocs_per_line");
            if (found != run.counters.end())
            {
                result.allocationsPerLine = found->second.value;
            }
        }
        RatioReporter::ReportRuns(runs);
    }
};

void PrintSummary()
{
    Halvorne::Bench::PrintRatios();
    for (const char* name : {"Log/BelowThreshold", "Log/LineWithoutSink"})
    {
        const Result& result = g_results[name];
        if (result.nanosecondsPerLine > 0)
        {
            std::printf("  %s: %.1f ns per line, %.2f allocations per line\n", name, result.nanosecondsPerLine,
                        result.allocationsPerLine);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    g_folder = MakeFolder();
    // The reference writes the very text a line of ours writes (the timestamp's digits
    // aside, which have the same length).
    wynd::log::Entry entry;
    entry.source = "Main";
    entry.timestamp = wynd::log::GetTimestamp();
    entry.level = wynd::log::LEVEL_INFO;
    entry.message = "Downloading chunk: index=" + std::to_string(kIndex) + " size=" + std::to_string(kSize);
    wynd::log::AppendEntryText(g_line, entry);
    g_line.push_back('\n');

    for (int threads : {1, 4})
    {
        const auto configure = [threads](benchmark::internal::Benchmark* b) { b->Threads(threads)->UseRealTime(); };
        const std::string suffix = "/" + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        Halvorne::Bench::RegisterComparison("Log/vs fwrite" + suffix, {"FileSink", FileSinkLines},
                                            {"fwrite+fflush", FwriteLines}, 9, configure);
        Halvorne::Bench::RegisterComparison("Log/vs formatted" + suffix, {"FileSink", FileSinkLines},
                                            {"snprintf+fwrite+fflush", FormattedLines}, 9, configure);
    }
    benchmark::RegisterBenchmark("Log/BelowThreshold", BelowThreshold);
    benchmark::RegisterBenchmark("Log/LineWithoutSink", LineWithoutSink);

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintSummary();
    EmptyFolder(g_folder);
    rmdir(g_folder.c_str());
    return 0;
}
