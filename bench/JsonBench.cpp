// Parse and destroy of a generated 10 MB document (a manifest-like array of file
// records: paths, sizes, hex digests, fractions, flags, small nested objects) by our
// reader against RapidJSON's own DOM, with full-precision numbers and UTF-8
// validation as ours has, interleaved round by round. Before the timed runs each side
// parses the document once in a child process of its own, and the growth of that
// child's peak resident size is reported as the side's peak memory.

#include "bench/BenchRatio.h"

#include "platform/JsonReader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
const std::string& Document()
{
    static const std::string text = []
    {
        std::string out = "{\"version\":3,\"generated\":\"2026-12-19T05:00:00Z\",\"files\":[";
        unsigned x = 0x9e3779b9u;
        const auto next = [&x]
        {
            x = x * 1664525u + 1013904223u;
            return x >> 8;
        };
        char record[512];
        for (int n = 0; out.size() < 10 * 1000 * 1000; ++n)
        {
            const unsigned size = next();
            const unsigned digest[4] = {next(), next(), next(), next()};
            std::snprintf(record, sizeof record,
                          "%s{\"path\":\"Data/enUS/Interface/Glue/Screen%05d.blp\",\"size\":%u,"
                          "\"md5\":\"%06x%06x%06x%06x%08x\",\"ratio\":%.17g,\"compressed\":%s,"
                          "\"tags\":[\"locale\",\"ui\",%d],\"chunk\":{\"index\":%d,\"offset\":%u},"
                          "\"note\":null,\"title\":\"Caf\\u00e9 \\\"%d\\\" \xc3\xa9t\xc3\xa9\"}",
                          n == 0 ? "" : ",", n, size, digest[0], digest[1], digest[2], digest[3], n,
                          static_cast<double>(next()) / 16777216.0, (n & 1) ? "true" : "false", n % 7, n / 16,
                          size / 3, n);
            out += record;
        }
        out += "]}";
        return out;
    }();
    return text;
}

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

void OursParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        json::UnknownElement document = json::Read(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RapidParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        rapidjson::Document document;
        document.Parse<kRapidFlags>(text.data(), text.size());
        if (document.HasParseError())
        {
            state.SkipWithError(rapidjson::GetParseError_En(document.GetParseError()));
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The growth of a fresh child's peak resident size while it parses the document and
// holds it; -1 when the child fails.
template <typename Parse>
double PeakMegabytes(Parse parse)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
    {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeFds[0]);
        const long before = PeakKilobytes();
        const bool parsed = parse();
        const long grown = parsed ? PeakKilobytes() - before : -1;
        const ssize_t written = write(pipeFds[1], &grown, sizeof grown);
        _exit(written == sizeof grown ? 0 : 1);
    }
    close(pipeFds[1]);
    long grown = -1;
    if (child < 0 || read(pipeFds[0], &grown, sizeof grown) != sizeof grown)
    {
        grown = -1;
    }
    close(pipeFds[0]);
    if (child > 0)
    {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return grown < 0 ? -1 : static_cast<double>(grown) / 1024.0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string& text = Document();
    // Measured first, while this process's heap holds nothing a child could reuse.
    const double oursMegabytes = PeakMegabytes(
        [&text]
        {
            try
            {
                const json::UnknownElement document = json::Read(text);
                return document.IsObject();
            }
            catch (const json::Exception&)
            {
                return false;
            }
        });
    const double rapidMegabytes = PeakMegabytes(
        [&text]
        {
            rapidjson::Document document;
            document.Parse<kRapidFlags>(text.data(), text.size());
            return !document.HasParseError();
        });

    Halvorne::Bench::RegisterComparison("JSON/parse+destroy 10MB", {"ours", OursParse}, {"RapidJSON", RapidParse}, 9,
                                        [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    Halvorne::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Halvorne::Bench::PrintRatios();
    std::printf("Document: %.1f MB. Peak memory growth while parsed: ours %.1f MB, RapidJSON %.1f MB (ours/RapidJSON "
                "%.2f)\n",
                static_cast<double>(text.size()) / 1e6, oursMegabytes, rapidMegabytes,
                rapidMegabytes > 0 ? oursMegabytes / rapidMegabytes : 0.0);
    return 0;
}
