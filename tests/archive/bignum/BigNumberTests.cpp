// Big-number arithmetic: the documented edge cases, and every operation cross-checked
// against OpenSSL's BN on random operands of many sizes.
#include "archive/bignum/BigNumber.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace System_Vorna;

namespace
{
// Checks big-number arithmetic against fixed values and against OpenSSL on random operands.
// Operands are built from bytes with the lowest first, carried over to OpenSSL by ToBn, put
// through the same operation on both sides and compared as hex text. Big and Bn free their numbers
// at the end of their scope, so a loop may continue early without a leak. Tests whose operations
// need scratch numbers make a pool of their own, and no number is shared between tests.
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

Big New()
{
    return Big(BigNew());
}

Big FromBytes(const std::vector<u8>& bytes)
{
    Big n = New();
    BigFromBytes(n.get(), bytes.data(), static_cast<u32>(bytes.size()));
    return n;
}

std::vector<u8> Bytes(const BigNumber* n)
{
    std::vector<u8> out;
    BigToBytes(n, &out, false);
    return out;
}

// Goes through the byte form, lowest byte first on both sides, so the comparison does not depend
// on how either library lays out its limbs.
Bn ToBn(const BigNumber* n)
{
    const std::vector<u8> bytes = Bytes(n);
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

std::string Hex(const BIGNUM* n)
{
    // OpenSSL allocates the text, so it is copied and then released with OPENSSL_free. It has two
    // digits for each byte, which is why expected values carry a leading zero as in "0200000001";
    // zero itself is "0".
    char* text = BN_bn2hex(n);
    std::string s = text;
    OPENSSL_free(text);
    return s;
}

std::string Hex(const BigNumber* n)
{
    return Hex(ToBn(n).get());
}

// A seeded source of operands. The sequence of std::mt19937 is fixed by the standard and is
// reduced with % alone, so a failing round comes back with the same seed as long as the order of
// draws is kept.
class Random
{
public:
    explicit Random(unsigned seed) : m_engine(seed) {}
    // A number of up to maxBytes bytes; sometimes with long runs of 0x00 or 0xFF limbs,
    // which are where carries and quotient estimates go wrong.
    Big Number(u32 maxBytes)
    {
        // The length runs from 0 to maxBytes inclusive, and an empty draw is the number zero, so
        // callers that need a divisor or modulus must rule that out themselves.
        std::vector<u8> bytes(m_engine() % (maxBytes + 1));
        const unsigned style = m_engine() % 4;
        for (u8& b : bytes)
        {
            // Style 0 gives all 0xFF, style 1 picks 0x00 or 0xFF for each byte, and styles 2 and 3
            // give plain random bytes. The top bytes may be zero, so the number can be shorter
            // than drawn.
            b = style == 0 ? 0xFF : style == 1 ? static_cast<u8>(m_engine() % 2 ? 0 : 0xFF) : static_cast<u8>(m_engine());
        }
        return FromBytes(bytes);
    }
    u32 Next() { return static_cast<u32>(m_engine()); }

private:
    std::mt19937 m_engine;
};

TEST(BigNumberTest, BytesRoundTripWithoutTopZeros)
{
    const Big n = FromBytes({0x01, 0x00, 0x00, 0x00, 0x02});
    EXPECT_EQ(Hex(n.get()), "0200000001");
    EXPECT_EQ(Bytes(n.get()), (std::vector<u8>{0x01, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_TRUE(Bytes(FromBytes({0, 0, 0, 0, 0, 0}).get()).empty());
    u8 buffer[3] = {9, 9, 9};
    EXPECT_EQ(BigToBytes(n.get(), buffer, 3), 3u); // cut to the buffer
    EXPECT_EQ(buffer[0], 1);
    u32 count = 0;
    // This overload returns a pointer and stores the count; the bytes are read while n is still
    // alive and are not freed here.
    const u8* own = BigToBytes(n.get(), &count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(own[4], 2);
}

TEST(BigNumberTest, DecimalConversions)
{
    const Big pool = New();
    Big n = New();
    EXPECT_EQ(BigToDecimal(n.get(), pool.get()), std::string("0"));
    // Reading stops at the first character that is not a digit, so "x99" is ignored. The digits
    // are 2^128 + 1, a one at each end of 17 bytes.
    BigFromDecimal(n.get(), "340282366920938463463374607431768211457x99");
    EXPECT_EQ(Hex(n.get()), "0100000000000000000000000000000001");
    char small[6];
    // The return value is the full digit count, 39, although the buffer takes just five digits and
    // the terminator.
    EXPECT_EQ(BigToDecimal(n.get(), small, sizeof small, pool.get()), 39u);
    EXPECT_STREQ(small, "34028");
    std::vector<char> text;
    BigToDecimal(n.get(), &text, pool.get());
    EXPECT_STREQ(text.data(), "340282366920938463463374607431768211457");
}

TEST(BigNumberTest, LengthPrefixedRoundTrip)
{
    // Sizes on both sides of 255, the largest length a single byte can hold, with the empty number
    // and one far longer.
    for (u32 size : {0u, 1u, 254u, 255u, 256u, 70000u})
    {
        std::vector<u8> bytes(size, 0x5A);
        const Big n = FromBytes(bytes);
        std::vector<u8> encoded;
        BigToLengthPrefixed(n.get(), &encoded, false);
        encoded.push_back(0x77); // trailing data is not consumed
        Big back = New();
        // The return value is the number of bytes consumed, so it must stop short of the one byte
        // appended above.
        EXPECT_EQ(BigFromLengthPrefixed(back.get(), encoded.data(), static_cast<u32>(encoded.size())),
                  encoded.size() - 1)
            << size;
        EXPECT_EQ(BigCompare(back.get(), n.get()), 0) << size;
    }
    // A length that promises more than is left takes what is left; no 0xFF at all gives 0.
    const u8 longer[] = {0x09, 0xFF, 0x01, 0x02};
    Big n = New();
    // All four bytes count as consumed; the two after 0xFF are read lowest first and give 0x0201.
    EXPECT_EQ(BigFromLengthPrefixed(n.get(), longer, sizeof longer), 4u);
    EXPECT_EQ(BigToU32(n.get()), 0x0201u);
    const u8 endless[] = {0x01, 0x02};
    EXPECT_EQ(BigFromLengthPrefixed(n.get(), endless, sizeof endless), 2u);
    EXPECT_TRUE(BigIsZero(n.get()));
}

TEST(BigNumberTest, PowerModuloEdgeExponents)
{
    const Big pool = New();
    Random random(7);
    const Big a = random.Number(64);
    Big m = random.Number(32);
    // Number may draw zero; adding 2 keeps the modulus at 2 or more, where a^0 is 1 and the result
    // is not the zero given for a zero modulus.
    BigAddSmall(m.get(), m.get(), 2);
    Big zero = New();
    Big one = New();
    BigSetOne(one.get());
    Big r = New();
    BigPowerModulo(r.get(), a.get(), zero.get(), m.get(), pool.get());
    EXPECT_TRUE(BigIsOne(r.get()));
    BigPowerModulo(r.get(), a.get(), one.get(), m.get(), pool.get());
    Big expected = New();
    // a may be far longer than m, so a power of one must still reduce it rather than hand back a
    // copy.
    BigModulo(expected.get(), a.get(), m.get(), pool.get());
    EXPECT_EQ(BigCompare(r.get(), expected.get()), 0);
}

TEST(BigNumberTest, SmallDivisorPathAgreesWithProducts)
{
    const Big pool = New();
    Random random(11);
    std::vector<u8> bytes(256);
    for (u8& b : bytes)
    {
        b = static_cast<u8>(random.Next());
    }
    const Big a = FromBytes(bytes); // 64 limbs
    Big b = New();
    // The divisor fills one 32-bit limb, so BigDivide and BigDivideSmall can be given the same
    // division.
    BigSetU32(b.get(), 0xFFFFFFFBu);
    Big q = New();
    Big r = New();
    BigDivide(q.get(), r.get(), a.get(), b.get(), pool.get());
    Big q2 = New();
    EXPECT_EQ(BigDivideSmall(q2.get(), a.get(), 0xFFFFFFFBu), BigToU32(r.get()));
    EXPECT_EQ(BigCompare(q.get(), q2.get()), 0);
    // The same quotient through the general path: divide a x 2^32 by b x 2^32.
    Big a2 = New();
    Big b2 = New();
    BigShiftLeft(a2.get(), a.get(), 32);
    BigShiftLeft(b2.get(), b.get(), 32);
    // Scaling both operands by 2^32 leaves the quotient unchanged but gives the divisor a second
    // limb. The null remainder says that only the quotient is wanted.
    BigDivide(q2.get(), nullptr, a2.get(), b2.get(), pool.get());
    EXPECT_EQ(BigCompare(q.get(), q2.get()), 0);
}

TEST(BigNumberTest, PrimeTestOnSmallCases)
{
    const Big pool = New();
    // 561 = 3 x 11 x 17 is a Carmichael number, which a plain Fermat test passes for every base
    // prime to it. 1033 x 1039 has no small factor to give it away, and 2147483647 is the prime
    // 2^31 - 1.
    struct Case
    {
        u32 n;
        bool prime;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {17, true}, {561, false}, {1021, true},
                 {1023, false}, {1031, true}, {1033 * 1039, false}, {65537, true}, {2147483647, true}};
    Big n = New();
    for (const Case& c : cases)
    {
        BigSetU32(n.get(), c.n);
        EXPECT_EQ(BigIsProbablePrime(n.get(), pool.get()), c.prime) << c.n;
    }
}

TEST(BigNumberTest, OperationsAgreeWithOpenSsl)
{
    const Big pool = New();
    BN_CTX* ctx = BN_CTX_new();
    Random random(2024);
    Big r = New();
    Big r2 = New();
    for (int round = 0; round < 400; ++round)
    {
        const Big a = random.Number(80);
        // Every third round keeps b to at most two limbs, so short divisors and moduli turn up
        // often beside the long ones.
        const Big b = random.Number(round % 3 == 0 ? 8 : 48);
        const Bn A = ToBn(a.get());
        const Bn B = ToBn(b.get());
        const Bn R(BN_new());
        const Bn R2(BN_new());
        const std::string where = "round " + std::to_string(round) + " a=" + Hex(A.get()) + " b=" + Hex(B.get());

        BigAdd(r.get(), a.get(), b.get());
        BN_add(R.get(), A.get(), B.get());
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "add " << where;

        // BN_sub would give a negative number for a < b, while BigSubtract gives zero there, so
        // the two are comparable only in this order.
        if (BN_cmp(A.get(), B.get()) >= 0)
        {
            BigSubtract(r.get(), a.get(), b.get());
            BN_sub(R.get(), A.get(), B.get());
            EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "subtract " << where;
        }

        BigMultiply(r.get(), a.get(), b.get(), pool.get());
        BN_mul(R.get(), A.get(), B.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "multiply " << where;

        BigSquare(r.get(), a.get(), pool.get());
        BN_sqr(R.get(), A.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "square " << where;

        // Shifts of 0 to 99 bits cover no shift at all, whole limbs such as 32 and 64, and
        // mixtures such as 70 = 2 x 32 + 6.
        const u32 bits = random.Next() % 100;
        BigShiftLeft(r.get(), a.get(), bits);
        BN_lshift(R.get(), A.get(), static_cast<int>(bits));
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "shift left " << where;
        BigShiftRight(r.get(), a.get(), bits);
        BN_rshift(R.get(), A.get(), static_cast<int>(bits));
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "shift right " << where;

        // Everything below divides by b or reduces modulo b, and OpenSSL reports an error for
        // zero; that case has its own test.
        if (BigIsZero(b.get()))
        {
            continue;
        }
        BigDivide(r.get(), r2.get(), a.get(), b.get(), pool.get());
        BN_div(R.get(), R2.get(), A.get(), B.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "quotient " << where;
        EXPECT_EQ(Hex(r2.get()), Hex(R2.get())) << "remainder " << where;

        BigGcd(r.get(), a.get(), b.get(), pool.get());
        BN_gcd(R.get(), A.get(), B.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "gcd " << where;

        // Modulo 1 the two sides differ by convention: e can be drawn as zero, and BigPowerModulo
        // then gives 1 where OpenSSL gives 0.
        if (BN_is_one(B.get()))
        {
            continue;
        }
        const Big e = random.Number(round % 5 == 0 ? 40 : 4);
        const Bn E = ToBn(e.get());
        BigPowerModulo(r.get(), a.get(), e.get(), b.get(), pool.get());
        BN_mod_exp(R.get(), A.get(), E.get(), B.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "power modulo " << where << " e=" << Hex(E.get());

        // e is reused as the second factor, unreduced, so it may well be larger than b.
        BigMultiplyModulo(r.get(), a.get(), e.get(), b.get(), pool.get());
        BN_mod_mul(R.get(), A.get(), E.get(), B.get(), ctx);
        EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "multiply modulo " << where;

        BigModularInverse(r.get(), a.get(), b.get(), pool.get());
        // A null return means that a and b share a factor. BigModularInverse signals the same by a
        // zero result, which can't be mistaken for an inverse since b is above 1 here.
        if (BN_mod_inverse(R.get(), A.get(), B.get(), ctx) != nullptr)
        {
            EXPECT_EQ(Hex(r.get()), Hex(R.get())) << "inverse " << where;
        }
        else
        {
            // The failed call leaves an entry in OpenSSL's error queue for this thread; clearing
            // it keeps it from later rounds and tests.
            ERR_clear_error();
            EXPECT_TRUE(BigIsZero(r.get())) << "no inverse " << where;
        }
    }
    BN_CTX_free(ctx);
}

// Each operation runs first into a separate number and then into one of its own operands. An
// implementation that wrote its result before it had finished reading would differ between the
// two.
TEST(BigNumberTest, ResultsMayAliasOperands)
{
    const Big pool = New();
    Random random(5);
    const Big a = random.Number(40);
    Big m = random.Number(24);
    BigAddSmall(m.get(), m.get(), 3);
    const Big e = random.Number(8);
    Big expected = New();
    Big x = New();

    BigMultiply(expected.get(), a.get(), m.get(), pool.get());
    BigCopy(x.get(), a.get());
    BigMultiply(x.get(), x.get(), m.get(), pool.get());
    EXPECT_EQ(BigCompare(x.get(), expected.get()), 0);

    BigPowerModulo(expected.get(), a.get(), e.get(), m.get(), pool.get());
    BigCopy(x.get(), a.get());
    BigPowerModulo(x.get(), x.get(), e.get(), m.get(), pool.get());
    EXPECT_EQ(BigCompare(x.get(), expected.get()), 0);
    BigCopy(x.get(), e.get());
    // The exponent is the operand overwritten this time; above it was the base.
    BigPowerModulo(x.get(), a.get(), x.get(), m.get(), pool.get());
    EXPECT_EQ(BigCompare(x.get(), expected.get()), 0);

    BigDivide(expected.get(), nullptr, a.get(), m.get(), pool.get());
    BigCopy(x.get(), a.get());
    BigDivide(x.get(), nullptr, x.get(), m.get(), pool.get());
    EXPECT_EQ(BigCompare(x.get(), expected.get()), 0);
    EXPECT_EQ(pool->scratchInUse, 0u); // every borrowed scratch number went back
}

TEST(BigNumberTest, BitwiseAndTests)
{
    // The lowest byte comes first, so a is 0x0100000FF0 and b is 0x3C. The operands differ in
    // length, and the upper bytes of a must survive or and xor but vanish in and.
    const Big a = FromBytes({0xF0, 0x0F, 0x00, 0x00, 0x01});
    const Big b = FromBytes({0x3C});
    Big r = New();
    BigAnd(r.get(), a.get(), b.get());
    EXPECT_EQ(Hex(r.get()), "30");
    BigOr(r.get(), a.get(), b.get());
    EXPECT_EQ(Hex(r.get()), "0100000FFC");
    BigXor(r.get(), a.get(), b.get());
    EXPECT_EQ(Hex(r.get()), "0100000FCC");
    BigNot(r.get(), b.get());
    // Not works on whole limbs: 0x3C becomes 32 inverted bits, not 8.
    EXPECT_EQ(Hex(r.get()), "FFFFFFC3");
    EXPECT_EQ(BigBitLength(a.get()), 33u);
    EXPECT_TRUE(BigIsEven(a.get()));
    EXPECT_FALSE(BigIsOdd(a.get()));
    EXPECT_EQ(BigCompare(a.get(), b.get()), 1);
    EXPECT_EQ(BigCompare(b.get(), a.get()), -1);
    BigSetPowerOfTwo(r.get(), 70);
    EXPECT_EQ(BigBitLength(r.get()), 71u);
    const Big pool = New();
    BigSetU32(r.get(), 3);
    // 3^40 needs all 64 bits, and the base is also the result.
    BigPower(r.get(), r.get(), 40, pool.get());
    EXPECT_EQ(Hex(r.get()), "A8B8B452291FE821");
}

TEST(BigNumberTest, NotOfASmallValueInvertsTheLimbsItsValueNeeds)
{
    // A number set from a 32-bit value is one limb, as the same value read from its four
    // bytes is: not inverts those 32 bits and no limb of zeros above them.
    const struct
    {
        u32 value;
        const char* inverted;
    } cases[] = {
        {0xF0F0F0F0u, "0F0F0F0F"},
        {0x3Cu, "FFFFFFC3"},
        {1u, "FFFFFFFE"},
        {0xFFFFFFFFu, "0"},
        {0u, "FFFFFFFF"},
    };
    for (const auto& c : cases)
    {
        Big a = New();
        Big r = New();
        BigSetU32(a.get(), c.value);
        BigNot(r.get(), a.get());
        EXPECT_EQ(Hex(r.get()), c.inverted) << std::hex << c.value;
        const Big fromBytes = FromBytes({static_cast<u8>(c.value), static_cast<u8>(c.value >> 8),
                                         static_cast<u8>(c.value >> 16), static_cast<u8>(c.value >> 24)});
        // For zero only the BigSetU32 route is checked; the two routes are compared for other
        // values. a can be the target here because its own inverse is already held in r.
        if (c.value != 0)
        {
            BigNot(a.get(), fromBytes.get());
            EXPECT_EQ(BigCompare(a.get(), r.get()), 0) << std::hex << c.value;
        }
    }
    Big one = New();
    Big r = New();
    BigSetOne(one.get());
    BigNot(r.get(), one.get());
    EXPECT_EQ(Hex(r.get()), "FFFFFFFE");
}

TEST(BigNumberTest, UncheckedPreconditionsHaveDefinedResults)
{
    const Big pool = New();
    const Big a = FromBytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const Big b = FromBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Big zero = New();
    Big r = New();
    Big q = New();
    // a has nine bytes and b ten, so the difference would be negative; the result is zero instead.
    BigSubtract(r.get(), a.get(), b.get());
    EXPECT_TRUE(BigIsZero(r.get()));
    // Division by zero gives quotient 0 and leaves the whole of a as the remainder.
    BigDivide(q.get(), r.get(), a.get(), zero.get(), pool.get());
    EXPECT_TRUE(BigIsZero(q.get()));
    EXPECT_EQ(BigCompare(r.get(), a.get()), 0);
    BigPowerModulo(r.get(), a.get(), b.get(), zero.get(), pool.get());
    EXPECT_TRUE(BigIsZero(r.get()));
    Big even = New();
    BigSetU32(even.get(), 6);
    Big four = New();
    BigSetU32(four.get(), 4);
    // 4 and 6 share the factor 2, so there is no inverse and the result is zero.
    BigModularInverse(r.get(), four.get(), even.get(), pool.get());
    EXPECT_TRUE(BigIsZero(r.get()));
}

TEST(BigNumberTest, PrimeSearchAndRandomNumbers)
{
    const Big pool = New();
    Big state = New();
    Big bound = New();
    BigSetPowerOfTwo(bound.get(), 256);
    Big start = New();
    ASSERT_TRUE(BigRandomBelow(start.get(), bound.get(), state.get(), pool.get()));
    EXPECT_LT(BigCompare(start.get(), bound.get()), 0);
    Big again = New();
    // Same bound and same state number: only the change the first call made to state can make the
    // second result differ.
    ASSERT_TRUE(BigRandomBelow(again.get(), bound.get(), state.get(), pool.get()));
    EXPECT_NE(BigCompare(start.get(), again.get()), 0); // the state moved on

    Big e = New();
    BigSetU32(e.get(), 65537);
    Big p = New();
    ASSERT_TRUE(BigGeneratePrime(p.get(), 256, start.get(), e.get(), pool.get()));
    EXPECT_EQ(BigBitLength(p.get()), 256u);
    const Bn P = ToBn(p.get());
    EXPECT_EQ(BN_check_prime(P.get(), nullptr, nullptr), 1);
    // The top two bits are set, so that two such primes make a modulus of full length.
    Big top = New();
    // A 256-bit prime shifted right by 254 leaves its two highest bits, and 3 means that both are
    // set. Each prime is then at least 3 x 2^254, so a product of two is at least 9 x 2^508, above
    // 2^511.
    BigShiftRight(top.get(), p.get(), 254);
    EXPECT_EQ(BigToU32(top.get()), 3u);

    // No prime of 3 bits has p - 1 prime to 3; an even exponent never does.
    BigSetU32(e.get(), 3);
    // With both top bits set, a 3-bit candidate is 6 or 7, and 7 - 1 = 6 shares the factor 3 with
    // e. The search has to end and report failure.
    EXPECT_FALSE(BigGeneratePrime(p.get(), 3, start.get(), e.get(), pool.get()));
    BigSetU32(e.get(), 4);
    // p - 1 is even for every odd prime, so it shares the factor 2 with e = 4 at any length.
    EXPECT_FALSE(BigGeneratePrime(p.get(), 64, start.get(), e.get(), pool.get()));
}
} // namespace
