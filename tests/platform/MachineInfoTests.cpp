/*
 * Checks how descriptions of the processor, memory, kernel and system release are taken from the
 * texts Linux gives. The parsers work on a text passed to them, so exact results and malformed
 * input are tested with fixed strings on any machine. The readers that fetch the real texts are
 * then run with loose bounds, since their values differ between machines. Throughout, a value that
 * is absent or unreadable shows as zero or an empty string.
 */
#include "platform/MachineInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Halvorne::Platform;

namespace
{
// Two packages of two cores with two threads each, abridged from a real machine.
std::string TwoPackageCpuInfo()
{
    std::string text;
    // Indexed by processor. Core ids start again at 0 in each package, so a core is known only by
    // its package and core id together: (0,0), (0,1), (1,0) and (1,1) make 4, where core ids alone
    // would give 2.
    const int packages[] = {0, 0, 0, 0, 1, 1, 1, 1};
    const int cores[] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int p = 0; p < 8; ++p)
    {
        text += "processor\t: " + std::to_string(p) + "\n";
        text += "vendor_id\t: GenuineIntel\n";
        text += "cpu family\t: 6\n";
        // Only processor 0 has 158 here and 3700.125 below, so a parser that let later blocks
        // overwrite the first would be caught. The key is also the start of "model name", so keys
        // have to match whole.
        text += "model\t\t: " + std::string(p == 0 ? "158" : "1") + "\n";
        text += "model name\t: Intel(R) Xeon(R) CPU E-2176G @ 3.70GHz\n";
        text += "stepping\t: 10\n";
        text += "cpu MHz\t\t: " + std::string(p == 0 ? "3700.125" : "800.000") + "\n";
        text += "physical id\t: " + std::to_string(packages[p]) + "\n";
        text += "core id\t\t: " + std::to_string(cores[p]) + "\n";
        text += "flags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 avx\n";
        text += "\n";
    }
    return text;
}

TEST(MachineInfoCpu, ReadsTheFirstProcessorAndCountsTheTopology)
{
    ProcessorDescription description;
    ASSERT_TRUE(ParseProcessorDescription(TwoPackageCpuInfo(), &description));
    EXPECT_EQ(description.vendor, "GenuineIntel");
    EXPECT_EQ(description.brand, "Intel(R) Xeon(R) CPU E-2176G @ 3.70GHz");
    EXPECT_EQ(description.family, 6);
    EXPECT_EQ(description.model, 158) << "the first processor's value";
    EXPECT_EQ(description.stepping, 10);
    EXPECT_DOUBLE_EQ(description.megahertz, 3700.125);
    EXPECT_EQ(description.processorCount, 8);
    // Eight processors share four pairs of package and core id.
    EXPECT_EQ(description.coreCount, 4);
    EXPECT_EQ(description.packageCount, 2);
}

TEST(MachineInfoCpu, TopologyAndFieldsThatAreNotShown)
{
    // Success depends on finding a processor line, not on the topology. Without topology lines the
    // core and package counts stay 0, which means not known. Package 3, named by two processors,
    // counts once. An id that is no number or overflows is dropped while its processor still
    // counts, and a last line without a newline is read like the others.
    struct Case
    {
        const char* what;
        const char* text;
        bool ok;
        int processors;
        int cores;
        int packages;
    } cases[] = {
        {"no processor", "", false, 0, 0, 0},
        {"only other keys", "Hardware\t: Something\n", false, 0, 0, 0},
        {"no topology lines", "processor\t: 0\n\nprocessor\t: 1\n", true, 2, 0, 0},
        {"packages without cores", "processor: 0\nphysical id: 3\n\nprocessor: 1\nphysical id: 3\n", true, 2, 0, 1},
        {"bad ids are ignored", "processor: 0\nphysical id: x\ncore id: 99999999999999999999\n", true, 1, 0, 0},
        {"no final newline", "processor: 0\nphysical id: 0\ncore id: 5", true, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        // A new description for each case, so that no count carries over from the one before.
        ProcessorDescription description;
        EXPECT_EQ(ParseProcessorDescription(c.text, &description), c.ok) << c.what;
        EXPECT_EQ(description.processorCount, c.processors) << c.what;
        EXPECT_EQ(description.coreCount, c.cores) << c.what;
        EXPECT_EQ(description.packageCount, c.packages) << c.what;
    }
}

TEST(MachineInfoCpu, BadNumbersLeaveFieldsAtZero)
{
    ProcessorDescription description;
    // The call still succeeds, because the processor line is there; each bad number costs only its
    // own field. 99999999999 does not fit a 32-bit int, and "12abc" is refused whole rather than
    // read as 12.
    ASSERT_TRUE(ParseProcessorDescription("processor: 0\ncpu family: 99999999999\nmodel: 12abc\n"
                                          "stepping: -\ncpu MHz: nan\n",
                                          &description));
    EXPECT_EQ(description.family, 0);
    EXPECT_EQ(description.model, 0);
    EXPECT_EQ(description.stepping, 0);
    // A NaN that got through would fail this, as it compares unequal to everything.
    EXPECT_EQ(description.megahertz, 0.0);
}

TEST(MachineInfoCpu, FlagsMatchWholeNames)
{
    ProcessorDescription description;
    // "mmx" begins "mmxext" and "sse" begins two other names, so a plain substring search would
    // wrongly find both. The names that are found stand first, in the middle and last, the places
    // where a search for separators tends to slip.
    description.flags = "fpu mmxext sse2 sse4_1";
    EXPECT_FALSE(HasProcessorFlag(description, "mmx"));
    EXPECT_FALSE(HasProcessorFlag(description, "sse"));
    EXPECT_TRUE(HasProcessorFlag(description, "sse2"));
    EXPECT_TRUE(HasProcessorFlag(description, "sse4_1"));
    EXPECT_TRUE(HasProcessorFlag(description, "fpu"));
    EXPECT_FALSE(HasProcessorFlag(description, ""));
}

TEST(MachineInfoCpu, ThisMachine)
{
    ProcessorDescription description;
    ASSERT_TRUE(ReadProcessorDescription(&description));
    EXPECT_GE(description.processorCount, 1);
    // Only an upper bound, because the package count is 0 on a machine that shows no topology
    // lines.
    EXPECT_LE(description.packageCount, description.processorCount);
    EXPECT_GE(OnlineProcessorCount(), 1);
}

TEST(MachineInfoMemory, MemTotal)
{
    // A number with kB is multiplied by 1024, so 24680704 kB gives 25273040896 bytes; a number
    // without a unit is taken as bytes. Zero stands for a missing, unreadable or overflowing
    // value: 2^54 kB would be 2^64 bytes, one more than 64 bits can hold.
    struct Case
    {
        const char* text;
        std::uint64_t bytes;
    } cases[] = {
        {"MemTotal:       24680704 kB\nMemFree: 1 kB\n", 24'680'704ull * 1024},
        {"MemFree: 1 kB\nMemTotal: 2048 kB", 2048ull * 1024},
        {"MemTotal: 4096\n", 4096},
        {"MemFree: 1 kB\n", 0},
        {"MemTotal: lots kB\n", 0},
        {"MemTotal: 18014398509481984 kB\n", 0}, // 2^54 kB does not fit 64 bits of bytes
        {"MemTotal: 99999999999999999999999 kB\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParseMemTotal(c.text), c.bytes) << c.text;
    }
    EXPECT_GT(ReadPhysicalMemory(), 0u);
}

TEST(MachineInfoVersion, KernelReleases)
{
    struct Case
    {
        const char* release;
        std::uint32_t major, minor, patch;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"6.18.44-fc-v3296", 6, 18, 44},
        {"5.10", 5, 10, 0},
        {"4.19.0.1", 4, 19, 0},
        {"3", 3, 0, 0},
        {"", 0, 0, 0},
        {"linux", 0, 0, 0},
        {"6.x.1", 6, 0, 0},
        {"99999999999.1.2", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const KernelVersion version = ParseKernelRelease(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.patch, c.patch) << c.release;
    }
    KernelVersion version;
    // Only success is checked, since the numbers depend on the running kernel.
    EXPECT_TRUE(ReadKernelVersion(&version));
}

TEST(MachineInfoVersion, OsReleaseTexts)
{
    // PRETTY_NAME goes before NAME unless it is empty, and VERSION_ID goes before BUILD_ID even
    // when it comes later in the text. Quotes are taken off, and within double quotes a backslash
    // gives way to the character after it, so \$ becomes $. An opening quote that is never closed
    // is dropped and the rest of the line kept.
    struct Case
    {
        const char* what;
        const char* text;
        const char* name;
        const char* build;
    } cases[] = {
        {"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)", "12"},
        {"name only, build id", "NAME=Arch\nBUILD_ID=rolling\n", "Arch", "rolling"},
        {"version id wins", "BUILD_ID=b\nVERSION_ID=v\n", "", "v"},
        {"single quotes", "NAME='Some OS'\nVERSION_ID='1.0'\n", "Some OS", "1.0"},
        {"escapes", "PRETTY_NAME=\"A \\\"quoted\\\" \\\\ \\$name\"\n", "A \"quoted\" \\ $name", ""},
        {"comments and blanks", "# NAME=Wrong\n\n  NAME=Right  \nnot a line\n", "Right", ""},
        {"empty pretty name", "PRETTY_NAME=\"\"\nNAME=Fallback\n", "Fallback", ""},
        {"unterminated quote", "NAME=\"Open\n", "Open", ""},
        {"nothing", "", "", ""},
    };
    for (const Case& c : cases)
    {
        OsRelease release;
        ParseOsRelease(c.text, &release);
        EXPECT_EQ(release.name, c.name) << c.what;
        EXPECT_EQ(release.build, c.build) << c.what;
    }
}
} // namespace
