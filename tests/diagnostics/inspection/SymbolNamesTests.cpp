// Symbols through the dynamic loader, and the names given to threads after them.
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/SymbolNames.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Crash;

// Defined by the test program, which does not export its symbols: the loader does not
// know it, the program file's symbol table does.
extern "C" __attribute__((noinline)) int HalvorneUnexportedFunction(int value)
{
    asm volatile("" ::: "memory");
    return value + 1;
}

namespace
{
word Address(const void* pointer)
{
    return reinterpret_cast<word>(pointer);
}

std::string ImageOf(const void* address)
{
    Dl_info info{};
    EXPECT_NE(dladdr(address, &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

std::string ThisProgram()
{
    char path[PATH_MAX];
    return realpath("/proc/self/exe", path) ? path : "";
}

TEST(SymbolNames, TheSymbolAtAnAddressIsNamedDemangledWhenAsked)
{
    void* terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
    ASSERT_NE(terminate, nullptr);
    char name[256];
    EXPECT_TRUE(GetSymbolNameAt(Address(terminate), name, sizeof name, false));
    EXPECT_STREQ(name, "_ZSt9terminatev");
    EXPECT_TRUE(GetSymbolNameAt(Address(terminate) + 1, name, sizeof name, true)) << "inside the function";
    EXPECT_STREQ(name, "std::terminate()");
    char small[6];
    EXPECT_TRUE(GetSymbolNameAt(Address(terminate), small, sizeof small, true));
    EXPECT_STREQ(small, "std::") << "cut and terminated";
    EXPECT_FALSE(GetSymbolNameAt(0x10, name, sizeof name, true));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(GetSymbolNameAt(Address(terminate), name, 0, true));
}

TEST(SymbolNames, AThreadIsNamedAfterASymbolAndKeepsItsWholeName)
{
    void* terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
    ASSERT_NE(terminate, nullptr);
    std::string named;
    std::string kernel;
    std::string kept;
    std::thread thread(
        [&]
        {
            char name[64];
            NameCurrentThreadAfter(Address(terminate));
            GetThreadName(gettid(), name, sizeof name);
            named = name;
            pthread_getname_np(pthread_self(), name, sizeof name);
            kernel = name;
            SetCurrentThreadName("short");
            NameCurrentThreadAfter(0x10); // no symbol: the name stays
            GetThreadName(gettid(), name, sizeof name);
            kept = name;
        });
    thread.join();
    EXPECT_EQ(named, "std::terminate()");
    EXPECT_EQ(kernel, "std::terminate(") << "the kernel keeps 15 bytes of it";
    EXPECT_EQ(kept, "short");
}

TEST(SymbolNames, AnAddressIsOffsetFromItsImage)
{
    void* terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
    Dl_info info{};
    ASSERT_NE(dladdr(terminate, &info), 0);
    EXPECT_EQ(GetImageOffset(Address(terminate)), Address(terminate) - Address(info.dli_fbase));
    EXPECT_EQ(GetImageOffset(0x10), 0u);
}

TEST(SymbolNames, ASymbolIsFoundInALoadedImageByItsPath)
{
    void* terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
    const std::string library = ImageOf(terminate);
    // The loader's answer for an exported function of a library.
    EXPECT_EQ(FindImageSymbol(library.c_str(), "_ZSt9terminatev"), Address(terminate));
    // A function the program does not export comes from its file's symbol table.
    const word unexported = Address(reinterpret_cast<void*>(&HalvorneUnexportedFunction));
    EXPECT_EQ(FindImageSymbol(ThisProgram().c_str(), "HalvorneUnexportedFunction"), unexported);
    EXPECT_EQ(FindImageSymbol("/proc/self/exe", "HalvorneUnexportedFunction"), unexported)
        << "any path to it";
    // A library's function is not the program's, though the loader would find it from
    // the program.
    EXPECT_EQ(FindImageSymbol(ThisProgram().c_str(), "_ZSt9terminatev"), 0u);
    EXPECT_EQ(FindImageSymbol(library.c_str(), "HalvorneNoSuchSymbol"), 0u);
    EXPECT_EQ(FindImageSymbol("/bin/sh", "main"), 0u) << "an image that is not loaded";
    EXPECT_EQ(FindImageSymbol("/no/such/image", "main"), 0u);
    EXPECT_EQ(FindImageSymbol(nullptr, "main"), 0u);
    EXPECT_EQ(FindImageSymbol(library.c_str(), ""), 0u);
}
} // namespace
