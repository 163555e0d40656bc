// Parse and destroy of four generated 10 MB documents (manifest-like, number-heavy,
// object-heavy and a flat array of plain numbers) by our reader against RapidJSON's own DOM, with full-precision numbers
// and UTF-8 validation as ours has, interleaved round by round. Before the timed runs
// each side parses each document once in a child process of its own, and the growth
// of that child's peak resident size is reported as the side's peak memory.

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
#include <vector>

namespace
{
// A small linear congruential generator, so that every run parses the same bytes.
struct Sequence
{
    unsigned x = 0x9e3779b9u;
    unsigned Next()
    {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    }
};

constexpr std::size_t kDocumentBytes = 10 * 1000 * 1000;

// A manifest-like array of file records: paths, sizes, hex digests, fractions, flags,
// small nested objects.
std::string ManifestDocument()
{
    std::string out;
    out.reserve(kDocumentBytes + 1024); // no doubling: the peak memory is the text's own
    out += "{\"version\":3,\"generated\":\"2026-12-19T05:00:00Z\",\"files\":[";
    Sequence s;
    char record[512];
    for (int n = 0; out.size() < kDocumentBytes; ++n)
    {
        const unsigned size = s.Next();
        const unsigned digest[4] = {s.Next(), s.Next(), s.Next(), s.Next()};
        std::snprintf(record, sizeof record,
                      "%s{\"path\":\"Data/enUS/Interface/Glue/Screen%05d.blp\",\"size\":%u,"
                      "\"md5\":\"%06x%06x%06x%06x%08x\",\"ratio\":%.17g,\"compressed\":%s,"
                      "\"tags\":[\"locale\",\"ui\",%d],\"chunk\":{\"index\":%d,\"offset\":%u},"
                      "\"note\":null,\"title\":\"Caf\\u00e9 \\\"%d\\\" \xc3\xa9t\xc3\xa9\"}",
                      n == 0 ? "" : ",", n, size, digest[0], digest[1], digest[2], digest[3], n,
                      static_cast<double>(s.Next()) / 16777216.0, (n & 1) ? "true" : "false", n % 7, n / 16,
                      size / 3, n);
        out += record;
    }
    out += "]}";
    return out;
}

// Rows of numbers: full-precision fractions, integers small and large, negative values
// and exponents, as measurements and coordinates are written.
std::string NumberDocument()
{
    std::string out;
    out.reserve(kDocumentBytes + 1024);
    out += "{\"samples\":[";
    Sequence s;
    char row[512];
    for (int n = 0; out.size() < kDocumentBytes; ++n)
    {
        const double a = static_cast<double>(s.Next()) / 16777216.0;
        const double b = -static_cast<double>(s.Next()) * 1024.0 / 16777216.0;
        const unsigned long long big = (static_cast<unsigned long long>(s.Next()) << 24) | s.Next();
        std::snprintf(row, sizeof row, "%s[%.17g,%.6f,%d,%u,%llu,%.3e,-%d,%.2f]", n == 0 ? "" : ",", a, b, n,
                      s.Next(), big, a * 1e-9, n % 1000, static_cast<double>(s.Next() % 100000) / 100.0);
        out += row;
    }
    out += "]}";
    return out;
}

// Many small objects with short names and small values, a few levels deep, as settings
// and replies are laid out.
std::string ObjectDocument()
{
    std::string out;
    out.reserve(kDocumentBytes + 1024);
    out += "{\"items\":[";
    Sequence s;
    char item[512];
    for (int n = 0; out.size() < kDocumentBytes; ++n)
    {
        std::snprintf(item, sizeof item,
                      "%s{\"id\":%d,\"on\":%s,\"kind\":\"k%u\",\"pos\":{\"x\":%u,\"y\":%u},"
                      "\"meta\":{\"a\":{\"b\":%u},\"c\":null,\"d\":\"e\"},\"opts\":{},\"list\":[{\"v\":%u},{\"v\":%u}]}",
                      n == 0 ? "" : ",", n, (n & 1) ? "true" : "false", s.Next() % 16, s.Next() % 4096,
                      s.Next() % 4096, s.Next() % 10, s.Next() % 100, s.Next() % 100);
        out += item;
    }
    out += "]}";
    return out;
}

// One flat array of unsigned integers alternating with decimals of six fraction
// digits, as counters and measurements are logged: the numbers alone.
std::string PlainNumberDocument()
{
    std::string out;
    out.reserve(kDocumentBytes + 1024);
    out += "[";
    Sequence s;
    char pair[64];
    for (int n = 0; out.size() < kDocumentBytes; ++n)
    {
        std::snprintf(pair, sizeof pair, "%s%u,%u.%06u", n == 0 ? "" : ",", s.Next(), s.Next() % 100000,
                      s.Next() % 1000000);
        out += pair;
    }
    out += "]";
    return out;
}

struct Shape
{
    const char* name;
    std::string (*make)();
};

constexpr Shape kShapes[] = {
    {"manifest", ManifestDocument},
    {"numbers", NumberDocument},
    {"objects", ObjectDocument},
    {"plain numbers", PlainNumberDocument},
};

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

void OursParse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        json::UnknownElement document = json::Read(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RapidParse(benchmark::State& state, const std::string& text)
{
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

// The growth of a fresh child's peak resident size while it parses the document it
// made and holds it; -1 when the child fails.
template <typename Parse>
double PeakMegabytes(const Shape& shape, Parse parse)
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
        const std::string text = shape.make();
        const long before = PeakKilobytes();
        const bool parsed = parse(text);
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

struct Memory
{
    double ours = -1;
    double rapid = -1;
};

Memory MeasureMemory(const Shape& shape)
{
    Memory memory;
    memory.ours = PeakMegabytes(shape,
        [](const std::string& text)
        {
            try
            {
                const json::UnknownElement document = json::Read(text);
                return document.IsObject() || document.IsArray();
            }
            catch (const json::Exception&)
            {
                return false;
            }
        });
    memory.rapid = PeakMegabytes(shape,
        [](const std::string& text)
        {
            rapidjson::Document document;
            document.Parse<kRapidFlags>(text.data(), text.size());
            return !document.HasParseError();
        });
    return memory;
}
} // namespace

int main(int argc, char** argv)
{
    // Measured first, while this process's heap holds nothing a child could reuse: each
    // child makes its document itself.
    std::vector<Memory> memory;
    for (const Shape& shape : kShapes)
    {
        memory.push_back(MeasureMemory(shape));
    }

    static std::vector<std::string> texts;
    for (const Shape& shape : kShapes)
    {
        texts.push_back(shape.make());
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const std::string& text = texts[i];
        Halvorne::Bench::RegisterComparison(
            std::string("JSON/") + kShapes[i].name + " 10MB", {"ours", [&text](benchmark::State& s) { OursParse(s, text); }},
            {"RapidJSON", [&text](benchmark::State& s) { RapidParse(s, text); }}, 7,
            [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    Halvorne::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Halvorne::Bench::PrintRatios();
    std::printf("Peak memory growth while parsed (parse + destroy of each document, ours against RapidJSON's DOM "
                "with full-precision numbers and UTF-8 validation):\n");
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const Memory& m = memory[i];
        std::printf("  %-13s %.1f MB: ours %.1f MB, RapidJSON %.1f MB (ours/RapidJSON %.2f)\n", kShapes[i].name,
                    static_cast<double>(texts[i].size()) / 1e6, m.ours, m.rapid,
                    m.rapid > 0 ? m.ours / m.rapid : 0.0);
    }
    return 0;
}
