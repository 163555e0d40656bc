// The modular exponentiation of the strong-signature check against OpenSSL on the same
// 2048-bit operands (exponent 65537, the public operation a check does), interleaved
// round by round. The reference is BN_mod_exp_mont with a Montgomery context made once
// for the modulus, as a verifier that keeps its key does; ours keeps its Montgomery
// constants per modulus too.

#include "archive/bignum/BigNumber.h"
#include "archive/signature/SignatureKey.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "bench/BenchRatio.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace System_Vorna;

namespace
{
struct Operands
{
    std::vector<Halvorne::u8> modulus; // little-endian, 256 bytes
    std::vector<Halvorne::u8> base;    // below the modulus
};

std::vector<Halvorne::u8> LittleEndian(const BIGNUM* n)
{
    std::vector<Halvorne::u8> bytes(256);
    BN_bn2lebinpad(n, bytes.data(), 256);
    return bytes;
}

const Operands& TheOperands()
{
    static const Operands operands = []
    {
        Operands o;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(key, "n", &n);
        o.modulus = LittleEndian(n);
        o.base = o.modulus;
        o.base[0] ^= 0x5A;
        o.base[255] = 0x0B; // a signed block's end byte: below the modulus
        BN_free(n);
        EVP_PKEY_free(key);
        return o;
    }();
    return operands;
}

const Halvorne::u8 kPublicExponent[4] = {0x01, 0x00, 0x01, 0x00};

void Ours(benchmark::State& state)
{
    const Operands& o = TheOperands();
    BigNumber n;
    BigNumber e;
    BigNumber a;
    BigNumber r;
    LoadRsaKey(&n, &e, o.modulus.data(), 256, kPublicExponent, 4);
    BigFromBytes(&a, o.base.data(), 256);
    for (auto _ : state)
    {
        BigPowerModulo(&r, &a, &e, &n, &n);
        benchmark::DoNotOptimize(r.value.limbs.data());
    }
}

void OpenSsl(benchmark::State& state)
{
    const Operands& o = TheOperands();
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* n = BN_lebin2bn(o.modulus.data(), 256, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    BIGNUM* a = BN_lebin2bn(o.base.data(), 256, nullptr);
    BIGNUM* r = BN_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, n, ctx);
    for (auto _ : state)
    {
        BN_mod_exp_mont(r, a, e, n, ctx, mont);
        benchmark::DoNotOptimize(r);
    }
    BN_MONT_CTX_free(mont);
    BN_free(r);
    BN_free(a);
    BN_free(e);
    BN_free(n);
    BN_CTX_free(ctx);
}

// Both sides must agree before anything is timed.
bool SameResults()
{
    const Operands& o = TheOperands();
    BigNumber n;
    BigNumber e;
    BigNumber a;
    LoadRsaKey(&n, &e, o.modulus.data(), 256, kPublicExponent, 4);
    BigFromBytes(&a, o.base.data(), 256);
    BigPowerModulo(&a, &a, &e, &n, &n);
    std::vector<Halvorne::u8> ours(256, 0);
    (void)BigToBytes(&a, ours.data(), 256);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bn = BN_lebin2bn(o.modulus.data(), 256, nullptr);
    BIGNUM* be = BN_new();
    BN_set_word(be, 65537);
    BIGNUM* ba = BN_lebin2bn(o.base.data(), 256, nullptr);
    BN_mod_exp(ba, ba, be, bn, ctx);
    const bool same = LittleEndian(ba) == ours;
    BN_free(ba);
    BN_free(be);
    BN_free(bn);
    BN_CTX_free(ctx);
    return same;
}
} // namespace

int main(int argc, char** argv)
{
    if (!SameResults())
    {
        std::fprintf(stderr, "our modular exponentiation disagrees with OpenSSL\n");
        return EXIT_FAILURE;
    }
    Halvorne::Bench::RegisterComparison("PowerModulo/2048/e=65537", {"ours", Ours}, {"OpenSSL", OpenSsl}, 7);
    benchmark::Initialize(&argc, argv);
    Halvorne::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Halvorne::Bench::PrintRatios();
    std::printf("Code paths: ours, Montgomery products on 64-bit limbs with the modulus' constants kept per "
                "modulus; OpenSSL, BN_mod_exp_mont with a BN_MONT_CTX made once (%s)\n",
                OpenSSL_version(OPENSSL_VERSION));
    return 0;
}
