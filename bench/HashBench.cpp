// MD5 and SHA-1 throughput against OpenSSL's EVP digests on the same buffers, and
// lookup3 HashLittle2 per call on archive-style names. After the runs a summary
// prints each digest's throughput ratio ours/OpenSSL.

#include "core/hash/HashLookup.h"
#include "core/hash/HashMD5.h"
#include "core/hash/HashSHA1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Halvorne;

namespace
{
enum class Impl
{
    Ours,
    OpenSSL,
};

const std::vector<u8>& Buffer()
{
    static const std::vector<u8> buffer = []
    {
        std::vector<u8> bytes(64 * 1024);
        u32 x = 0x12345678u;
        for (u8& b : bytes)
        {
            x = x * 1664525u + 1013904223u;
            b = static_cast<u8>(x >> 24);
        }
        return bytes;
    }();
    return buffer;
}

void OursMD5(benchmark::State& state, u32 size)
{
    const u8* data = Buffer().data();
    u8 digest[16];
    for (auto _ : state)
    {
        Hash::MD5Context context;
        Hash::MD5Init(&context);
        Hash::MD5Update(&context, data, size);
        Hash::MD5Final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void OursSHA1(benchmark::State& state, u32 size)
{
    const u8* data = Buffer().data();
    u8 digest[20];
    for (auto _ : state)
    {
        Hash::SHA1Context context;
        Hash::SHA1Init(&context);
        Hash::SHA1Update(&context, data, size);
        Hash::SHA1Final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void OpenSSLDigest(benchmark::State& state, const EVP_MD* md, u32 size)
{
    const u8* data = Buffer().data();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state)
    {
        if (EVP_DigestInit_ex(context, md, nullptr) != 1 || EVP_DigestUpdate(context, data, size) != 1 ||
            EVP_DigestFinal_ex(context, digest, &digestLength) != 1)
        {
            state.SkipWithError("OpenSSL digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// 256 distinct names of exactly 30 bytes, as archive file names are hashed.
const std::vector<std::string>& Names()
{
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> list;
        for (int n = 0; n < 256; ++n)
        {
            char name[31];
            std::snprintf(name, sizeof name, "Interface\\Glue\\Screen%04d.blp", n * 37);
            list.emplace_back(name, 30);
        }
        return list;
    }();
    return names;
}

void OursHashLittle2(benchmark::State& state)
{
    const std::vector<std::string>& names = Names();
    std::size_t n = 0;
    for (auto _ : state)
    {
        const std::string& name = names[n++ & 255];
        u32 c = 2;
        u32 b = 1;
        Hash::HashLittle2(name.data(), name.size(), &c, &b);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(b);
    }
}

// Throughput per (digest, size label) and implementation, filled by the reporter.
struct Throughput
{
    double bytes = 0;
    double seconds = 0;
};
std::map<std::pair<std::string, std::string>, std::map<Impl, Throughput>> g_results;
std::map<std::string, std::pair<std::string, std::string>> g_keyOfName;
std::map<std::string, Impl> g_implOfName;
std::map<std::string, double> g_bytesPerIteration;
const char kHashLittle2Name[] = "HashLittle2/30-byte names";
double g_hashLittle2Nanoseconds = 0;

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const std::string name = run.run_name.function_name;
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
            {
                continue;
            }
            if (name == kHashLittle2Name)
            {
                g_hashLittle2Nanoseconds =
                    1e9 * run.real_accumulated_time / static_cast<double>(run.iterations);
                continue;
            }
            if (g_keyOfName.count(name) == 0)
            {
                continue;
            }
            Throughput& t = g_results[g_keyOfName[name]][g_implOfName[name]];
            t.bytes += g_bytesPerIteration[name] * static_cast<double>(run.iterations);
            t.seconds += run.real_accumulated_time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void RegisterDigest(const std::string& digest, const std::string& label, u32 size, Impl impl,
                    void (*body)(benchmark::State&, u32), const EVP_MD* md)
{
    const std::string name = digest + (impl == Impl::Ours ? "/ours/" : "/OpenSSL/") + label;
    g_keyOfName[name] = {digest, label};
    g_implOfName[name] = impl;
    g_bytesPerIteration[name] = size;
    if (impl == Impl::Ours)
    {
        benchmark::RegisterBenchmark(name.c_str(), body, size);
    }
    else
    {
        benchmark::RegisterBenchmark(name.c_str(), OpenSSLDigest, md, size);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const struct
    {
        const char* label;
        u32 size;
    } sizes[] = {{"16KiB", 16 * 1024}, {"64KiB", 64 * 1024}};
    for (const auto& s : sizes)
    {
        RegisterDigest("MD5", s.label, s.size, Impl::Ours, OursMD5, nullptr);
        RegisterDigest("MD5", s.label, s.size, Impl::OpenSSL, nullptr, EVP_md5());
    }
    for (const auto& s : sizes)
    {
        RegisterDigest("SHA1", s.label, s.size, Impl::Ours, OursSHA1, nullptr);
        RegisterDigest("SHA1", s.label, s.size, Impl::OpenSSL, nullptr, EVP_sha1());
    }
    benchmark::RegisterBenchmark(kHashLittle2Name, OursHashLittle2);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto& [key, byImpl] : g_results)
    {
        const auto ours = byImpl.find(Impl::Ours);
        const auto theirs = byImpl.find(Impl::OpenSSL);
        if (ours == byImpl.end() || theirs == byImpl.end() || ours->second.seconds <= 0 ||
            theirs->second.seconds <= 0)
        {
            continue;
        }
        const double oursRate = ours->second.bytes / ours->second.seconds;
        const double theirRate = theirs->second.bytes / theirs->second.seconds;
        std::printf("%s %s: ours %.0f MB/s, OpenSSL %.0f MB/s, ours/OpenSSL = %.2f\n", key.first.c_str(),
                    key.second.c_str(), oursRate / 1e6, theirRate / 1e6, oursRate / theirRate);
    }
    if (g_hashLittle2Nanoseconds > 0)
    {
        std::printf("HashLittle2 30-byte names: %.2f ns per call\n", g_hashLittle2Nanoseconds);
    }
    return 0;
}
