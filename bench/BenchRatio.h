#pragma once
// Ours against a reference, interleaved: RegisterComparison adds both sides as
// separate benchmarks round by round (ours 1, reference 1, ours 2, reference 2, ...),
// so drift in the machine's load or clock touches both alike. Run them through a
// RatioReporter; PrintRatios then gives, per comparison, each side's median time per
// iteration and the speed ratio reference/ours of the medians (above 1: ours is
// faster), with the spread of the per-round ratios (lowest and highest).
//
//   Bench::RegisterComparison("SHA1/64KiB", {"ours", OursBody}, {"OpenSSL", TheirBody});
//   benchmark::Initialize(&argc, argv);
//   Bench::RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   Bench::PrintRatios();

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Halvorne::Bench
{
struct Side
{
    std::string label;
    std::function<void(benchmark::State&)> body;
};

namespace Detail
{
struct Comparison
{
    std::string name;
    std::string oursLabel;
    std::string referenceLabel;
    // Seconds per iteration, one entry per round, in round order.
    std::vector<double> ours;
    std::vector<double> reference;
};

struct Registry
{
    std::vector<Comparison> comparisons;
    // Benchmark name -> (comparison index, true for ours).
    std::map<std::string, std::pair<std::size_t, bool>> sideOfName;
};

inline Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
    {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace Detail

// Registers rounds x 2 benchmarks named "<name>/<label>/round:<k>". The returned
// benchmarks can be configured further (threads, real time, ...) by the caller
// through configure, which is applied to every one of them.
inline void RegisterComparison(const std::string& name, Side ours, Side reference, int rounds = 5,
                               const std::function<void(benchmark::internal::Benchmark*)>& configure = {})
{
    Detail::Registry& registry = Detail::TheRegistry();
    const std::size_t index = registry.comparisons.size();
    registry.comparisons.push_back({name, ours.label, reference.label, {}, {}});
    for (int round = 1; round <= rounds; ++round)
    {
        for (const Side* side : {&ours, &reference})
        {
            const std::string benchName = name + "/" + side->label + "/round:" + std::to_string(round);
            registry.sideOfName[benchName] = {index, side == &ours};
            benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(benchName.c_str(), side->body);
            if (configure)
            {
                configure(b);
            }
        }
    }
}

// Records each comparison run's time per iteration (wall time), then prints as the
// console reporter does.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        Detail::Registry& registry = Detail::TheRegistry();
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            {
                continue;
            }
            const auto found = registry.sideOfName.find(run.run_name.function_name);
            if (found == registry.sideOfName.end())
            {
                continue;
            }
            Detail::Comparison& comparison = registry.comparisons[found->second.first];
            const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            (found->second.second ? comparison.ours : comparison.reference).push_back(perIteration);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Ratio
{
    double oursSeconds = 0;      // median per iteration
    double referenceSeconds = 0; // median per iteration
    double ratio = 0;            // referenceSeconds / oursSeconds: above 1, ours is faster
    double lowest = 0;           // of the per-round ratios
    double highest = 0;
    std::size_t rounds = 0;
};

// The ratio of a registered comparison; rounds is 0 when none ran (filtered out).
inline Ratio RatioOf(const std::string& name)
{
    Ratio result;
    for (const Detail::Comparison& c : Detail::TheRegistry().comparisons)
    {
        if (c.name != name)
        {
            continue;
        }
        const std::size_t rounds = std::min(c.ours.size(), c.reference.size());
        if (rounds == 0)
        {
            return result;
        }
        result.rounds = rounds;
        result.oursSeconds = Detail::Median(c.ours);
        result.referenceSeconds = Detail::Median(c.reference);
        result.ratio = result.oursSeconds > 0 ? result.referenceSeconds / result.oursSeconds : 0;
        result.lowest = 1e300;
        for (std::size_t k = 0; k < rounds; ++k)
        {
            const double r = c.ours[k] > 0 ? c.reference[k] / c.ours[k] : 0;
            result.lowest = std::min(result.lowest, r);
            result.highest = std::max(result.highest, r);
        }
    }
    return result;
}

namespace Detail
{
// A time in the unit that suits it: "12.3 ms", "4.56 us", "789 ns".
inline std::string FormatSeconds(double seconds)
{
    char text[32];
    if (seconds >= 1e-3)
    {
        std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
    }
    else if (seconds >= 1e-6)
    {
        std::snprintf(text, sizeof text, "%.3g us", seconds * 1e6);
    }
    else
    {
        std::snprintf(text, sizeof text, "%.3g ns", seconds * 1e9);
    }
    return text;
}
} // namespace Detail

// One line per comparison that ran: medians, the ratio and its spread.
inline void PrintRatios()
{
    std::printf("\nRatios (reference time / ours, medians of interleaved rounds; above 1: ours is faster):\n");
    for (const Detail::Comparison& c : Detail::TheRegistry().comparisons)
    {
        const Ratio r = RatioOf(c.name);
        if (r.rounds == 0)
        {
            continue;
        }
        std::printf("  %-28s %s %s, %s %s: ratio %.3f (rounds %zu, spread %.3f-%.3f)\n", c.name.c_str(),
                    c.oursLabel.c_str(), Detail::FormatSeconds(r.oursSeconds).c_str(), c.referenceLabel.c_str(),
                    Detail::FormatSeconds(r.referenceSeconds).c_str(), r.ratio, r.rounds, r.lowest, r.highest);
    }
}
} // namespace Halvorne::Bench
