/*
 * The processor, memory and system queries are compared with what Linux itself reports through
 * /proc, /sys, sysconf and uname, so most expected values come from the machine the test runs on.
 * A small reader of /proc/cpuinfo supplies the processor values. Buffers are often filled with a
 * marker byte before a call, so that a byte the call failed to write shows.
 */
#include "core/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace Halvorne;
using namespace Halvorne::System;

namespace
{
// The first value of a /proc/cpuinfo key, read independently of the code under test.
std::string CpuInfoValue(const std::string& key)
{
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    while (std::getline(file, line))
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
        {
            continue;
        }
        std::string name = line.substr(0, colon);
        // For a name of blanks alone the search gives npos, and npos + 1 wraps to 0, so the erase
        // empties it.
        name.erase(name.find_last_not_of(" \t") + 1);
        // The whole name must match: a prefix test for "model" could also take the "model name"
        // line.
        if (name == key)
        {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

// A text comparison would stop at the first zero, so this looks at the bytes behind it too.
bool AllZero(const char* buffer, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        if (buffer[i] != 0)
        {
            return false;
        }
    }
    return true;
}

TEST(SystemInfo, ProcessorCounts)
{
    EXPECT_EQ(GetCpuCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(GetPackageCount(), 1);
    EXPECT_LE(GetPackageCount(), GetCpuCount());

    CpuInfo info{};
    ASSERT_TRUE(GetCpuInfo(&info));
    EXPECT_EQ(info.one, 1u);
    EXPECT_EQ(info.logicalCount, static_cast<u32>(GetCpuCount()));
    // Packages, cores and logical processors can only grow in that order: 1 package with 4 cores
    // and 8 threads gives 1 <= 4 <= 8.
    EXPECT_GE(info.physicalCount, info.packageCount);
    EXPECT_LE(info.physicalCount, info.logicalCount);
    EXPECT_EQ(info.packageCount, static_cast<u32>(GetPackageCount()));
    EXPECT_EQ(info.features, GetCpuFeatures());
    // A null target is accepted and still reports success.
    EXPECT_TRUE(GetCpuInfo(nullptr));
}

TEST(SystemInfo, ProcessorIdentityMatchesTheKernel)
{
    const std::string vendor = CpuInfoValue("vendor_id");
    const std::string brand = CpuInfoValue("model name");
    char buffer[256];
    GetCpuVendor(buffer, sizeof buffer);
    EXPECT_EQ(buffer, vendor);
    GetCpuBrand(buffer, sizeof buffer);
    EXPECT_EQ(buffer, brand);

    CpuInfo info{};
    ASSERT_TRUE(GetCpuInfo(&info));
    const int family = std::atoi(CpuInfoValue("cpu family").c_str());
    const int model = std::atoi(CpuInfoValue("model").c_str());
    // The kernel prints one family number, the base and extended parts added: 15 and 8 appear as
    // 23.
    EXPECT_EQ(info.family + info.extFamily, static_cast<u32>(family));
    EXPECT_EQ(info.model, static_cast<u32>(model));
    EXPECT_EQ(info.stepping, static_cast<u32>(std::atoi(CpuInfoValue("stepping").c_str())));
    // The signature holds the same fields in the processor's own layout.
    EXPECT_EQ(info.signature & 0xF, info.stepping);
    EXPECT_EQ((info.signature >> 8) & 0xF, info.family);
    EXPECT_EQ((info.signature >> 20) & 0xFF, info.extFamily);
    // The upper four bits of the model sit apart from the lower four. For signature 0x000906EA
    // they are 9 and 0xE, which join to 0x9E, the 158 the kernel prints.
    EXPECT_EQ(((info.signature >> 16) & 0xF) << 4 | ((info.signature >> 4) & 0xF), info.model);
}

TEST(SystemInfo, FeatureBitsFollowTheFlags)
{
    // The blanks around the list and around the searched flag make whole words match, so "sse" is
    // not found inside "sse2", and the first and last flags are found too.
    const std::string all = " " + CpuInfoValue("flags") + " ";
    const auto has = [&](const char* flag) { return all.find(std::string(" ") + flag + " ") != std::string::npos; };
    const u32 features = GetCpuFeatures();
    EXPECT_EQ((features & CPU_FEATURE_MMX) != 0, has("mmx"));
    EXPECT_EQ((features & CPU_FEATURE_SSE) != 0, has("sse"));
    EXPECT_EQ((features & CPU_FEATURE_SSE2) != 0, has("sse2"));
    // Linux lists SSE3 under the name "pni".
    EXPECT_EQ((features & CPU_FEATURE_SSE3) != 0, has("pni"));
    EXPECT_EQ((features & CPU_FEATURE_SSE4) != 0, has("sse4_1"));
    EXPECT_EQ(features & CPU_FEATURE_ALTIVEC, 0u);
#if defined(__x86_64__)
    EXPECT_NE(features & CPU_FEATURE_SSE2, 0u) << "every x86-64 processor has SSE2";
#endif
}

TEST(SystemInfo, TextsAreTerminatedAndCut)
{
    char small[6];
    std::memset(small, 'x', sizeof small);
    GetVendorName(small, sizeof small);
    EXPECT_STREQ(small, "Apple");
    char full[64];
    GetVendorName(full, sizeof full);
    EXPECT_STREQ(full, "Apple Computer, Inc.");

    const std::string vendor = CpuInfoValue("vendor_id");
    std::memset(small, 'x', sizeof small);
    GetCpuVendor(small, sizeof small);
    // Six bytes hold five characters and the terminator, so "GenuineIntel" would come back as
    // "Genui".
    EXPECT_EQ(std::string(small), vendor.substr(0, 5));

    // These calls have no expectation: they pass by returning without touching a null or
    // zero-sized buffer.
    GetCpuVendor(nullptr, 10);
    GetCpuBrand(small, 0);
    GetVendorName(nullptr, 0);
}

TEST(SystemInfo, ModelIsTheProductNameOrNothing)
{
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    GetModel(buffer, sizeof buffer);
    std::ifstream file("/sys/devices/virtual/dmi/id/product_name");
    std::string line;
    // If the file is missing or unreadable, line stays empty and the test takes the zeroed-buffer
    // branch below.
    if (file && std::getline(file, line))
    {
        line.erase(line.find_last_not_of(" \t\r") + 1);
    }
    if (!line.empty())
    {
        EXPECT_EQ(buffer, line);
    }
    else
    {
        EXPECT_TRUE(AllZero(buffer, sizeof buffer)) << "an unreadable query zeroes the buffer";
    }
}

TEST(SystemInfo, MemoryAndFrequency)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kilobytes = 0;
    meminfo >> key >> kilobytes;
    ASSERT_EQ(key, "MemTotal:");
    // /proc/meminfo counts in units of 1024 bytes, so 16384 there means 16777216 here.
    EXPECT_EQ(GetPhysicalMemory(), kilobytes * 1024);
    // Not every machine reports a frequency (some virtual machines do not); when one is
    // reported it is a plausible processor clock.
    const u64 hertz = GetCpuFrequency();
    if (hertz != 0)
    {
        EXPECT_GE(hertz, 100'000'000u);
        EXPECT_LE(hertz, 20'000'000'000u);
    }
}

TEST(SystemInfo, SystemVersionFromUnameAndOsRelease)
{
    SystemVersion version;
    // With each byte preset to 0x55, the reserved fields can only be 0 if the call writes them.
    std::memset(&version, 0x55, sizeof version);
    GetSystemVersion(&version);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(version.versionKnown, 1);
    // The text before the first dot is the major number: release "6.8.0" gives "6".
    EXPECT_EQ(std::to_string(version.major), std::string(names.release).substr(0, std::strcspn(names.release, ".")));
    EXPECT_EQ(version.reserved0, 0u);
    EXPECT_EQ(version.reserved1, 0u);
    EXPECT_LT(std::strlen(version.build), sizeof version.build);
    EXPECT_LT(std::strlen(version.name), sizeof version.name);
    // A system name is demanded only where one of the two os-release files can be opened.
    if (std::ifstream("/etc/os-release") || std::ifstream("/usr/lib/os-release"))
    {
        EXPECT_GT(std::strlen(version.name), 0u);
    }
    GetSystemVersion(nullptr);
}
} // namespace
