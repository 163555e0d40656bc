// Reading every file of a 200 MiB archive streamed from nginx on loopback, through the
// streaming layer and the archive library, for three file sizes (50 x 4 MiB, 3,200 x
// 64 KiB, 12,800 x 16 KiB), interleaved round by round:
//   - cold: ours starts streaming storage on an empty folder, opens the archive through
//     the streaming layer and loads every file, so every stored byte is downloaded in
//     range requests, its block digests checked, written into the partial file, and the
//     archive's chunk MD5s checked on the way out. The reference is what a user without
//     streaming does: libcurl downloads the whole archive from the same nginx into a
//     file of an empty folder (as `curl -o` does), then the archive is opened from that
//     file and every file loaded the same way, its chunk MD5s checked too;
//   - warm (all local): ours loads every file through the streaming layer from the
//     complete partial file; the reference loads them from the same archive as a plain
//     local file.
// A new empty folder for each cold round is made outside the timing, on both sides.
// Skips with a message when nginx is not installed.
#include "streaming/api/Streaming.h"
#include "streaming/partial/PartialFile.h"

#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"

#include "bench/BenchRatio.h"
#include "bench/RandomArchive.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
constexpr int kBlockBytes = 16384;
constexpr int kPartBytes = 4 << 20;
constexpr u64 kArchiveDataBytes = u64{200} << 20;

// One archive shape: its files, where nginx serves its parts and the plain archive,
// and the folder whose partial file is complete.
struct Case
{
    Case(const char* name, u32 bytes) : label(name), fileBytes(bytes) {}

    const char* label;
    u32 fileBytes;
    int files = 0;
    std::vector<std::string> names;
    std::unique_ptr<TestSupport::TempDir> content;
    std::unique_ptr<TestSupport::TempDir> warm;
    std::string manifestUrl;
    std::string plainUrl;
};

std::vector<Case> g_cases;

u64 ExpectedBytes(const Case& shape)
{
    return static_cast<u64>(shape.files) * shape.fileBytes;
}

// Loads every file; the bytes read.
u64 LoadAll(const Case& shape, ArchiveHandle archive)
{
    u64 total = 0;
    for (const std::string& name : shape.names)
    {
        void* buffer = nullptr;
        u32 size = 0;
        if (SFileLoadFile(archive, name.c_str(), &buffer, &size, 0, 0))
        {
            total += size;
            (void)SFileFreeBuffer(buffer);
        }
    }
    return total;
}

// Opens the archive at path and loads every file; false on any failure.
bool ReadArchive(const Case& shape, const std::string& path)
{
    ArchiveHandle archive = 0;
    bool ok = SFileOpenArchive(path.c_str(), 0, 0, &archive);
    ok = ok && LoadAll(shape, archive) == ExpectedBytes(shape);
    return (archive == 0 || SFileCloseArchive(archive)) && ok;
}

// Streams the archive into folder and reads every file; false on any failure.
bool ReadStreamed(const Case& shape, const std::string& folder)
{
    if (!Streaming::InitializeStreaming(shape.manifestUrl.c_str(), folder.c_str(), nullptr, nullptr))
    {
        return false;
    }
    const bool ok = ReadArchive(shape, folder + "/Agent.vnq");
    Streaming::ShutdownStreaming();
    return ok;
}

void StreamedCold(benchmark::State& state, const Case* shape)
{
    std::optional<TestSupport::TempDir> work; // a new empty folder for each read
    for (auto _ : state)
    {
        state.PauseTiming();
        work.emplace();
        state.ResumeTiming();
        if (!ReadStreamed(*shape, work->Path()))
        {
            state.SkipWithError("the streamed read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExpectedBytes(*shape)));
}

// What curl's own write callback does for -o: the bytes go to a stdio stream.
size_t WriteToStream(char* data, size_t size, size_t count, void* stream)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(stream)) * size;
}

// The whole archive into path; false when the download or the file fails.
bool DownloadArchive(CURL* curl, const std::string& url, const std::string& path)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    long code = 0;
    const bool downloaded = curl_easy_perform(curl) == CURLE_OK &&
                            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
    return std::fclose(out) == 0 && downloaded;
}

void DownloadThenRead(benchmark::State& state, const Case* shape)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToStream);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    std::optional<TestSupport::TempDir> work; // a new empty folder for each round, as ours
    for (auto _ : state)
    {
        state.PauseTiming();
        work.emplace();
        state.ResumeTiming();
        const std::string path = *work / "Agent.vnq";
        if (!DownloadArchive(curl, shape->plainUrl, path) || !ReadArchive(*shape, path))
        {
            state.SkipWithError("the download or the read of the downloaded archive failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExpectedBytes(*shape)));
}

void StreamedWarm(benchmark::State& state, const Case* shape)
{
    for (auto _ : state)
    {
        if (!ReadStreamed(*shape, shape->warm->Path()))
        {
            state.SkipWithError("the streamed read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExpectedBytes(*shape)));
}

void PlainFile(benchmark::State& state, const Case* shape)
{
    const std::string path = *shape->content / "Agent.vnq";
    for (auto _ : state)
    {
        if (!ReadArchive(*shape, path))
        {
            state.SkipWithError("the plain read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ExpectedBytes(*shape)));
}

// Lays the case out under the server's folder "<folder>/": the parts and the manifest
// for streaming, and the plain archive for the reference.
bool Prepare(Case& shape, TestSupport::NginxServer& nginx, const std::string& folder)
{
    shape.files = static_cast<int>(kArchiveDataBytes / shape.fileBytes);
    shape.content = std::make_unique<TestSupport::TempDir>();
    shape.warm = std::make_unique<TestSupport::TempDir>();
    const std::string archive = *shape.content / "Agent.vnq";
    if (!Bench::WriteRandomArchive(archive, shape.files, shape.fileBytes))
    {
        std::fprintf(stderr, "the archive %s could not be written\n", shape.label);
        return false;
    }
    for (int i = 0; i < shape.files; ++i)
    {
        shape.names.push_back(Bench::ArchiveFileName(i));
    }
    ManifestWriter::Options options;
    options.layout = {kBlockBytes, kPartBytes};
    options.servers = {{"nginx", nginx.Url("")}};
    options.serverPath = folder + "/";
    std::string manifest;
    std::string error;
    if (!ManifestWriter::WriteFolder(shape.content->Path(), nginx.Root(), options, manifest, error))
    {
        std::fprintf(stderr, "the manifest writer failed: %s\n", error.c_str());
        return false;
    }
    const std::string plain = nginx.Root() + "/" + folder + "/plain.vnq";
    std::error_code copyError;
    std::filesystem::create_hard_link(archive, plain, copyError);
    if (copyError)
    {
        copyError.clear();
        std::filesystem::copy_file(archive, plain, copyError);
    }
    if (copyError)
    {
        std::fprintf(stderr, "the plain archive could not be served: %s\n", copyError.message().c_str());
        return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx.Root()))
    {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    shape.manifestUrl = nginx.Url(manifest);
    shape.plainUrl = nginx.Url(folder + "/plain.vnq");
    return true;
}

// Frees the disk space of a case that has run.
void Discard(Case& shape, TestSupport::NginxServer& nginx, const std::string& folder)
{
    shape.content.reset();
    shape.warm.reset();
    std::error_code ignored;
    std::filesystem::remove_all(nginx.Root() + "/" + folder, ignored);
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    TestSupport::NginxServer nginx;
    if (!nginx.Running())
    {
        std::fprintf(stderr, "nginx is not installed (Debian's nginx-light): the streamed archive benchmark is skipped\n");
        return 0;
    }
    g_cases.emplace_back("4MiB files", 4u << 20);
    g_cases.emplace_back("64KiB files", 64u << 10);
    g_cases.emplace_back("16KiB files", 16u << 10);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Storage::SetPartialOpenQuickRetries(true);
    const auto partRequests = [&nginx] {
        const std::vector<std::string> lines = nginx.RequestLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("/Agent.vnq.") != std::string::npos; });
    };
    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    constexpr int kRounds = 3;
    Bench::RatioReporter reporter;
    // One case at a time, its files removed before the next: each takes about 800 MB.
    for (size_t i = 0; i < g_cases.size(); ++i)
    {
        Case& shape = g_cases[i];
        const std::string folder = "v" + std::to_string(i + 1);
        if (!Prepare(shape, nginx, folder))
        {
            return 1;
        }
        const long before = static_cast<long>(partRequests());
        if (!ReadStreamed(shape, shape.warm->Path())) // everything local from here on
        {
            std::fprintf(stderr, "the first streamed read of %s failed\n", shape.label);
            return 1;
        }
        std::printf("A cold read of %d x %u KiB asked nginx for %ld ranges\n", shape.files, shape.fileBytes >> 10,
                    static_cast<long>(partRequests()) - before);
        const Case* c = &shape;
        Bench::RegisterComparison(std::string("cold ") + shape.label + "/download+read",
                                  {"ours", [c](benchmark::State& s) { StreamedCold(s, c); }},
                                  {"libcurl+read", [c](benchmark::State& s) { DownloadThenRead(s, c); }}, kRounds,
                                  once);
        Bench::RegisterComparison(std::string("warm ") + shape.label + "/plain",
                                  {"ours", [c](benchmark::State& s) { StreamedWarm(s, c); }},
                                  {"plain file", [c](benchmark::State& s) { PlainFile(s, c); }}, kRounds, once);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
        Discard(shape, nginx, folder);
    }
    benchmark::Shutdown();
    Bench::PrintRatios();
    Storage::SetPartialOpenQuickRetries(false);
    curl_global_cleanup();
    return 0;
}
