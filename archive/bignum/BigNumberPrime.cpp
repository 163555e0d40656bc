// The probable-prime test, the prime search and random numbers below a bound.
#include "archive/bignum/BigNumberDetail.h"

#include <array>
#include <sys/random.h>

namespace System_Vorna
{
namespace
{
// Decides whether a big number is probably prime, searches for primes of a given bit width and
// draws numbers below a bound. The test divides by the sieved primes first, so a composite with a
// small factor never costs a modular power; survivors face Miller-Rabin rounds with fixed bases
// and then a base-2 Fermat check. The search runs this test over successive odd candidates. The
// random draw is independent of both and keeps its two-word generator state in a number the caller
// passes back each time.
constexpr u32 kTrialLimit = 1021;

// The odd primes 3 to 1021, sieved at compile time.
constexpr auto kSmallPrimes = []
{
    std::array<bool, kTrialLimit + 1> composite{};
    std::array<u32, 171> primes{};
    std::size_t count = 0;
    for (u32 n = 2; n <= kTrialLimit; ++n)
    {
        if (composite[n])
        {
            continue;
        }
        // Marking can start at n * n, since a smaller multiple of n has a smaller prime factor and
        // is marked already. From n = 37 on, the square (1369) lies past the limit and nothing is
        // marked.
        for (u32 k = n * n; k <= kTrialLimit; k += n)
        {
            composite[k] = true;
        }
        if (n != 2)
        {
            primes[count++] = n;
        }
    }
    // A wrong count gives an all-zero table, which the assertion below turns into a build error.
    return count == primes.size() ? primes : std::array<u32, 171>{};
}();
static_assert(kSmallPrimes[0] == 3 && kSmallPrimes[170] == 1021, "171 odd primes up to 1021");

constexpr u32 kWitnesses[] = {3, 5, 7, 11, 13, 17};

// The published multiply-with-carry multipliers of the two 16-bit halves.
constexpr u32 kMultiplierZ = 36969;
constexpr u32 kMultiplierW = 18000;

// One Miller-Rabin round: b^d mod n is 1, or reaches n - 1 within s - 1 squarings.
bool PassesWitness(u32 base, const BigValue& n, const BigValue& nMinusOne, const BigValue& d, u32 s,
                   BigNumber* pool)
{
    Big::Scratch b(pool);
    Big::Scratch x(pool);
    Big::SetSmall(*b, base);
    Big::PowerModulo(*x, *b, d, n, pool);
    if (Big::IsOne(*x) || Big::Compare(*x, nMinusOne) == 0)
    {
        return true;
    }
    for (u32 i = 1; i < s; ++i)
    {
        Big::MultiplyModulo(*x, *x, *x, n, pool);
        if (Big::Compare(*x, nMinusOne) == 0)
        {
            return true;
        }
    }
    return false;
}

// Fills the two state words from the system's random source (never zero, the
// generator's stuck state).
bool Seed(BigValue& state)
{
    u32 words[2] = {0, 0};
    // Both words are drawn again if either is zero. A failed or short read returns before state is
    // touched.
    while (words[0] == 0 || words[1] == 0)
    {
        if (getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words))
        {
            return false;
        }
    }
    u32* limbs = Big::Resize(state, 2);
    limbs[0] = words[0];
    limbs[1] = words[1];
    return true;
}
} // namespace

bool BigIsProbablePrime(const BigNumber* number, BigNumber* pool)
{
    const BigValue& n = number->value;
    if (Big::IsZero(n) || Big::IsOne(n) || (Big::Digits(n)[0] & 1) == 0)
    {
        return false;
    }
    for (const u32 p : kSmallPrimes)
    {
        if (Big::DivideSmall(nullptr, n, p) == 0)
        {
            // A number divisible by p is prime only if it is p itself: 1021 passes, 1023 = 3 * 341
            // does not.
            return Big::Length(n) == 1 && Big::Digits(n)[0] == p;
        }
    }
    Big::Scratch nMinusOne(pool);
    Big::Scratch d(pool);
    Big::SubtractSmall(*nMinusOne, n, 1);
    u32 s = 0;
    Big::Copy(*d, *nMinusOne);
    // Writes n - 1 as d * 2^s with d odd. n is odd and above 1 here, so the loop ends and s is at
    // least 1; 1033 gives 1032 = 129 * 2^3.
    while ((Big::Digits(*d)[0] & 1) == 0)
    {
        Big::ShiftRight(*d, *d, 1);
        ++s;
    }
    for (const u32 base : kWitnesses)
    {
        BigValue b;
        Big::SetSmall(b, base);
        if (Big::Compare(b, n) < 0 && !PassesWitness(base, n, *nMinusOne, *d, s, pool))
        {
            return false;
        }
    }
    Big::Scratch two(pool);
    Big::Scratch x(pool);
    Big::SetSmall(*two, 2);
    Big::PowerModulo(*x, *two, n, n, pool);
    return Big::Compare(*x, *two) == 0;
}

bool BigGeneratePrime(BigNumber* p, u32 bits, const BigNumber* start, const BigNumber* e, BigNumber* pool)
{
    // p - 1 is even for an odd p, so an even e could never be coprime to it; fewer than 3 bits
    // would make bits - 3 wrap below.
    if (bits < 3 || !BigIsOdd(e))
    {
        return false;
    }
    Big::Scratch quarter(pool); // 2^(bits-2)
    Big::Scratch limit(pool);   // 2^bits
    Big::Scratch candidate(pool);
    Big::Scratch low(pool);
    Big::Scratch gcd(pool);
    BigValue one;
    Big::SetSmall(one, 1);
    Big::ShiftLeft(*quarter, one, bits - 2);
    Big::ShiftLeft(*limit, one, bits);
    // candidate = 2^(bits-1) + 2^(bits-2) + (start mod 2^(bits-2)), made odd.
    Big::Divide(nullptr, &*low, start->value, *quarter, pool);
    Big::ShiftLeft(*candidate, *quarter, 1);
    Big::Add(*candidate, *candidate, *quarter);
    Big::Add(*candidate, *candidate, *low);
    // An even candidate is at most 2^bits - 2, so adding 1 stays in range. With bits 8 and start
    // 100: 128 + 64 + 36 = 228, then 229.
    if ((Big::Digits(*candidate)[0] & 1) == 0)
    {
        Big::AddSmall(*candidate, *candidate, 1);
    }
    // The range holds 2^(bits-3) odd numbers; a prime turns up long before a million
    // tries unless e shares a factor with every p - 1 (as 3 does for 3 bits).
    const u64 tries = bits - 3 >= 20 ? (1ull << 20) : (1ull << (bits - 3));
    BigNumber trial;
    for (u64 k = 0; k < tries; ++k)
    {
        if (Big::Compare(*candidate, *limit) >= 0)
        {
            // Steps of 2 overshoot the limit by exactly 1, so one subtraction lands on the lowest
            // odd value with both top bits set: for 8 bits, 257 becomes 193.
            Big::Subtract(*candidate, *candidate, *quarter);
        }
        Big::Copy(trial.value, *candidate);
        if (BigIsProbablePrime(&trial, pool))
        {
            // low is free for reuse as p - 1 once the candidate is built. With e = 3, 229 is
            // refused because 228 is a multiple of 3, and 233 is taken.
            Big::SubtractSmall(*low, *candidate, 1);
            Big::Gcd(*gcd, *low, e->value, pool);
            if (Big::IsOne(*gcd))
            {
                Big::Take(p->value, *candidate);
                return true;
            }
        }
        Big::AddSmall(*candidate, *candidate, 2);
    }
    return false;
}

bool BigRandomBelow(BigNumber* r, const BigNumber* bound, BigNumber* state, BigNumber* pool)
{
    const u32 n = Big::Length(bound->value);
    if (n == 0)
    {
        BigSetZero(r);
        return true;
    }
    BigValue& s = state->value;
    if (Big::Length(s) < 2 || Big::Digits(s)[0] == 0 || Big::Digits(s)[1] == 0)
    {
        if (!Seed(s))
        {
            return false;
        }
    }
    u32* words = Big::Resize(s, 2);
    u32 z = words[0];
    u32 w = words[1];
    Big::Scratch out(pool);
    u32* limbs = Big::Resize(*out, n);
    for (u32 i = 0; i < n; ++i)
    {
        // The low half is the value and the high half the carry. The sum fits 32 bits, and a
        // nonzero word never turns into zero, so a seeded state needs no new seed.
        z = kMultiplierZ * (z & 0xFFFF) + (z >> 16);
        w = kMultiplierW * (w & 0xFFFF) + (w >> 16);
        limbs[i] = (z << 16) + w;
    }
    words[0] = z;
    words[1] = w;
    Big::Divide(nullptr, &r->value, *out, bound->value, pool);
    return true;
}
} // namespace System_Vorna
