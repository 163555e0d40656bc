// Multiplication, division and the modular operations on limb values.
#include "archive/bignum/BigNumberDetail.h"

#include <algorithm>

namespace System_Vorna::Big
{
// Schoolbook multiplication, one row for each limb of a. The product is built in a scratch number
// because r may be a or b, which are read to the end.
void Multiply(BigValue& r, const BigValue& a, const BigValue& b, BigNumber* pool)
{
    // This compares addresses, not values: only the same object passed twice takes the shorter way
    // through Square.
    if (&a == &b)
    {
        Square(r, a, pool);
        return;
    }
    const std::span<const u32> x = Digits(a);
    const std::span<const u32> y = Digits(b);
    Scratch product(pool);
    u32* out = Resize(*product, static_cast<u32>(x.size() + y.size()));
    // The rows add to what is already there, and a borrowed scratch number may hold limbs from an
    // earlier use.
    std::fill(out, out + x.size() + y.size(), 0u);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        u64 carry = 0;
        const u64 xi = x[i];
        for (std::size_t j = 0; j < y.size(); ++j)
        {
            // This cannot overflow: with every part at its largest, (2^32 - 1)^2 + 2 x (2^32 - 1)
            // is exactly 2^64 - 1.
            const u64 t = xi * y[j] + out[i + j] + carry;
            out[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        // Set rather than added: earlier rows ended one limb lower, so nothing has been stored
        // here yet.
        out[i + y.size()] = static_cast<u32>(carry);
    }
    Take(r, *product);
}

// Works out x[i] x[j] only for i < j, which saves nearly half the limb products. For the limbs 3
// and 2 (3 + 2B, with B = 2^32) the cross product 6 is doubled to 12, then 9 and 4 go on the
// diagonal: 9 + 12B + 4B^2.
void Square(BigValue& r, const BigValue& a, BigNumber* pool)
{
    const std::span<const u32> x = Digits(a);
    const std::size_t n = x.size();
    Scratch product(pool);
    u32* out = Resize(*product, static_cast<u32>(2 * n));
    std::fill(out, out + 2 * n, 0u);
    // Each cross product once...
    for (std::size_t i = 0; i < n; ++i)
    {
        u64 carry = 0;
        const u64 xi = x[i];
        for (std::size_t j = i + 1; j < n; ++j)
        {
            const u64 t = xi * x[j] + out[i + j] + carry;
            out[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        out[i + n] = static_cast<u32>(carry);
    }
    // ...doubled, then the squares of the limbs added on the diagonal.
    u32 top = 0;
    // Shifts the whole number left by one bit, with top carrying each limb's high bit into the
    // next. The last bit out is 0, as twice the cross products is at most the full square, which
    // fits in 2n limbs.
    for (std::size_t k = 0; k < 2 * n; ++k)
    {
        const u32 next = out[k] >> 31;
        out[k] = (out[k] << 1) | top;
        top = next;
    }
    u64 carry = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        // A limb's square covers two limbs, so it is added in halves at 2i and 2i + 1, and the
        // carry goes on to the next pair.
        const u64 square = static_cast<u64>(x[i]) * x[i];
        u64 t = static_cast<u64>(out[2 * i]) + static_cast<u32>(square) + carry;
        out[2 * i] = static_cast<u32>(t);
        t = static_cast<u64>(out[2 * i + 1]) + (square >> 32) + (t >> 32);
        out[2 * i + 1] = static_cast<u32>(t);
        carry = t >> 32;
    }
    Take(r, *product);
}

namespace
{
// Whether the n + 1 limbs at a are at least the n limbs of b.
bool AtLeast(const u32* a, const u32* b, u32 n)
{
    if (a[n] != 0)
    {
        return true;
    }
    // The highest limb that differs decides. Equal numbers count as at least, so that Divide takes
    // the divisor off once more and leaves a remainder below it.
    for (u32 i = n; i-- > 0;)
    {
        if (a[i] != b[i])
        {
            return a[i] > b[i];
        }
    }
    return true;
}

// a[0..n] -= q x b[0..n-1]; the caller knows the result is not negative.
void SubtractMultiple(u32* a, const u32* b, u32 n, u64 q)
{
    u64 carry = 0;
    u64 borrow = 0;
    for (u32 i = 0; i < n; ++i)
    {
        const u64 p = q * b[i] + carry;
        carry = p >> 32;
        // sub can be 2^32 itself, so it needs 64 bits: with x = 0, a low half of 0xFFFFFFFF and a
        // borrow of 1, the limb stays 0 and the borrow goes on.
        const u64 sub = static_cast<u32>(p) + borrow;
        const u64 x = a[i];
        a[i] = static_cast<u32>(x - sub);
        borrow = x < sub ? 1 : 0;
    }
    a[n] = static_cast<u32>(a[n] - carry - borrow);
}
} // namespace

// Long division with 32-bit digits, from the top quotient digit down. It works in scratch numbers
// and writes rem and q at the end, so both may be operands.
void Divide(BigValue* q, BigValue* rem, const BigValue& a, const BigValue& b, BigNumber* pool)
{
    const u32 n = Length(b);
    const u32 m = Length(a);
    if (n == 0 || m < n)
    {
        // Division by zero keeps a as the remainder, like a divisor above a.
        if (rem != nullptr)
        {
            // The copy comes before q is cleared, because q may be a itself.
            Copy(*rem, a);
        }
        if (q != nullptr && q != rem)
        {
            Resize(*q, 0);
        }
        return;
    }
    if (n == 1)
    {
        // The remainder comes back by value, so a is no longer needed when rem is set, even if
        // they are the same object.
        const u64 remainder = DivideSmall(q, a, Digits(b)[0]);
        if (rem != nullptr)
        {
            SetSmall(*rem, remainder);
        }
        return;
    }
    Scratch divisor(pool);
    Scratch current(pool);
    Scratch quotient(pool);
    // Normalise so that the divisor's top limb has its top bit set: the quotient
    // estimates below are then at most three short.
    const u32 shift = static_cast<u32>(__builtin_clz(Digits(b)[n - 1]));
    ShiftLeft(*divisor, b, shift);
    // The shift only fills the free bits of b's top limb, so the shifted divisor still fits in n
    // limbs.
    const u32* d = Resize(*divisor, n);
    ShiftLeft(*current, a, shift);
    // The shift can push bits of a into one more limb, and the first round reads x[m] as its
    // part[n].
    u32* x = Resize(*current, m + 1);
    u32* out = Resize(*quotient, m - n + 1);
    const u32 top = d[n - 1];
    // Before each round the n + 1 limbs at part are below d x 2^32, so the quotient digit fits in
    // one limb; each round leaves them below d, which keeps this true for the next.
    for (u32 j = m - n + 1; j-- > 0;)
    {
        u32* part = x + j;
        const u64 high = (static_cast<u64>(part[n]) << 32) | part[n - 1];
        // Dividing by top + 1 can only make the estimate too small, so the subtraction never goes
        // below zero. With top = 0x80000000, a lower divisor limb of 0 and part holding 2^64, the
        // estimate is 1 and the loop below raises it to the true digit 2. For a top of 0xFFFFFFFF
        // the division would be by 2^32, which leaves just part[n].
        u64 estimate = top == 0xFFFFFFFFu ? part[n] : high / (static_cast<u64>(top) + 1);
        if (estimate != 0)
        {
            SubtractMultiple(part, d, n, estimate);
        }
        while (AtLeast(part, d, n))
        {
            ++estimate;
            SubtractMultiple(part, d, n, 1);
        }
        out[j] = static_cast<u32>(estimate);
    }
    if (rem != nullptr)
    {
        // What is left in the low n limbs is the remainder still multiplied by 2^shift; the
        // quotient needs no such correction, as both operands were shifted alike.
        Resize(*current, n);
        ShiftRight(*rem, *current, shift);
    }
    if (q != nullptr)
    {
        Take(*q, *quotient);
    }
}

// The full product is formed first and reduced once. A zero m leaves the whole product in r,
// following Divide.
void MultiplyModulo(BigValue& r, const BigValue& a, const BigValue& b, const BigValue& m, BigNumber* pool)
{
    Scratch product(pool);
    Multiply(*product, a, b, pool);
    Divide(nullptr, &r, *product, m, pool);
}

namespace
{
// The cases every path shares; false when they settled r.
bool NeedsPower(BigValue& r, const BigValue& e, const BigValue& m)
{
    // The order settles the overlaps: modulus 0 gives 0 even for exponent 0, and exponent 0 gives
    // 1 before modulus 1 is looked at.
    if (IsZero(m))
    {
        Resize(r, 0);
        return false;
    }
    if (IsZero(e))
    {
        SetSmall(r, 1);
        return false;
    }
    if (IsOne(m))
    {
        Resize(r, 0);
        return false;
    }
    return true;
}

// Montgomery reduction needs a modulus with no factor in common with the power of two it works by,
// hence an odd one.
bool IsOddValue(const BigValue& m)
{
    const std::span<const u32> d = Digits(m);
    return !d.empty() && (d[0] & 1) != 0;
}
} // namespace

void PowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool)
{
    if (!NeedsPower(r, e, m))
    {
        return;
    }
    if (IsOddValue(m))
    {
        // The constants are made for this call and go with it; KeptPowerModulo differs only in
        // where it gets them.
        const std::shared_ptr<const MontgomeryModulus> mont = MakeMontgomeryModulus(m, pool);
        MontgomeryPowerModulo(r, a, e, *mont, pool);
        return;
    }
    DividingPowerModulo(r, a, e, m, pool);
}

void KeptPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool)
{
    if (!NeedsPower(r, e, m))
    {
        return;
    }
    if (IsOddValue(m))
    {
        // The shared pointer holds the constants until the power is done, whoever else lets go of
        // them meanwhile.
        const std::shared_ptr<const MontgomeryModulus> mont = KeptMontgomeryModulus(m, pool);
        MontgomeryPowerModulo(r, a, e, *mont, pool);
        return;
    }
    DividingPowerModulo(r, a, e, m, pool);
}

void DividingPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool)
{
    // Tested again here, so that this function also holds without NeedsPower before it.
    if (IsZero(m))
    {
        Resize(r, 0);
        return;
    }
    const std::span<const u32> exponent = Digits(e);
    if (exponent.empty())
    {
        SetSmall(r, 1);
        return;
    }
    // a, a^2 and a^3 mod m, selected by two exponent bits at a time.
    Scratch power1(pool);
    Scratch power2(pool);
    Scratch power3(pool);
    Scratch result(pool);
    Divide(nullptr, &*power1, a, m, pool);
    MultiplyModulo(*power2, *power1, *power1, m, pool);
    MultiplyModulo(*power3, *power2, *power1, m, pool);
    // Entry 0 is never read: a pair of zero bits only squares.
    const BigValue* table[4] = {nullptr, &*power1, &*power2, &*power3};
    SetSmall(*result, 1);
    // The exponent's limbs are copied out: r (written last) may be e itself, but so may
    // one of the scratch numbers be grown meanwhile.
    const std::vector<u32> limbs(exponent.begin(), exponent.end());
    bool leading = true;
    for (std::size_t i = limbs.size(); i-- > 0;)
    {
        // Each limb gives 16 pairs, highest first. For e = 13 (binary 11 01) the first pair gives
        // a^3, two squarings make a^12, and the second pair gives a^13.
        for (int bit = 30; bit >= 0; bit -= 2)
        {
            const u32 pair = (limbs[i] >> bit) & 3;
            // Zero pairs above the first set bit would only square 1. The flag lasts across limbs,
            // so whole leading zero limbs are skipped too.
            if (leading && pair == 0)
            {
                continue;
            }
            if (!leading)
            {
                MultiplyModulo(*result, *result, *result, m, pool);
                MultiplyModulo(*result, *result, *result, m, pool);
            }
            leading = false;
            if (pair != 0)
            {
                MultiplyModulo(*result, *result, *table[pair], m, pool);
            }
        }
    }
    Take(r, *result);
}

// Euclid's algorithm: the pair (x, y) becomes (y, x mod y) until y is 0. For 12 and 18 it goes
// (12, 18), (18, 12), (12, 6), (6, 0), so a smaller first operand costs just one extra round. If
// one operand is zero the result is the other.
void Gcd(BigValue& r, const BigValue& a, const BigValue& b, BigNumber* pool)
{
    Scratch x(pool);
    Scratch y(pool);
    Scratch t(pool);
    Copy(*x, a);
    Copy(*y, b);
    while (!IsZero(*y))
    {
        Divide(nullptr, &*t, *x, *y, pool);
        Take(*x, *y);
        Take(*y, *t);
    }
    Take(r, *x);
}
} // namespace System_Vorna::Big
