// Reading every file of a 200 MB archive streamed from nginx on loopback, through the
// streaming layer and the archive library, interleaved round by round:
//   - cold: ours starts streaming storage on an empty folder, opens the archive through
//     the streaming layer and loads every file, so every stored byte is downloaded in
//     range requests, its block digests checked, written into the partial file, and the
//     archive's chunk MD5s checked on the way out. The reference is libcurl downloading
//     the same stored bytes (every part file of the manifest writer's layout, digests
//     included) from the same nginx over one reused connection, writing each part to its
//     own file in an empty temporary folder, as `curl -o` does;
//   - warm (all local): ours loads every file through the streaming layer from the
//     complete partial file; the reference loads them from the same archive as a plain
//     local file. Both check the archive's chunk MD5s.
// A new empty folder for each cold round is made outside the timing, on both sides.
// Skips with a message when nginx is not installed.
#include "streaming/api/Streaming.h"
#include "streaming/partial/PartialFile.h"

#include "archive/creation/ArchiveCreate.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/writing/FileCreate.h"

#include "bench/BenchRatio.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
constexpr int kFiles = 50;
constexpr u32 kFileBytes = 4u << 20; // 50 x 4 MiB: 200 MiB of stored data
constexpr int kBlockBytes = 16384;
constexpr int kPartBytes = 4 << 20;

TestSupport::NginxServer* g_nginx = nullptr;
std::string g_manifestUrl;
std::string g_plainArchive;
std::string g_warmFolder;
std::vector<std::string> g_partUrls;
std::vector<std::string> g_names;

std::string FileName(int index) { return "data\\file" + std::to_string(index) + ".bin"; }

bool WriteArchive(const std::string& path)
{
    System_Vorna::ArchiveCreateParams params;
    params.extendedFormat = 1;
    params.rawChunkSize = 16384;
    ArchiveHandle archive = 0;
    if (!SFileCreateArchive(path.c_str(), 0, 0, &archive, &params))
    {
        return false;
    }
    std::mt19937 random(7);
    std::vector<u32> data(kFileBytes / 4);
    bool ok = true;
    for (int i = 0; ok && i < kFiles; ++i)
    {
        for (u32& word : data)
        {
            word = random();
        }
        HSFILERecord* file = nullptr;
        ok = SFileCreateFile(archive, FileName(i).c_str(), kFileBytes, 0, &file) &&
             SFileWriteFile(file, data.data(), kFileBytes);
        ok = SFileCloseFile(file) && ok;
        g_names.push_back(FileName(i));
    }
    return SFileCloseArchive(archive) && ok;
}

// Loads every file; the bytes read.
u64 LoadAll(ArchiveHandle archive)
{
    u64 total = 0;
    for (const std::string& name : g_names)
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

// Streams the archive into folder and reads every file; false on any failure.
bool ReadStreamed(const std::string& folder)
{
    if (!Streaming::InitializeStreaming(g_manifestUrl.c_str(), folder.c_str(), nullptr, nullptr))
    {
        return false;
    }
    ArchiveHandle archive = 0;
    bool ok = SFileOpenArchive((folder + "/Agent.vnq").c_str(), 0, 0, &archive);
    ok = ok && LoadAll(archive) == static_cast<u64>(kFiles) * kFileBytes;
    ok = (archive == 0 || SFileCloseArchive(archive)) && ok;
    Streaming::ShutdownStreaming();
    return ok;
}

void StreamedCold(benchmark::State& state)
{
    std::optional<TestSupport::TempDir> work; // a new empty folder for each read
    for (auto _ : state)
    {
        state.PauseTiming();
        work.emplace();
        state.ResumeTiming();
        if (!ReadStreamed(work->Path()))
        {
            state.SkipWithError("the streamed read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}

// What curl's own write callback does for -o: the bytes go to a stdio stream.
size_t WriteToStream(char* data, size_t size, size_t count, void* stream)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(stream)) * size;
}

// One part into its own new file of folder; false when the download or the file fails.
bool DownloadPart(CURL* curl, const std::string& url, const std::string& folder)
{
    const std::string path = folder + "/" + url.substr(url.rfind('/') + 1);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const bool downloaded = curl_easy_perform(curl) == CURLE_OK;
    return std::fclose(out) == 0 && downloaded;
}

void LibcurlParts(benchmark::State& state)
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
        for (const std::string& url : g_partUrls)
        {
            if (!DownloadPart(curl, url, work->Path()))
            {
                state.SkipWithError("libcurl failed");
                curl_easy_cleanup(curl);
                return;
            }
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}

void StreamedWarm(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (!ReadStreamed(g_warmFolder))
        {
            state.SkipWithError("the streamed read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}

void PlainFile(benchmark::State& state)
{
    for (auto _ : state)
    {
        ArchiveHandle archive = 0;
        if (!SFileOpenArchive(g_plainArchive.c_str(), 0, 0, &archive) ||
            LoadAll(archive) != static_cast<u64>(kFiles) * kFileBytes)
        {
            state.SkipWithError("the plain read failed");
            return;
        }
        (void)SFileCloseArchive(archive);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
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
    g_nginx = &nginx;
    TestSupport::TempDir content;
    TestSupport::TempDir warm;
    g_plainArchive = content / "Agent.vnq";
    if (!WriteArchive(g_plainArchive))
    {
        std::fprintf(stderr, "the archive could not be written\n");
        return 1;
    }
    ManifestWriter::Options options;
    options.layout = {kBlockBytes, kPartBytes};
    options.servers = {{"nginx", nginx.Url("")}};
    options.serverPath = "v1/";
    std::string manifest;
    std::string error;
    if (!ManifestWriter::WriteFolder(content.Path(), nginx.Root(), options, manifest, error))
    {
        std::fprintf(stderr, "the manifest writer failed: %s\n", error.c_str());
        return 1;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nginx.Root()))
    {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        const std::string relative = std::filesystem::relative(entry.path(), nginx.Root()).generic_string();
        if (entry.is_regular_file() && relative.rfind("v1/Agent.vnq.", 0) == 0)
        {
            g_partUrls.push_back(nginx.Url(relative));
        }
    }
    g_manifestUrl = nginx.Url(manifest);
    g_warmFolder = warm.Path();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Storage::SetPartialOpenQuickRetries(true);
    const auto partRequests = [&nginx] {
        const std::vector<std::string> lines = nginx.RequestLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("/v1/Agent.vnq.") != std::string::npos; });
    };
    if (!ReadStreamed(g_warmFolder)) // everything local from here on
    {
        std::fprintf(stderr, "the first streamed read failed\n");
        return 1;
    }
    std::printf("A cold read of %d MiB asked nginx for %ld ranges (%zu part files)\n",
                static_cast<int>(static_cast<u64>(kFiles) * kFileBytes >> 20), static_cast<long>(partRequests()),
                g_partUrls.size());

    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    constexpr int kRounds = 3;
    Bench::RegisterComparison("200MB streamed cold/libcurl", {"ours", StreamedCold}, {"libcurl", LibcurlParts},
                              kRounds, once);
    Bench::RegisterComparison("200MB streamed warm/plain", {"ours", StreamedWarm}, {"plain file", PlainFile}, kRounds,
                              once);
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Bench::PrintRatios();
    Storage::SetPartialOpenQuickRetries(false);
    curl_global_cleanup();
    return 0;
}
