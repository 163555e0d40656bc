// Stack signatures: the same code path gives the same one.
#include "diagnostics/inspection/StackSignature.h"

#include "core/hash/HashMD5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
using Signature = std::array<u8, 16>;

// Signs its own thread from the innermost call, so depth n puts n + 1 frames of this function on
// the stack. The asm after the recursive call keeps these frames from being merged into a loop.
__attribute__((noinline)) Signature SignatureAt(int depth, bool* ok)
{
    Signature signature{};
    if (depth == 0)
    {
        *ok = GetStackSignature(gettid(), signature.data());
    }
    else
    {
        signature = SignatureAt(depth - 1, ok);
    }
    asm volatile("" ::: "memory");
    return signature;
}

// Read with the compiler's own atomic operations, which no build turns into calls: the
// spinning thread stays in SpinHere itself.
int g_spin = 1;

__attribute__((noinline)) void SpinHere(pid_t* id)
{
    // Pairs with the acquire load in the test: once the id is seen, the thread is already inside
    // this function.
    __atomic_store_n(id, gettid(), __ATOMIC_RELEASE);
    while (__atomic_load_n(&g_spin, __ATOMIC_RELAXED) != 0)
    {
        asm volatile("pause" ::: "memory");
    }
}

TEST(StackSignature, TheSameCallPathGivesTheSameSignature)
{
    Signature first[2];
    bool ok = false;
    // Both rounds go through one call in a loop. Two separate calls would return to different
    // addresses in this test and so be different paths.
    for (Signature& signature : first)
    {
        signature = SignatureAt(3, &ok);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(first[0], first[1]);
    EXPECT_NE(SignatureAt(4, &ok), first[0]) << "one more frame";
    EXPECT_NE(SignatureAt(2, &ok), first[0]) << "one fewer";
}

TEST(StackSignature, AnotherThreadIsSignedWhereItRuns)
{
    // Set again because the test leaves it at 0; when run a second time in one process, the thread
    // would otherwise leave at once.
    __atomic_store_n(&g_spin, 1, __ATOMIC_RELAXED);
    pid_t id = 0;
    std::thread thread([&] { SpinHere(&id); });
    while (__atomic_load_n(&id, __ATOMIC_ACQUIRE) == 0)
    {
        std::this_thread::yield();
    }
    Signature a{};
    Signature b{};
    const bool gotA = GetStackSignature(id, a.data());
    const bool gotB = GetStackSignature(id, b.data());
    // Released before the results are checked, so a failed check cannot leave the join waiting.
    __atomic_store_n(&g_spin, 0, __ATOMIC_RELAXED);
    thread.join();
    EXPECT_TRUE(gotA);
    EXPECT_TRUE(gotB);
    EXPECT_EQ(a, b) << "it stands in one loop";
    bool ok = false;
    EXPECT_NE(a, SignatureAt(0, &ok));

    // Without a backtrace: the digest of no frames.
    Signature none{};
    // The call reports failure yet still fills in the signature, which is compared with the MD5 of
    // zero bytes below.
    EXPECT_FALSE(GetStackSignature(id, none.data())) << "the thread is gone";
    u8 empty[16];
    Hash::MD5(empty, "", 0);
    EXPECT_EQ(0, std::memcmp(none.data(), empty, 16));
    EXPECT_FALSE(GetStackSignature(0, none.data()));
}
} // namespace
