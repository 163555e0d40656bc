// Big-number arithmetic against plain models: on values of up to 64 bits every
// operation is compared with unsigned __int128 arithmetic; on numbers of up to 96 bytes
// the identities (a x b) / b = a, q x b + r = a with r < b, (a + b) - b = a, shifts
// there and back, a^(e1+e2) = a^e1 x a^e2 (mod m), a x a^-1 = 1 (mod m), and the byte,
// length-prefixed and decimal round trips; the length-prefixed reader on raw bytes.
#include "archive/bignum/BigNumber.h"
#include "fuzz/FuzzInput.h"

#include <string>
#include <vector>

namespace
{
using namespace System_Vorna;
using u128 = unsigned __int128;

// Lays the value out lowest byte first, so 0x0102 becomes 02 01 followed by fourteen zeros. Those
// high zeros must not count towards the number's length.
void Set(BigNumber* n, u128 v)
{
    u8 bytes[16];
    for (int i = 0; i < 16; ++i)
    {
        bytes[i] = static_cast<u8>(v >> (8 * i));
    }
    BigFromBytes(n, bytes, 16);
}

u128 Get(const BigNumber* n)
{
    // Sixteen bytes hold no more than 128 bits. The results in Small fit: a product of two 64-bit
    // values needs at most 128, a shift by 63 at most 127.
    FUZZ_CHECK(BigBitLength(n) <= 128);
    u8 bytes[16] = {};
    (void)BigToBytes(n, bytes, 16);
    u128 v = 0;
    for (int i = 15; i >= 0; --i)
    {
        v = (v << 8) | bytes[i];
    }
    return v;
}

// Square and multiply, lowest exponent bit first. Both factors stay below m, a 64-bit value, so no
// product overflows 128 bits. For 3^5 mod 7 the result goes 1, 3, then 3 x 4 = 12, which leaves 5.
// Starting from 1 % m gives 0 for m = 1; m must not be 0.
u128 PowMod(u128 a, u64 e, u64 m)
{
    u128 result = 1 % m;
    a %= m;
    while (e != 0)
    {
        if (e & 1)
        {
            result = result * a % m;
        }
        a = a * a % m;
        e >>= 1;
    }
    return result;
}

u64 Gcd(u64 a, u64 b)
{
    while (b != 0)
    {
        const u64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void Small(Halvorne::Fuzz::Input& in, BigNumber* pool)
{
    const u64 a = in.U64();
    const u64 b = in.U64() | 1; // odd: a divisor, a modulus
    const u64 e = in.U32() % 4096;
    const u32 shift = in.Byte() % 64;
    BigNumber x;
    BigNumber y;
    BigNumber r;
    BigNumber q;
    Set(&x, a);
    Set(&y, b);
    BigAdd(&r, &x, &y);
    FUZZ_CHECK(Get(&r) == static_cast<u128>(a) + b);
    BigSubtract(&r, &x, &y);
    // Subtraction stops at zero instead of wrapping: 3 - 5 gives 0.
    FUZZ_CHECK(Get(&r) == (a >= b ? a - b : 0));
    BigMultiply(&r, &x, &y, pool);
    FUZZ_CHECK(Get(&r) == static_cast<u128>(a) * b);
    BigSquare(&r, &x, pool);
    FUZZ_CHECK(Get(&r) == static_cast<u128>(a) * a);
    BigDivide(&q, &r, &x, &y, pool);
    FUZZ_CHECK(Get(&q) == a / b && Get(&r) == a % b);
    // The left side must run first, since it fills q; && guarantees that order.
    FUZZ_CHECK(BigDivideSmall(&q, &x, b) == a % b && Get(&q) == a / b);
    BigShiftLeft(&r, &x, shift);
    FUZZ_CHECK(Get(&r) == static_cast<u128>(a) << shift);
    BigShiftRight(&r, &x, shift);
    FUZZ_CHECK(Get(&r) == a >> shift);
    BigGcd(&r, &x, &y, pool);
    FUZZ_CHECK(Get(&r) == Gcd(a, b));
    BigNumber ee;
    Set(&ee, e);
    BigPowerModulo(&r, &x, &ee, &y, pool);
    // Exponent 0 gives 1 for every modulus, even 1, where PowMod would give 0. That is why the
    // model is bypassed for it.
    FUZZ_CHECK(Get(&r) == (e == 0 ? 1 : PowMod(a, e, b)));
    BigMultiplyModulo(&r, &x, &x, &y, pool);
    FUZZ_CHECK(Get(&r) == static_cast<u128>(a) * a % b);
    FUZZ_CHECK(BigCompare(&x, &y) == (a < b ? -1 : a > b ? 1 : 0));
    BigAnd(&r, &x, &y);
    FUZZ_CHECK(Get(&r) == (a & b));
    BigXor(&r, &x, &y);
    FUZZ_CHECK(Get(&r) == (a ^ b));
    char text[48];
    (void)BigToDecimal(&x, text, sizeof text, pool);
    FUZZ_CHECK(std::to_string(a) == text);
    // Keeps trial division short: below 2^20 no divisor above 1023 has to be tried. As b is odd, 2
    // never comes up, and 1 is ruled out by the start value.
    if (b < (1u << 20))
    {
        // The probable-prime test on small odd values agrees with trial division.
        bool prime = b >= 3;
        for (u64 d = 3; d * d <= b && prime; d += 2)
        {
            prime = b % d != 0;
        }
        FUZZ_CHECK(BigIsProbablePrime(&y, pool) == prime);
    }
}

void Large(Halvorne::Fuzz::Input& in, BigNumber* pool)
{
    BigNumber a;
    BigNumber b;
    BigNumber m;
    const std::string ta = in.Text(96);
    const std::string tb = in.Text(96);
    const std::string tm = in.Text(48);
    BigFromBytes(&a, reinterpret_cast<const u8*>(ta.data()), static_cast<u32>(ta.size()));
    BigFromBytes(&b, reinterpret_cast<const u8*>(tb.data()), static_cast<u32>(tb.size()));
    BigFromBytes(&m, reinterpret_cast<const u8*>(tm.data()), static_cast<u32>(tm.size()));
    BigNumber r;
    BigNumber q;
    BigNumber t;
    if (!BigIsZero(&b))
    {
        BigMultiply(&r, &a, &b, pool);
        BigDivide(&q, &t, &r, &b, pool);
        FUZZ_CHECK(BigCompare(&q, &a) == 0 && BigIsZero(&t));
        BigDivide(&q, &r, &a, &b, pool);
        FUZZ_CHECK(BigCompare(&r, &b) < 0);
        BigMultiply(&t, &q, &b, pool);
        // The sum is written over one of its own operands, as are the subtraction and right shift
        // below, so the functions must allow that.
        BigAdd(&t, &t, &r);
        FUZZ_CHECK(BigCompare(&t, &a) == 0);
    }
    BigAdd(&r, &a, &b);
    BigSubtract(&r, &r, &b);
    FUZZ_CHECK(BigCompare(&r, &a) == 0);
    const u32 shift = in.Byte();
    BigShiftLeft(&r, &a, shift);
    BigShiftRight(&r, &r, shift);
    FUZZ_CHECK(BigCompare(&r, &a) == 0);

    std::vector<u8> bytes;
    BigToBytes(&a, &bytes, false);
    // Bytes run from low to high, so zeros at the end of the text are leading zeros of the number
    // and must be dropped: 05 00 01 00 00 comes back as three bytes. Empty or all-zero text gives
    // no bytes.
    FUZZ_CHECK(ta.find_last_not_of('\0') == std::string::npos ? bytes.empty()
                                                              : bytes.size() == ta.find_last_not_of('\0') + 1);
    BigToLengthPrefixed(&a, &bytes, false);
    FUZZ_CHECK(BigFromLengthPrefixed(&r, bytes.data(), static_cast<u32>(bytes.size())) == bytes.size());
    FUZZ_CHECK(BigCompare(&r, &a) == 0);
    std::vector<char> decimal;
    BigToDecimal(&a, &decimal, pool);
    // No length is passed, so the digits in the vector must end with a terminator.
    BigFromDecimal(&r, decimal.data());
    FUZZ_CHECK(BigCompare(&r, &a) == 0);

    // Leaves out modulus 0, and modulus 1, where exponent 0 gives 1 but a product reduces to 0, so
    // the identities would not hold.
    if (BigBitLength(&m) > 1)
    {
        BigNumber e1;
        BigNumber e2;
        BigNumber sum;
        BigSetU32(&e1, in.U32());
        BigSetU32(&e2, in.U32() % 1000);
        // Added as big numbers because the sum can pass 32 bits, for example 0xFFFFFFFF + 999.
        BigAdd(&sum, &e1, &e2);
        BigNumber p1;
        BigNumber p2;
        BigPowerModulo(&p1, &a, &e1, &m, pool);
        BigPowerModulo(&p2, &a, &e2, &m, pool);
        BigMultiplyModulo(&t, &p1, &p2, &m, pool);
        BigPowerModulo(&r, &a, &sum, &m, pool);
        FUZZ_CHECK(BigCompare(&r, &t) == 0);
        BigModularInverse(&r, &a, &m, pool);
        BigGcd(&t, &a, &m, pool);
        // An inverse exists only when a and m share no factor. For a = 3, m = 7 it is 5, as 15 mod
        // 7 = 1; for a = 4, m = 6 the result must be zero.
        if (BigIsOne(&t))
        {
            BigMultiplyModulo(&t, &a, &r, &m, pool);
            FUZZ_CHECK(BigIsOne(&t));
        }
        else
        {
            FUZZ_CHECK(BigIsZero(&r));
        }
    }
    // All scratch numbers must be given back by now. The pool outlives the input, so one left in
    // use would carry over to the next.
    FUZZ_CHECK(pool->scratchInUse == 0);
}

void LengthPrefixed(Halvorne::Fuzz::Input& in)
{
    const std::string raw = in.Rest();
    BigNumber n;
    const u32 used = BigFromLengthPrefixed(&n, reinterpret_cast<const u8*>(raw.data()), static_cast<u32>(raw.size()));
    FUZZ_CHECK(used <= raw.size());
    // Whatever length the prefix claims, the number cannot have more bits than the input supplied.
    FUZZ_CHECK(BigBitLength(&n) <= 8 * raw.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so its scratch numbers are reused from input to input.
    static BigNumber pool;
    Halvorne::Fuzz::Input in(data, size);
    switch (in.Byte() % 3)
    {
    case 0:
        Small(in, &pool);
        break;
    case 1:
        Large(in, &pool);
        break;
    default:
        LengthPrefixed(in);
        break;
    }
    return 0;
}
