// Limb-level addition, subtraction, shifts, comparison and the small-operand
// operations, and the scratch numbers.
#include "archive/bignum/BigNumberDetail.h"

#include <algorithm>

namespace System_Vorna::Big
{
// Numbers are little-endian runs of 32-bit limbs that begin at a start index, and the operations
// here read them through this trimmed view, so results may carry zero limbs on top without harm.
// Each operation measures its operands first, then sizes the result with Resize and writes it. As
// resizing can move the vector, operands that may share it are re-indexed on each access, copied
// beforehand, or worked into a separate vector first.
std::span<const u32> Digits(const BigValue& v)
{
    if (v.start >= v.limbs.size())
    {
        return {};
    }
    std::size_t n = v.limbs.size() - v.start;
    const u32* p = v.limbs.data() + v.start;
    while (n > 0 && p[n - 1] == 0)
    {
        --n;
    }
    return {p, n};
}

// Limbs below the start index are kept. The pointer, like any span taken from Digits on the same
// value, holds only until the vector is resized again.
u32* Resize(BigValue& r, u32 n)
{
    r.limbs.resize(static_cast<std::size_t>(r.start) + n);
    return r.limbs.data() + r.start;
}

void SetSmall(BigValue& r, u64 value)
{
    // Only the limbs the value needs (one for any 32-bit value), as a number read from
    // its bytes has: not, which works over a number's limbs, inverts no zero limb above.
    const u32 high = static_cast<u32>(value >> 32);
    u32* p = Resize(r, high != 0 ? 2 : 1);
    p[0] = static_cast<u32>(value);
    if (high != 0)
    {
        p[1] = high;
    }
}

void Copy(BigValue& r, const BigValue& a)
{
    if (&r == &a)
    {
        return;
    }
    const std::span<const u32> d = Digits(a);
    if (d.data() >= r.limbs.data() && d.data() < r.limbs.data() + r.limbs.size())
    {
        // A view into r's own vector: copy out first.
        const std::vector<u32> copy(d.begin(), d.end());
        std::copy(copy.begin(), copy.end(), Resize(r, static_cast<u32>(copy.size())));
        return;
    }
    const u32 n = static_cast<u32>(d.size());
    std::copy(d.begin(), d.end(), Resize(r, n));
}

void Take(BigValue& r, BigValue& from)
{
    if (&r == &from)
    {
        return;
    }
    // Swapping is right only when both values begin at index 0; with another start the swapped
    // limbs would be read from the wrong offset, so those cases are copied.
    if (r.start == 0 && from.start == 0)
    {
        r.limbs.swap(from.limbs);
        return;
    }
    Copy(r, from);
}

int Compare(const BigValue& a, const BigValue& b)
{
    const std::span<const u32> x = Digits(a);
    const std::span<const u32> y = Digits(b);
    // Both views are trimmed, so the one with more limbs is the larger number; equal lengths are
    // decided by the highest limb that differs.
    if (x.size() != y.size())
    {
        return x.size() < y.size() ? -1 : 1;
    }
    for (std::size_t i = x.size(); i-- > 0;)
    {
        if (x[i] != y[i])
        {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

// Limbs are read at index i before r's limb i is written, so r may alias a or b.
void Add(BigValue& r, const BigValue& a, const BigValue& b)
{
    const u32 na = Length(a);
    const u32 nb = Length(b);
    const u32 n = std::max(na, nb);
    const BigValue* pa = &a;
    const BigValue* pb = &b;
    // The extra limb takes the final carry: 0xFFFFFFFF + 1 leaves 0 in limb 0 and 1 in limb 1.
    // Both lengths were taken before this call because it changes r, which may be an operand.
    Resize(r, n + 1);
    u64 carry = 0;
    for (u32 i = 0; i < n; ++i)
    {
        const u64 x = i < na ? pa->limbs[pa->start + i] : 0;
        const u64 y = i < nb ? pb->limbs[pb->start + i] : 0;
        const u64 sum = x + y + carry;
        r.limbs[r.start + i] = static_cast<u32>(sum);
        carry = sum >> 32;
    }
    r.limbs[r.start + n] = static_cast<u32>(carry);
}

// Values have no sign, so a smaller than b gives zero. Past that check a is at least b, and no
// borrow is left after the top limb.
void Subtract(BigValue& r, const BigValue& a, const BigValue& b)
{
    if (Compare(a, b) < 0)
    {
        Resize(r, 0);
        return;
    }
    const u32 na = Length(a);
    const u32 nb = Length(b);
    const BigValue* pa = &a;
    const BigValue* pb = &b;
    Resize(r, na);
    u64 borrow = 0;
    for (u32 i = 0; i < na; ++i)
    {
        const u64 x = pa->limbs[pa->start + i];
        // The sum is 64 bits wide, so a limb of 0xFFFFFFFF plus a borrow does not wrap to 0 and
        // lose the borrow.
        const u64 y = (i < nb ? pb->limbs[pb->start + i] : 0) + borrow;
        r.limbs[r.start + i] = static_cast<u32>(x - y);
        borrow = x < y ? 1 : 0;
    }
}

void AddSmall(BigValue& r, const BigValue& a, u32 k)
{
    BigValue small;
    SetSmall(small, k);
    Add(r, a, small);
}

void SubtractSmall(BigValue& r, const BigValue& a, u32 k)
{
    BigValue small;
    SetSmall(small, k);
    Subtract(r, a, small);
}

// Whether the value's limbs live in r's vector (r is the value, or a view into it).
bool SharesVector(const BigValue& r, const BigValue& a)
{
    return &r == &a || (!a.limbs.empty() && a.limbs.data() == r.limbs.data());
}

void ShiftLeft(BigValue& r, const BigValue& a, u32 bits)
{
    const u32 n = Length(a);
    if (n == 0)
    {
        Resize(r, 0);
        return;
    }
    const u32 limbShift = bits / 32;
    const u32 bitShift = bits % 32;
    std::vector<u32> copy;
    const u32* in = a.limbs.data() + a.start;
    if (SharesVector(r, a))
    {
        copy.assign(in, in + n);
        in = copy.data();
    }
    u32* out = Resize(r, n + limbShift + 1);
    for (u32 i = 0; i <= n; ++i)
    {
        const u64 high = i < n ? in[i] : 0;
        const u64 low = i > 0 ? in[i - 1] : 0;
        // Each output limb joins an input limb with the top bits of the one below it. The 64-bit
        // operand keeps the shift by 32 valid when bitShift is 0, and then the limb passes
        // unchanged. For 1 shifted by 33, limbShift and bitShift are both 1 and out[1] becomes 2.
        out[i + limbShift] = static_cast<u32>(((high << 32) | low) >> (32 - bitShift));
    }
    // Resize keeps what r held, so the limbs below the shifted value must be cleared.
    std::fill(out, out + limbShift, 0u);
}

void ShiftRight(BigValue& r, const BigValue& a, u32 bits)
{
    const u32 n = Length(a);
    const u32 limbShift = bits / 32;
    const u32 bitShift = bits % 32;
    // This also covers a zero operand, whose length is 0, and keeps the subtraction below from
    // wrapping.
    if (limbShift >= n)
    {
        Resize(r, 0);
        return;
    }
    const u32 m = n - limbShift;
    std::vector<u32> result(m);
    const u32* in = a.limbs.data() + a.start + limbShift;
    for (u32 i = 0; i < m; ++i)
    {
        const u64 low = in[i];
        const u64 high = i + 1 < m ? in[i + 1] : 0;
        result[i] = static_cast<u32>(((high << 32) | low) >> bitShift);
    }
    std::copy(result.begin(), result.end(), Resize(r, m));
}

void MultiplySmall(BigValue& r, const BigValue& a, u64 k)
{
    const u32 n = Length(a);
    std::vector<u32> copy;
    const u32* in = a.limbs.data() + a.start;
    if (SharesVector(r, a))
    {
        copy.assign(in, in + n);
        in = copy.data();
    }
    // A 64-bit factor can lengthen the number by two limbs, which take the two halves of the last
    // carry.
    u32* out = Resize(r, n + 2);
    u64 carry = 0;
    for (u32 i = 0; i < n; ++i)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(in[i]) * k + carry;
        out[i] = static_cast<u32>(product);
        carry = static_cast<u64>(product >> 32);
    }
    out[n] = static_cast<u32>(carry);
    out[n + 1] = static_cast<u32>(carry >> 32);
}

// Long division from the top limb down, returning the remainder; q may be null, or a itself,
// because the quotient is gathered separately. For 2^32 by 10, the top limb gives 0 remainder 1,
// then the low limb gives 429496729 remainder 6.
u64 DivideSmall(BigValue* q, const BigValue& a, u64 k)
{
    const std::span<const u32> d = Digits(a);
    if (k == 0)
    {
        // Division by zero: the quotient 0; the remainder is a's low 64 bits.
        u64 low = d.size() > 0 ? d[0] : 0;
        low |= d.size() > 1 ? static_cast<u64>(d[1]) << 32 : 0;
        if (q != nullptr)
        {
            Resize(*q, 0);
        }
        return low;
    }
    const u32 n = static_cast<u32>(d.size());
    std::vector<u32> quotient(n);
    unsigned __int128 remainder = 0;
    for (u32 i = n; i-- > 0;)
    {
        const unsigned __int128 current = (remainder << 32) | d[i];
        // The remainder carried in is below k, so current is below k x 2^32 and the quotient
        // always fits one limb.
        quotient[i] = static_cast<u32>(current / k);
        remainder = current % k;
    }
    if (q != nullptr)
    {
        std::copy(quotient.begin(), quotient.end(), Resize(*q, n));
    }
    return static_cast<u64>(remainder);
}

u32 BitLength(const BigValue& a)
{
    const std::span<const u32> d = Digits(a);
    if (d.empty())
    {
        return 0;
    }
    // __builtin_clz is undefined for 0, but the last limb of a non-empty trimmed view is never 0.
    // 2^32 has the limbs 0 and 1, which gives 32 + 1 = 33 bits.
    return static_cast<u32>(d.size() - 1) * 32 + (32 - static_cast<u32>(__builtin_clz(d.back())));
}

bool IsOne(const BigValue& a)
{
    const std::span<const u32> d = Digits(a);
    return d.size() == 1 && d[0] == 1;
}

// A borrowed number still holds the limbs of its last use, so it must be written before it is
// read; only its start index is reset.
Scratch::Scratch(BigNumber* pool) : m_pool(pool), m_value(&m_own)
{
    if (pool != nullptr && pool->scratchInUse < kBigScratchCount)
    {
        m_value = &pool->scratch[pool->scratchInUse++];
        m_value->start = 0;
    }
}

Scratch::~Scratch()
{
    if (m_value != &m_own)
    {
        // Only the count goes down, which frees the highest borrowed slot; releasing out of order
        // would hand out a number still in use.
        --m_pool->scratchInUse;
    }
}
} // namespace System_Vorna::Big
