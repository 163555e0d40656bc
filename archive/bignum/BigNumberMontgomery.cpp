// Modular powers by Montgomery products on 64-bit limbs for odd moduli: no division
// after each product, only a reduction by the modulus' low limbs. The constants of a
// modulus (its limbs, -m^-1 mod 2^64, R^2 mod m) are worked out once and kept per
// modulus, so a key checked again and again pays for them once.
#include "archive/bignum/BigNumberDetail.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace System_Vorna::Big
{
namespace
{
using u128 = unsigned __int128;

// Moduli whose constants are kept: a handful of keys is all a process checks with.
constexpr std::size_t kKeptModuli = 8;
constexpr u32 kMaxWindow = 5;

void ToWide(u64* out, std::size_t n, std::span<const u32> digits)
{
    std::fill(out, out + n, 0u);
    for (std::size_t i = 0; i < digits.size() && i / 2 < n; ++i)
    {
        out[i / 2] |= static_cast<u64>(digits[i]) << (32 * (i % 2));
    }
}

// The limb loops take their count as a std::size_t, or as a constant for the common key
// sizes, which the compiler then unrolls.
template <std::size_t N>
using Fixed = std::integral_constant<std::size_t, N>;

// t (2n limbs) -> t R^-1 mod m into out (n limbs); t is used up. Requires t < m R.
template <typename Count>
void Reduce(u64* out, u64* t, const MontgomeryModulus& mont, Count n)
{
    const u64* m = mont.limbs.data();
    u64 extra = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const u64 q = t[i] * mont.inverse;
        u64 carry = 0;
        u64* row = t + i;
        for (std::size_t j = 0; j < n; ++j)
        {
            const u128 s = static_cast<u128>(q) * m[j] + row[j] + carry;
            row[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        const u128 s = static_cast<u128>(row[n]) + carry + extra;
        row[n] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    // The result t[n .. 2n) (and extra above it) is below 2m.
    const u64* high = t + n;
    bool subtract = extra != 0;
    if (!subtract)
    {
        subtract = true;
        for (std::size_t i = n; i-- > 0;)
        {
            if (high[i] != m[i])
            {
                subtract = high[i] > m[i];
                break;
            }
        }
    }
    if (subtract)
    {
        u64 borrow = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const u128 d = static_cast<u128>(high[i]) - m[i] - borrow;
            out[i] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
    }
    else
    {
        std::copy(high, high + n, out);
    }
}

// t (2n limbs) = a b.
template <typename Count>
void Product(u64* t, const u64* a, const u64* b, Count n)
{
    std::fill(t, t + 2 * n, 0u);
    for (std::size_t i = 0; i < n; ++i)
    {
        const u64 ai = a[i];
        u64 carry = 0;
        u64* row = t + i;
        for (std::size_t j = 0; j < n; ++j)
        {
            const u128 s = static_cast<u128>(ai) * b[j] + row[j] + carry;
            row[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        row[n] = carry;
    }
}

// t (2n limbs) = a a: each cross product once, doubled, then the squares.
template <typename Count>
void SquareProduct(u64* t, const u64* a, Count n)
{
    std::fill(t, t + 2 * n, 0u);
    for (std::size_t i = 0; i < n; ++i)
    {
        const u64 ai = a[i];
        u64 carry = 0;
        u64* row = t + i;
        for (std::size_t j = i + 1; j < n; ++j)
        {
            const u128 s = static_cast<u128>(ai) * a[j] + row[j] + carry;
            row[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        row[n] = carry;
    }
    u64 top = 0;
    for (std::size_t k = 0; k < 2 * n; ++k)
    {
        const u64 next = t[k] >> 63;
        t[k] = (t[k] << 1) | top;
        top = next;
    }
    u64 carry = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const u128 square = static_cast<u128>(a[i]) * a[i];
        u128 s = static_cast<u128>(t[2 * i]) + static_cast<u64>(square) + carry;
        t[2 * i] = static_cast<u64>(s);
        s = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(square >> 64) + static_cast<u64>(s >> 64);
        t[2 * i + 1] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
}

// The work space of one power: the product (2n), the running value (n), the base in
// Montgomery form and its odd powers (up to 2^(kMaxWindow-1) of n each).
class Workspace
{
public:
    explicit Workspace(std::size_t n)
    {
        const std::size_t need = n * (3 + (std::size_t{1} << (kMaxWindow - 1)));
        if (need <= m_stack.size())
        {
            m_data = m_stack.data();
        }
        else
        {
            m_heap.resize(need);
            m_data = m_heap.data();
        }
    }
    [[nodiscard]] u64* Product() const { return m_data; }
    [[nodiscard]] u64* Value(std::size_t n) const { return m_data + 2 * n; }
    [[nodiscard]] u64* Power(std::size_t n, std::size_t index) const { return m_data + (3 + index) * n; }

private:
    std::array<u64, 16 * 64> m_stack;
    std::vector<u64> m_heap;
    u64* m_data;
};

template <typename Count>
class Multiplier
{
public:
    Multiplier(const MontgomeryModulus& mont, u64* product, Count n) : m_mont(mont), m_product(product), m_n(n) {}
    // out = a b R^-1 mod m; out may be a or b.
    void Multiply(u64* out, const u64* a, const u64* b) const
    {
        Product(m_product, a, b, m_n);
        Reduce(out, m_product, m_mont, m_n);
    }
    void Square(u64* out, const u64* a) const
    {
        SquareProduct(m_product, a, m_n);
        Reduce(out, m_product, m_mont, m_n);
    }
    // out = a R^-1 mod m.
    void Leave(u64* out, const u64* a) const
    {
        std::copy(a, a + m_n, m_product);
        std::fill(m_product + m_n, m_product + 2 * m_n, 0u);
        Reduce(out, m_product, m_mont, m_n);
    }

private:
    const MontgomeryModulus& m_mont;
    u64* m_product;
    Count m_n;
};

u32 WindowFor(u32 exponentBits)
{
    if (exponentBits > 239)
    {
        return 5;
    }
    if (exponentBits > 79)
    {
        return 4;
    }
    if (exponentBits > 23)
    {
        return 3;
    }
    return 1;
}

bool Bit(std::span<const u32> e, u32 index)
{
    return ((e[index / 32] >> (index % 32)) & 1) != 0;
}

struct KeptModuli
{
    std::mutex lock;
    // Most recently used first.
    std::array<std::shared_ptr<const MontgomeryModulus>, kKeptModuli> moduli;
};

KeptModuli& Kept()
{
    static KeptModuli kept;
    return kept;
}
} // namespace

std::shared_ptr<const MontgomeryModulus> MakeMontgomeryModulus(const BigValue& m, BigNumber* pool)
{
    const std::span<const u32> digits = Digits(m);
    auto mont = std::make_shared<MontgomeryModulus>();
    mont->digits.assign(digits.begin(), digits.end());
    const std::size_t n = (digits.size() + 1) / 2;
    mont->limbs.resize(n);
    ToWide(mont->limbs.data(), n, digits);
    // Newton's iteration doubles the correct low bits of m0^-1 each step, from 3.
    const u64 m0 = mont->limbs[0];
    u64 inverse = m0;
    for (int step = 0; step < 5; ++step)
    {
        inverse *= 2 - m0 * inverse;
    }
    mont->inverse = 0 - inverse;
    // R^2 mod m, R = 2^(64 n), by one division.
    Scratch square(pool);
    Scratch one(pool);
    SetSmall(*one, 1);
    ShiftLeft(*square, *one, static_cast<u32>(128 * n));
    Divide(nullptr, &*square, *square, m, pool);
    mont->squareOfR.resize(n);
    ToWide(mont->squareOfR.data(), n, Digits(*square));
    return mont;
}

std::shared_ptr<const MontgomeryModulus> KeptMontgomeryModulus(const BigValue& m, BigNumber* pool)
{
    const std::span<const u32> digits = Digits(m);
    KeptModuli& kept = Kept();
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        for (std::size_t i = 0; i < kept.moduli.size() && kept.moduli[i]; ++i)
        {
            if (std::ranges::equal(kept.moduli[i]->digits, digits))
            {
                std::rotate(kept.moduli.begin(), kept.moduli.begin() + static_cast<std::ptrdiff_t>(i),
                            kept.moduli.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return kept.moduli[0];
            }
        }
    }
    // Worked out outside the lock; two threads may both do it once, which is harmless.
    std::shared_ptr<const MontgomeryModulus> made = MakeMontgomeryModulus(m, pool);
    std::lock_guard<std::mutex> hold(kept.lock);
    std::rotate(kept.moduli.begin(), kept.moduli.end() - 1, kept.moduli.end());
    kept.moduli[0] = made;
    return made;
}

namespace
{
template <typename Count>
void PowerWith(BigValue& r, const BigValue& a, std::span<const u32> exponent, u32 bits,
               const MontgomeryModulus& mont, BigNumber* pool, Count n)
{
    Workspace space(n);
    const Multiplier<Count> multiplier(mont, space.Product(), n);
    u64* value = space.Value(n);
    // The base below the modulus, then into Montgomery form: a R = (a)(R^2) R^-1.
    {
        BigValue modulus;
        modulus.limbs = mont.digits;
        Scratch reduced(pool);
        const BigValue* base = &a;
        if (Compare(a, modulus) >= 0)
        {
            Divide(nullptr, &*reduced, a, modulus, pool);
            base = &*reduced;
        }
        ToWide(value, n, Digits(*base));
    }
    u64* power1 = space.Power(n, 0);
    multiplier.Multiply(power1, value, mont.squareOfR.data());

    const u32 window = WindowFor(bits);
    // The odd powers a, a^3, ..., a^(2^window - 1).
    if (window > 1)
    {
        multiplier.Square(value, power1);
        for (std::size_t k = 1; k < (std::size_t{1} << (window - 1)); ++k)
        {
            multiplier.Multiply(space.Power(n, k), space.Power(n, k - 1), value);
        }
    }
    // Left to right over sliding windows that start and end with a set bit. The
    // exponent's limbs are read here only, before r is written: r may be e.
    bool started = false;
    for (u32 i = bits; i-- > 0;)
    {
        if (!Bit(exponent, i))
        {
            multiplier.Square(value, value);
            continue;
        }
        u32 low = i + 1 >= window ? i + 1 - window : 0;
        while (!Bit(exponent, low))
        {
            ++low;
        }
        u32 selected = 0;
        for (u32 k = i + 1; k-- > low;)
        {
            selected = (selected << 1) | (Bit(exponent, k) ? 1u : 0u);
            if (started)
            {
                multiplier.Square(value, value);
            }
        }
        const u64* power = space.Power(n, selected >> 1);
        if (started)
        {
            multiplier.Multiply(value, value, power);
        }
        else
        {
            std::copy(power, power + n, value);
            started = true;
        }
        i = low;
    }
    // Out of Montgomery form: value R^-1.
    multiplier.Leave(value, value);
    u32* out = Resize(r, static_cast<u32>(2 * n));
    for (std::size_t i = 0; i < n; ++i)
    {
        out[2 * i] = static_cast<u32>(value[i]);
        out[2 * i + 1] = static_cast<u32>(value[i] >> 32);
    }
}
} // namespace

void MontgomeryPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const MontgomeryModulus& mont,
                           BigNumber* pool)
{
    const std::span<const u32> exponent = Digits(e);
    if (exponent.empty())
    {
        SetSmall(r, 1);
        return;
    }
    const u32 bits = BitLength(e);
    switch (mont.limbs.size())
    {
    case 16:
        PowerWith(r, a, exponent, bits, mont, pool, Fixed<16>());
        break;
    case 32:
        PowerWith(r, a, exponent, bits, mont, pool, Fixed<32>());
        break;
    case 64:
        PowerWith(r, a, exponent, bits, mont, pool, Fixed<64>());
        break;
    default:
        PowerWith(r, a, exponent, bits, mont, pool, mont.limbs.size());
        break;
    }
}
} // namespace System_Vorna::Big
