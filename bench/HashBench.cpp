// MD5 and SHA-1 against OpenSSL's EVP digests on the same buffers, interleaved
// round by round (MD5 of many equal pieces too, against OpenSSL digesting them one by
// one), and lookup3 HashLittle2 per call on archive-style names. After the
// runs a summary prints each digest's ratio of medians with its spread, and which
// SHA-1 code each side ran.

#include "core/hash/HashLookup.h"
#include "core/hash/HashMD5.h"
#include "core/hash/HashSHA1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/BenchRatio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
enum class Impl
{
    Ours,
    OpenSSL,
};

// The bytes are built once, on the first call, from a fixed seed, so both sides of each comparison
// digest identical input in every run. The 64 KiB length is also the upper limit for the callers:
// the largest size registered in main is 64 KiB, and the eight 8 KiB pieces end exactly at 65536.
// A larger size or more pieces needs a larger buffer here.
const std::vector<u8>& Buffer()
{
    static const std::vector<u8> buffer = []
    {
        std::vector<u8> bytes(64 * 1024);
        u32 x = 0x12345678u;
        for (u8& b : bytes)
        {
            // The multiplication wraps modulo 2^32, which unsigned arithmetic defines. The top
            // byte is taken because the low bits of such a generator repeat after short periods.
            x = x * 1664525u + 1013904223u;
            b = static_cast<u8>(x >> 24);
        }
        return bytes;
    }();
    return buffer;
}

// Init, update and final all lie inside the timed loop, so the fixed cost of setup and padding
// counts in the time per digest, as it does on the OpenSSL side.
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

// Eight pieces of the buffer, each digested on its own (the blocks of a chunked file).
constexpr u32 kPieces = 8;
// Together with kPieces this covers the buffer exactly: the last piece starts at 7 * 8192 = 57344
// and ends at 65536.
constexpr u32 kPieceSize = 8 * 1024;

// One iteration digests all eight pieces in a single call, which lets MD5Many work on several at
// once. OpenSSLMD5Pieces does the same 65536 bytes per iteration, so the times per iteration
// compare directly.
void OursMD5Many(benchmark::State& state)
{
    const u8* pieces[kPieces];
    for (u32 i = 0; i < kPieces; ++i)
    {
        pieces[i] = Buffer().data() + i * kPieceSize;
    }
    Hash::MD5Digest digests[kPieces];
    for (auto _ : state)
    {
        Hash::MD5Many(pieces, kPieceSize, kPieces, digests);
        benchmark::DoNotOptimize(digests);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPieces * kPieceSize);
}

void OpenSSLMD5Pieces(benchmark::State& state)
{
    // One context serves every piece: EVP_DigestInit_ex starts it afresh each time, which keeps
    // allocation out of the measured time.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[kPieces][EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state)
    {
        for (u32 i = 0; i < kPieces; ++i)
        {
            if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1 ||
                EVP_DigestUpdate(context, Buffer().data() + i * kPieceSize, kPieceSize) != 1 ||
                EVP_DigestFinal_ex(context, digest[i], &digestLength) != 1)
            {
                state.SkipWithError("OpenSSL digest failed");
                break;
            }
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPieces * kPieceSize);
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

// The reference for both MD5 and SHA-1, with md choosing the digest. The context is allocated
// before the timed loop and reused.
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
            // Leaving the loop rather than returning lets the context still be freed below.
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
            // n * 37 runs from 0 to 9435, so %04d gives four digits each time and the names stay
            // distinct and equally long.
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
        // The mask replaces a modulo and needs the number of names to be a power of two, here 256.
        const std::string& name = names[n++ & 255];
        // In lookup3 these two are seeds on entry and the hash values on return, so they are set
        // again for each call. Otherwise each hash would depend on the one before it.
        u32 c = 2;
        u32 b = 1;
        Hash::HashLittle2(name.data(), name.size(), &c, &b);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(b);
    }
}

const char kHashLittle2Name[] = "HashLittle2/30-byte names";

// Which SHA-1 code OpenSSL runs: its x86-64 assembly takes the SHA extensions when
// the processor reports them, unless OPENSSL_ia32cap masks the bit (CPUID leaf 7,
// EBX bit 29, in the second word of the variable).
std::string OpenSSLSHA1Path()
{
    const bool cpuHasSha = Hash::SHA1PathAvailable(Hash::SHA1_PATH_EXTENSIONS);
    const char* cap = std::getenv("OPENSSL_ia32cap");
    // Without a colon the variable has no second word, so the SHA bit is left alone and the
    // processor alone decides.
    if (cap == nullptr || std::strchr(cap, ':') == nullptr)
    {
        return cpuHasSha ? "SHA extensions (the processor has them)" : "no SHA extensions on this processor";
    }
    const char* second = std::strchr(cap, ':') + 1;
    const bool complement = *second == '~';
    // Base 0 accepts hexadecimal with 0x as well as decimal, and parsing ends at the first
    // character that is no digit, such as a further colon.
    const unsigned long long bits = std::strtoull(second + (complement ? 1 : 0), nullptr, 0);
    const bool shaBit = (bits >> 29) & 1;
    // With a leading ~ the set bits are those to clear, otherwise the word replaces the reported
    // one. So ":~0x20000000" has bit 29 set and turns the extensions off, while ":0x20000000"
    // leaves them on if the processor has them.
    const bool enabled = complement ? cpuHasSha && !shaBit : cpuHasSha && shaBit;
    return std::string(enabled ? "SHA extensions" : "without SHA extensions") + " (OPENSSL_ia32cap=" + cap + ")";
}
} // namespace

int main(int argc, char** argv)
{
    const struct
    {
        const char* label;
        u32 size;
    } sizes[] = {{"16KiB", 16 * 1024}, {"64KiB", 64 * 1024}};
    // Both helpers capture by value, because the closures they return are kept by the registration
    // and run only later, from RunSpecifiedBenchmarks.
    const auto withSize = [](void (*body)(benchmark::State&, u32), u32 size)
    { return [body, size](benchmark::State& state) { body(state, size); }; };
    const auto openssl = [](const EVP_MD* md, u32 size)
    { return [md, size](benchmark::State& state) { OpenSSLDigest(state, md, size); }; };
    for (const auto& s : sizes)
    {
        Bench::RegisterComparison(std::string("MD5/") + s.label, {"ours", withSize(OursMD5, s.size)},
                                  {"OpenSSL", openssl(EVP_md5(), s.size)});
    }
    Bench::RegisterComparison("MD5/8 pieces of 8KiB", {"ours", OursMD5Many}, {"OpenSSL", OpenSSLMD5Pieces});
    for (const auto& s : sizes)
    {
        Bench::RegisterComparison(std::string("SHA1/") + s.label, {"ours", withSize(OursSHA1, s.size)},
                                  {"OpenSSL", openssl(EVP_sha1(), s.size)});
    }
    // The portable block function too, where the processor would pick the other one.
    const Hash::SHA1Path best = Hash::SHA1ActivePath();
    if (best != Hash::SHA1_PATH_PORTABLE)
    {
        const auto portable = [](benchmark::State& state)
        {
            // The selected path outlasts this call, so the previous one is put back afterwards.
            // Without that, later SHA-1 rounds meant for the default path would run the portable
            // code.
            const Hash::SHA1Path saved = Hash::SHA1ActivePath();
            if (!Hash::SHA1SelectPath(Hash::SHA1_PATH_PORTABLE))
            {
                state.SkipWithError("no portable path");
            }
            OursSHA1(state, 64 * 1024);
            (void)Hash::SHA1SelectPath(saved);
        };
        // The comparison has its own name and its own OpenSSL rounds, since results are matched by
        // benchmark name and must not mix with those of "SHA1/64KiB".
        Bench::RegisterComparison("SHA1/64KiB portable", {"ours-portable", portable},
                                  {"OpenSSL", openssl(EVP_sha1(), 64 * 1024)});
    }
    // Registered outside any comparison, so the reporter prints its time but it takes no part in
    // the ratios.
    benchmark::RegisterBenchmark(kHashLittle2Name, OursHashLittle2);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Must follow the run, since the reporter collects the times during it. Comparisons excluded
    // by a filter are left out.
    Bench::PrintRatios();
    std::printf("MD5 of many pieces: ours %s, OpenSSL one piece at a time\n",
                Hash::MD5ManyUsesLanes() ? "eight at a time on AVX2 lanes" : "one at a time (no AVX2)");
    std::printf("SHA-1 paths: ours %s, OpenSSL %s\n", Hash::SHA1PathName(best), OpenSSLSHA1Path().c_str());
    return 0;
}
