// Modular powers through Montgomery products (odd moduli) and through the dividing
// path (even moduli), against OpenSSL's BN_mod_exp on the bases and moduli where the
// reductions go wrong: 0, 1, m - 1, bases at or above the modulus, moduli of every
// limb count the products are unrolled for and of the counts between, and more moduli
// than the kept constants hold.
#include "archive/bignum/BigNumber.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace System_Vorna;

namespace
{
struct BigDeleter
{
    void operator()(BigNumber* n) const { BigDelete(n); }
};
using Big = std::unique_ptr<BigNumber, BigDeleter>;

struct BnDeleter
{
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Big FromBytes(const std::vector<u8>& bytes)
{
    Big n(BigNew());
    BigFromBytes(n.get(), bytes.data(), static_cast<u32>(bytes.size()));
    return n;
}

std::vector<u8> Bytes(const BigNumber* n)
{
    std::vector<u8> out;
    BigToBytes(n, &out, false);
    return out;
}

std::string Hex(const std::vector<u8>& bytes)
{
    const Bn n(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    char* text = BN_bn2hex(n.get());
    std::string s = text;
    OPENSSL_free(text);
    return s;
}

// a^e mod m by OpenSSL, as hex.
std::string Reference(const std::vector<u8>& a, const std::vector<u8>& e, const std::vector<u8>& m)
{
    const Bn A(BN_lebin2bn(a.data(), static_cast<int>(a.size()), nullptr));
    const Bn E(BN_lebin2bn(e.data(), static_cast<int>(e.size()), nullptr));
    const Bn M(BN_lebin2bn(m.data(), static_cast<int>(m.size()), nullptr));
    const Bn R(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(R.get(), A.get(), E.get(), M.get(), ctx);
    BN_CTX_free(ctx);
    char* text = BN_bn2hex(R.get());
    std::string s = text;
    OPENSSL_free(text);
    return s;
}

std::string Ours(const std::vector<u8>& a, const std::vector<u8>& e, const std::vector<u8>& m)
{
    const Big A = FromBytes(a);
    const Big E = FromBytes(e);
    const Big M = FromBytes(m);
    const Big pool(BigNew());
    Big r(BigNew());
    BigPowerModulo(r.get(), A.get(), E.get(), M.get(), pool.get());
    return Hex(Bytes(r.get()));
}

std::vector<u8> RandomBytes(std::mt19937& engine, std::size_t count)
{
    std::vector<u8> bytes(count);
    for (u8& b : bytes)
    {
        b = static_cast<u8>(engine());
    }
    return bytes;
}

// A modulus of exactly count bytes (top byte non-zero), odd or even as asked.
std::vector<u8> Modulus(std::mt19937& engine, std::size_t count, bool odd)
{
    std::vector<u8> m = RandomBytes(engine, count);
    m.back() |= 0x80;
    m.front() = static_cast<u8>(odd ? (m.front() | 1) : (m.front() & 0xFE));
    return m;
}

std::vector<u8> Add(const std::vector<u8>& a, unsigned k)
{
    std::vector<u8> r = a;
    unsigned carry = k;
    for (u8& b : r)
    {
        carry += b;
        b = static_cast<u8>(carry);
        carry >>= 8;
    }
    while (carry != 0)
    {
        r.push_back(static_cast<u8>(carry));
        carry >>= 8;
    }
    return r;
}

// m - 1 for an m above 1.
std::vector<u8> MinusOne(std::vector<u8> m)
{
    for (u8& b : m)
    {
        if (b-- != 0)
        {
            break;
        }
    }
    return m;
}

TEST(BigNumberMontgomeryTest, EdgeBasesAgreeWithOpenSsl)
{
    std::mt19937 engine(36);
    const std::vector<u8> e65537 = {0x01, 0x00, 0x01};
    // Byte counts: 1 and 3 limbs of 32 bits, the unrolled 1024, 2048 and 4096 bits, and
    // counts beside them.
    for (const std::size_t size : {1u, 4u, 11u, 128u, 136u, 256u, 260u, 512u})
    {
        for (const bool odd : {true, false})
        {
            const std::vector<u8> m = Modulus(engine, size, odd);
            const std::vector<u8> bases[] = {
                {},                                 // 0
                {1},                                // 1
                MinusOne(m),                        // m - 1
                m,                                  // m itself
                Add(m, 1),                          // m + 1
                RandomBytes(engine, size * 2 + 3),  // far above m
                RandomBytes(engine, size),          // maybe above m
            };
            const std::vector<u8> exponents[] = {
                {1}, {2}, {3}, e65537, RandomBytes(engine, 8), RandomBytes(engine, size > 64 ? 64 : size),
            };
            for (const std::vector<u8>& a : bases)
            {
                for (const std::vector<u8>& e : exponents)
                {
                    EXPECT_EQ(Ours(a, e, m), Reference(a, e, m))
                        << size << " bytes, " << (odd ? "odd" : "even") << " m = " << Hex(m) << ", a = " << Hex(a)
                        << ", e = " << Hex(e);
                }
            }
        }
    }
}

TEST(BigNumberMontgomeryTest, SmallModuliAndZeroExponent)
{
    struct Case
    {
        std::vector<u8> a;
        std::vector<u8> e;
        std::vector<u8> m;
        std::string expected;
    };
    const Case cases[] = {
        {{5}, {}, {7}, "01"},         // e = 0: 1
        {{5}, {}, {1}, "01"},         // e = 0 even modulo 1
        {{5}, {3}, {1}, "0"},         // modulo 1: 0
        {{5}, {3}, {}, "0"},          // modulo 0: 0
        {{}, {3}, {7}, "0"},          // 0^e
        {{3}, {1}, {7}, "03"},        // e = 1: a mod m
        {{10}, {1}, {7}, "03"},       // e = 1, a above m
        {{2}, {10}, {3}, "01"},       // 2^10 mod 3
        {{2}, {0xFF, 0xFF}, {9}, "08"}, // 2^65535 mod 9: 2^(65535 mod 6 = 3)
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Ours(c.a, c.e, c.m), c.expected) << "a = " << Hex(c.a) << ", e = " << Hex(c.e) << ", m = " << Hex(c.m);
    }
}

TEST(BigNumberMontgomeryTest, ManyModuliInTurnEachGiveTheirOwnResult)
{
    // More moduli than the kept constants hold, some alike in all but their top limbs,
    // taken in turn twice: a wrong modulus' constants would show in the result.
    std::mt19937 engine(7);
    std::vector<std::vector<u8>> moduli;
    const std::vector<u8> shared = Modulus(engine, 256, true);
    for (int k = 0; k < 12; ++k)
    {
        std::vector<u8> m = k % 2 == 0 ? shared : Modulus(engine, 256, true);
        m[255] = static_cast<u8>(0x80 | k);
        moduli.push_back(m);
    }
    const std::vector<u8> a = RandomBytes(engine, 255);
    const std::vector<u8> e = {0x01, 0x00, 0x01};
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const std::vector<u8>& m : moduli)
        {
            EXPECT_EQ(Ours(a, e, m), Reference(a, e, m)) << "pass " << pass << ", m = " << Hex(m);
        }
    }
}

TEST(BigNumberMontgomeryTest, LongExponentsUseEveryWindow)
{
    std::mt19937 engine(11);
    const std::vector<u8> m = Modulus(engine, 256, true);
    const std::vector<u8> a = RandomBytes(engine, 256);
    // Bit lengths around each change of window width, and a full-length exponent.
    for (const std::size_t bytes : {2u, 3u, 4u, 10u, 11u, 30u, 31u, 256u})
    {
        std::vector<u8> e = RandomBytes(engine, bytes);
        e.back() |= 0x80;
        EXPECT_EQ(Ours(a, e, m), Reference(a, e, m)) << "e = " << Hex(e);
        // Runs of zero bits inside the exponent, where the windows shrink.
        for (std::size_t i = 0; i + 1 < e.size(); i += 3)
        {
            e[i] = 0;
        }
        EXPECT_EQ(Ours(a, e, m), Reference(a, e, m)) << "e = " << Hex(e);
    }
}
} // namespace
