// The BigNumber operations over the limb-level ones: setters, arithmetic, bitwise
// operations and tests.
#include "archive/bignum/BigNumberDetail.h"

#include <algorithm>
#include <new>

namespace System_Vorna
{
namespace
{
enum class Bitwise
{
    And,
    Or,
    Xor,
};

// Works limb by limb over the longer operand's length. The result is built in a vector of its own
// because r may be a or b, whose limbs x and y still point into.
void Combine(BigValue& r, const BigValue& a, const BigValue& b, Bitwise op)
{
    const std::span<const u32> x = Big::Digits(a);
    const std::span<const u32> y = Big::Digits(b);
    const std::size_t n = std::max(x.size(), y.size());
    std::vector<u32> out(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // The shorter operand reads as zero above its last limb, so And clears those limbs while
        // Or and Xor keep the longer one's.
        const u32 p = i < x.size() ? x[i] : 0;
        const u32 q = i < y.size() ? y[i] : 0;
        out[i] = op == Bitwise::And ? (p & q) : op == Bitwise::Or ? (p | q) : (p ^ q);
    }
    // And and Xor can leave zero limbs at the top here; they are allowed in a value and stay in
    // place.
    std::copy(out.begin(), out.end(), Big::Resize(r, static_cast<u32>(n)));
}
} // namespace

BigNumber* BigNew()
{
    // The nothrow form covers the object itself; its vectors start empty and allocate only when a
    // value first grows.
    return new (std::nothrow) BigNumber();
}

void BigDelete(BigNumber* number)
{
    delete number;
}

void BigSetZero(BigNumber* r)
{
    Big::Resize(r->value, 0);
}

void BigSetOne(BigNumber* r)
{
    Big::SetSmall(r->value, 1);
}

void BigSetU32(BigNumber* r, u32 value)
{
    Big::SetSmall(r->value, value);
}

// The bit lies in limb exponent / 32 at position exponent % 32: exponent 40 takes two limbs and
// sets bit 8 of limb 1, giving 0x100 above a zero limb.
void BigSetPowerOfTwo(BigNumber* r, u32 exponent)
{
    u32* limbs = Big::Resize(r->value, exponent / 32 + 1);
    std::fill(limbs, limbs + exponent / 32 + 1, 0u);
    limbs[exponent / 32] = 1u << (exponent % 32);
}

void BigCopy(BigNumber* r, const BigNumber* a)
{
    Big::Copy(r->value, a->value);
}

// Gives the value modulo 2^32: limbs above the lowest are dropped without a sign, and a number
// without limbs reads as 0.
u32 BigToU32(const BigNumber* a)
{
    const std::span<const u32> d = Big::Digits(a->value);
    return d.empty() ? 0 : d[0];
}

void BigAdd(BigNumber* r, const BigNumber* a, const BigNumber* b)
{
    Big::Add(r->value, a->value, b->value);
}

void BigSubtract(BigNumber* r, const BigNumber* a, const BigNumber* b)
{
    Big::Subtract(r->value, a->value, b->value);
}

void BigAddSmall(BigNumber* r, const BigNumber* a, u32 k)
{
    Big::AddSmall(r->value, a->value, k);
}

void BigSubtractSmall(BigNumber* r, const BigNumber* a, u32 k)
{
    Big::SubtractSmall(r->value, a->value, k);
}

void BigIncrement(BigNumber* r, const BigNumber* a)
{
    Big::AddSmall(r->value, a->value, 1);
}

void BigDecrement(BigNumber* r, const BigNumber* a)
{
    Big::SubtractSmall(r->value, a->value, 1);
}

void BigMultiply(BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool)
{
    Big::Multiply(r->value, a->value, b->value, pool);
}

void BigSquare(BigNumber* r, const BigNumber* a, BigNumber* pool)
{
    Big::Square(r->value, a->value, pool);
}

void BigMultiplySmall(BigNumber* r, const BigNumber* a, u64 k)
{
    Big::MultiplySmall(r->value, a->value, k);
}

void BigDivide(BigNumber* q, BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool)
{
    // The null test must come before the address is taken, so that a result nobody wants reaches
    // Big::Divide as a null pointer.
    Big::Divide(q != nullptr ? &q->value : nullptr, r != nullptr ? &r->value : nullptr, a->value, b->value, pool);
}

void BigModulo(BigNumber* r, const BigNumber* a, const BigNumber* m, BigNumber* pool)
{
    Big::Divide(nullptr, &r->value, a->value, m->value, pool);
}

u64 BigDivideSmall(BigNumber* q, const BigNumber* a, u64 k)
{
    return Big::DivideSmall(q != nullptr ? &q->value : nullptr, a->value, k);
}

void BigMultiplyModulo(BigNumber* r, const BigNumber* a, const BigNumber* b, const BigNumber* m, BigNumber* pool)
{
    Big::MultiplyModulo(r->value, a->value, b->value, m->value, pool);
}

// Square and multiply from the exponent's top bit down. For k = 5 (binary 101) the result goes 1,
// a, a^2, a^4, a^5; the leading zero bits only square 1. k = 0 gives 1, for a = 0 as well. Nothing
// reduces the result, so it grows to about k times the length of a.
void BigPower(BigNumber* r, const BigNumber* a, u32 k, BigNumber* pool)
{
    Big::Scratch base(pool);
    Big::Scratch result(pool);
    Big::Copy(*base, a->value);
    Big::SetSmall(*result, 1);
    for (int bit = 31; bit >= 0; --bit)
    {
        Big::Square(*result, *result, pool);
        if ((k >> bit) & 1)
        {
            Big::Multiply(*result, *result, *base, pool);
        }
    }
    // r is written only here, after the last use of the operand, so r may be a.
    Big::Take(r->value, *result);
}

// Takes the variant that keeps a modulus's constants between calls, which pays when the same
// modulus comes again.
void BigPowerModulo(BigNumber* r, const BigNumber* a, const BigNumber* e, const BigNumber* m, BigNumber* pool)
{
    Big::KeptPowerModulo(r->value, a->value, e->value, m->value, pool);
}

void BigGcd(BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool)
{
    Big::Gcd(r->value, a->value, b->value, pool);
}

void BigModularInverse(BigNumber* r, const BigNumber* a, const BigNumber* m, BigNumber* pool)
{
    // Extended Euclid keeping the coefficient of a modulo m, so that nothing goes
    // negative: t1 x a = r1 (mod m) throughout.
    Big::Scratch r0(pool);
    Big::Scratch r1(pool);
    Big::Scratch t0(pool);
    Big::Scratch t1(pool);
    Big::Scratch q(pool);
    Big::Scratch step(pool);
    Big::Copy(*r0, m->value);
    // Reducing a first lets it be larger than m, and makes t1 = 1 the right coefficient for r1
    // from the start.
    Big::Divide(nullptr, &*r1, a->value, m->value, pool);
    Big::Resize(*t0, 0);
    Big::SetSmall(*t1, 1);
    // For a = 3 and m = 7 the pair (r0, r1) goes (7, 3), (3, 1), (1, 0) while (t0, t1) goes (0,
    // 1), (1, 5), (5, 0). The answer is t0 = 5, since 3 x 5 = 15 = 1 (mod 7).
    while (!Big::IsZero(*r1))
    {
        Big::Divide(&*q, &*step, *r0, *r1, pool);
        // The pair moves down in this order: r1 must reach r0 before the new remainder replaces
        // it. After that, step is free to serve as a temporary for the coefficients.
        Big::Take(*r0, *r1);
        Big::Take(*r1, *step);
        // t0 - q x t1 (mod m) as t0 + (m - q x t1 mod m).
        Big::MultiplyModulo(*step, *q, *t1, m->value, pool);
        // With m not zero, step is below m, so this cannot fall under zero. q has done its work as
        // the quotient and now holds the new coefficient.
        Big::Subtract(*q, m->value, *step);
        Big::Add(*q, *q, *t0);
        // The sum can reach m or more, as in the second round of the example, where 6 + 1 = 7
        // comes back to 0.
        Big::Divide(nullptr, &*q, *q, m->value, pool);
        Big::Take(*t0, *t1);
        Big::Take(*t1, *q);
    }
    // r0 is now the gcd of a and m, and an inverse exists only when it is 1. Modulus 1 gets there
    // without a single round and is given 0 too.
    if (!Big::IsOne(*r0) || Big::IsOne(m->value))
    {
        Big::Resize(r->value, 0); // no inverse
        return;
    }
    Big::Take(r->value, *t0);
}

void BigAnd(BigNumber* r, const BigNumber* a, const BigNumber* b)
{
    Combine(r->value, a->value, b->value, Bitwise::And);
}

void BigOr(BigNumber* r, const BigNumber* a, const BigNumber* b)
{
    Combine(r->value, a->value, b->value, Bitwise::Or);
}

void BigXor(BigNumber* r, const BigNumber* a, const BigNumber* b)
{
    Combine(r->value, a->value, b->value, Bitwise::Xor);
}

void BigNot(BigNumber* r, const BigNumber* a)
{
    // Over every limb a holds from its start on, leading zero limbs included.
    const BigValue& v = a->value;
    // A start at or past the end means no limbs at all, and the complement of such a zero is again
    // zero.
    const u32 n = v.start < v.limbs.size() ? static_cast<u32>(v.limbs.size() - v.start) : 0;
    std::vector<u32> out;
    if (n != 0)
    {
        // The limbs are copied before r is resized, since r may be a. The width comes from the
        // stored limbs and not from the value: 1 held in one limb gives 0xFFFFFFFE, held in two it
        // gives 0xFFFFFFFF above that.
        out.assign(v.limbs.begin() + v.start, v.limbs.end());
    }
    for (u32& limb : out)
    {
        limb = ~limb;
    }
    std::copy(out.begin(), out.end(), Big::Resize(r->value, n));
}

void BigShiftLeft(BigNumber* r, const BigNumber* a, u32 bits)
{
    Big::ShiftLeft(r->value, a->value, bits);
}

void BigShiftRight(BigNumber* r, const BigNumber* a, u32 bits)
{
    Big::ShiftRight(r->value, a->value, bits);
}

int BigCompare(const BigNumber* a, const BigNumber* b)
{
    return Big::Compare(a->value, b->value);
}

u32 BigBitLength(const BigNumber* a)
{
    return Big::BitLength(a->value);
}

bool BigIsZero(const BigNumber* a)
{
    return Big::IsZero(a->value);
}

bool BigIsOne(const BigNumber* a)
{
    return Big::IsOne(a->value);
}

bool BigIsEven(const BigNumber* a)
{
    return !BigIsOdd(a);
}

bool BigIsOdd(const BigNumber* a)
{
    // The lowest limb alone decides. Zero may have no limb to look at, so emptiness is tested
    // first, and zero counts as even.
    const std::span<const u32> d = Big::Digits(a->value);
    return !d.empty() && (d[0] & 1) != 0;
}
} // namespace System_Vorna
