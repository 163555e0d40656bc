// Modular powers from many threads at once over more moduli than the kept Montgomery
// constants hold: each result is the one worked out alone beforehand.
#include "archive/bignum/BigNumber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace System_Vorna;

namespace
{
// Works out twenty modular powers on one thread, then lets six threads repeat them at once and
// counts the results that differ. Power builds its numbers afresh in each call, so the threads
// share just the finished cases, the exponent and whatever the library keeps for itself.
std::vector<u8> Power(const std::vector<u8>& a, const std::vector<u8>& e, const std::vector<u8>& m)
{
    BigNumber A;
    BigNumber E;
    BigNumber M;
    BigNumber r;
    BigFromBytes(&A, a.data(), static_cast<u32>(a.size()));
    BigFromBytes(&E, e.data(), static_cast<u32>(e.size()));
    BigFromBytes(&M, m.data(), static_cast<u32>(m.size()));
    // M serves both as the modulus and as the pool argument, so a call needs no number from
    // outside.
    BigPowerModulo(&r, &A, &E, &M, &M);
    std::vector<u8> out;
    BigToBytes(&r, &out, false);
    return out;
}

TEST(BigNumberMontgomeryConcurrencyTest, ThreadsWithManyModuliGetTheirOwnResults)
{
    std::mt19937 engine(3);
    struct Case
    {
        std::vector<u8> a;
        std::vector<u8> m;
        std::vector<u8> expected;
    };
    const std::vector<u8> e = {0x01, 0x00, 0x01};
    std::vector<Case> cases(20);
    for (Case& c : cases)
    {
        c.m.resize(128);
        c.a.resize(127);
        for (u8& b : c.m)
        {
            b = static_cast<u8>(engine());
        }
        for (u8& b : c.a)
        {
            b = static_cast<u8>(engine());
        }
        // The lowest byte comes first: this makes the modulus odd, and the next line makes it a
        // full 1024 bits, above the 127-byte base.
        c.m.front() |= 1;
        c.m.back() |= 0x80;
    }
    for (Case& c : cases)
    {
        c.expected = Power(c.a, e, c.m);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 40; ++round)
                {
                    // 7 shares no factor with 20, so 40 rounds meet each case twice; thread 0
                    // starts 0, 7, 14, 1 and thread 1 starts 1, 8, 15, 2.
                    const Case& c = cases[static_cast<std::size_t>(round * 7 + t) % cases.size()];
                    if (Power(c.a, e, c.m) != c.expected)
                    {
                        ++wrong;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
