/*
 * Turns what the Platform readers report into plain numbers, flag bits and bounded texts.
 * Processor facts come through ReadDescription, which turns a failed allocation into an ordinary
 * failed read; text answers then go through AnswerText into the caller's buffer. Counts, features
 * and CpuInfo are kept in function-local statics, while vendor, brand, model, frequency, memory
 * and system version are read again on each call. Building CpuInfo calls GetCpuFeatures,
 * GetCpuCount and GetPackageCount, so none of those may call GetCpuInfo: re-entering a static's
 * initialisation is undefined.
 */
#include "core/system/SystemInfo.h"

#include "platform/MachineInfo.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace Halvorne::System
{
namespace
{
using Platform::ProcessorDescription;

struct FeatureFlag
{
    const char* flag; // as /proc/cpuinfo names it
    u32 bit;
};

// A feature bit is reported only through a row here. CPU_FEATURE_ALTIVEC has no row, so
// ComputeFeatures cannot set it.
constexpr FeatureFlag kFeatureFlags[] = {
    {"mmx", CPU_FEATURE_MMX},
    {"sse", CPU_FEATURE_SSE},
    {"sse2", CPU_FEATURE_SSE2},
    {"pni", CPU_FEATURE_SSE3}, // the kernel's name for SSE3
    {"sse4_1", CPU_FEATURE_SSE4},
};

constexpr const char kVendorName[] = "Apple Computer, Inc.";

bool ReadDescription(ProcessorDescription* out)
{
    try
    {
        return Platform::ReadProcessorDescription(out);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Copies a text, cut at a character boundary of UTF-8 to fit, always terminated.
void CopyText(char* buffer, u32 size, std::string_view text)
{
    // Size 0 must leave here, because size - 1 below is unsigned and would wrap to a huge length.
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    if (length < text.size())
    {
        // text[length] is the first byte dropped. While it is a continuation byte (10xxxxxx) the
        // cut lies inside a character, so it moves back to that character's lead byte. With size
        // 3, "a" followed by the bytes C3 A9 starts at length 2, steps back to 1 and leaves "a".
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        {
            --length;
        }
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// A text query's answer: copied when it succeeded, the buffer zeroed when not.
void AnswerText(char* buffer, u32 size, bool ok, std::string_view text)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    // An empty text from a successful read is handled like a failed read. The whole buffer is
    // cleared, not just its first byte.
    if (!ok || text.empty())
    {
        std::memset(buffer, 0, size);
        return;
    }
    CopyText(buffer, size, text);
}

// Stops a negative reading from becoming a huge unsigned number: -1 gives 0, not 4294967295.
u32 NonNegative(int value)
{
    return value > 0 ? static_cast<u32>(value) : 0;
}

// Joins the bits of the flags found: a processor listing only sse and sse2 gives 0x4 | 0x10 =
// 0x14. A failed read gives 0, which GetCpuFeatures then keeps for the rest of the process.
u32 ComputeFeatures()
{
    ProcessorDescription description;
    if (!ReadDescription(&description))
    {
        return 0;
    }
    u32 features = 0;
    for (const FeatureFlag& feature : kFeatureFlags)
    {
        if (Platform::HasProcessorFlag(description, feature.flag))
        {
            features |= feature.bit;
        }
    }
    return features;
}

// The kernel shows family and model with the extended fields folded in; the processor
// signature keeps them apart: extended family for family 15 and above, extended model
// (bits 4 to 7 of the shown model) for family 6 and above.
CpuInfo ComputeCpuInfo()
{
    // Zeroed first, so after a failed read family, model, stepping and signature stay 0 while the
    // counts below are still filled in.
    CpuInfo info{};
    ProcessorDescription description;
    if (ReadDescription(&description))
    {
        const u32 shownFamily = NonNegative(description.family);
        const u32 shownModel = NonNegative(description.model);
        // A shown family of 23 splits into base 15 and extended 8; a shown family of 6 stays 6
        // with extended 0.
        info.family = shownFamily < 15 ? shownFamily : 15;
        info.extFamily = shownFamily < 15 ? 0 : shownFamily - 15;
        info.model = shownModel;
        info.extModel = shownFamily >= 6 ? (shownModel >> 4) & 0xF : 0;
        info.stepping = NonNegative(description.stepping);
        // Only the low four bits of the shown model go into bits 4 to 7, since the upper ones are
        // already in extModel. Shown family 23, model 0x71 and stepping 0 give 0x800000 | 0x70000
        // | 0xF00 | 0x10 = 0x870F10.
        info.signature = ((info.extFamily & 0xFF) << 20) | (info.extModel << 16) | ((info.family & 0xF) << 8) |
                         ((shownModel & 0xF) << 4) | (info.stepping & 0xF);
        info.physicalCount = NonNegative(description.coreCount);
    }
    info.one = 1;
    info.features = GetCpuFeatures();
    info.logicalCount = static_cast<u32>(GetCpuCount());
    // Zero means that the read failed or gave no positive core count. This has to come after
    // logicalCount is set, as that is the substitute.
    if (info.physicalCount == 0)
    {
        info.physicalCount = info.logicalCount;
    }
    info.packageCount = static_cast<u32>(GetPackageCount());
    return info;
}
} // namespace

// The cached values are function-local statics: computed once, by the first caller,
// and complete before any other thread reads them.
int GetCpuCount()
{
    static const int count = [] {
        const int online = Platform::OnlineProcessorCount();
        // Keeps the result at 1 or more even when the platform reports nothing usable.
        return online > 0 ? online : 1;
    }();
    return count;
}

u32 GetCpuFeatures()
{
    static const u32 features = ComputeFeatures();
    return features;
}

int GetPackageCount()
{
    static const int count = [] {
        ProcessorDescription description;
        // The && matters: packageCount is looked at only after a successful read.
        return ReadDescription(&description) && description.packageCount > 0 ? description.packageCount : 1;
    }();
    return count;
}

void GetCpuVendor(char* buffer, u32 size)
{
    ProcessorDescription description;
    const bool ok = ReadDescription(&description);
    // When the read failed, ok makes AnswerText ignore the vendor text.
    AnswerText(buffer, size, ok, description.vendor);
}

void GetCpuBrand(char* buffer, u32 size)
{
    ProcessorDescription description;
    const bool ok = ReadDescription(&description);
    AnswerText(buffer, size, ok, description.brand);
}

void GetModel(char* buffer, u32 size)
{
    try
    {
        std::string model;
        const bool ok = Platform::ReadMachineModel(&model);
        AnswerText(buffer, size, ok, model);
    }
    catch (const std::bad_alloc&)
    {
        // The string may have failed to grow during the read; the buffer still gets its zeroed
        // answer, and no exception reaches the caller.
        AnswerText(buffer, size, false, {});
    }
}

void GetVendorName(char* buffer, u32 size)
{
    // A fixed text needs no read and cannot fail, so CopyText is enough; bytes after the
    // terminator keep their old content.
    CopyText(buffer, size, kVendorName);
}

u64 GetCpuFrequency()
{
    try
    {
        return Platform::ReadProcessorFrequency();
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

u64 GetPhysicalMemory()
{
    try
    {
        return Platform::ReadPhysicalMemory();
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

bool GetCpuInfo(CpuInfo* out)
{
    // Computed even for a null out, so such a call can be used to fill the cache early.
    static const CpuInfo info = ComputeCpuInfo();
    if (out != nullptr)
    {
        *out = info;
    }
    return true;
}

void GetSystemVersion(SystemVersion* out)
{
    if (out == nullptr)
    {
        return;
    }
    *out = SystemVersion{};
    Platform::KernelVersion kernel;
    // On failure the three numbers and versionKnown keep the zeros set above, so versionKnown
    // tells an unread version from a real 0.
    if (Platform::ReadKernelVersion(&kernel))
    {
        out->major = kernel.major;
        out->minor = kernel.minor;
        out->patch = kernel.patch;
        out->versionKnown = 1;
    }
    // The kernel version is already stored at this point, so running out of memory here costs only
    // the name and build.
    try
    {
        Platform::OsRelease release;
        if (Platform::ReadOsRelease(&release))
        {
            CopyText(out->build, sizeof out->build, release.build);
            CopyText(out->name, sizeof out->name, release.name);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Name and build stay empty.
    }
}
} // namespace Halvorne::System
