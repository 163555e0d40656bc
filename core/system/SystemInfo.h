#pragma once
// Questions about the machine: processor counts, features, vendor, brand, model and
// frequency, physical memory, and the operating system's name, build and version.
// Values that do not change are computed once per process and cached.

#include "core/base/Types.h"

namespace Halvorne::System
{
// Bits of GetCpuFeatures.
enum CpuFeature : u32
{
    CPU_FEATURE_MMX = 0x2,
    CPU_FEATURE_SSE = 0x4,
    CPU_FEATURE_SSE2 = 0x10,
    CPU_FEATURE_ALTIVEC = 0x20, // never set on this platform
    CPU_FEATURE_SSE3 = 0x80,
    CPU_FEATURE_SSE4 = 0x100, // SSE4.1
};

struct CpuInfo
{
    u32 model;         // as the kernel shows it, extended model included
    u32 extModel;      // the extended model field
    u32 family;        // the base family field
    u32 extFamily;     // the extended family field
    u32 stepping;
    u32 signature;     // the processor signature composed from the fields above
    u32 one;           // always 1
    u32 features;      // GetCpuFeatures
    u32 physicalCount; // cores; the logical count when unknown
    u32 logicalCount;  // GetCpuCount
    u32 packageCount;  // GetPackageCount
};

struct SystemVersion
{
    u32 major; // kernel version
    u32 minor;
    u32 patch;
    u32 reserved0; // 0
    u32 reserved1; // 0
    char build[32]; // the distribution's version (VERSION_ID, else BUILD_ID)
    char name[128]; // the distribution's name (PRETTY_NAME, else NAME)
    u8 versionKnown; // 1 when the kernel version could be read
};

[[nodiscard]] int GetCpuCount();     // logical processors
[[nodiscard]] u32 GetCpuFeatures();  // CpuFeature bits
[[nodiscard]] int GetPackageCount(); // processor packages; 1 when unknown
// Texts into caller buffers, terminated and cut to the size; the buffer is zeroed when
// the value cannot be read.
void GetCpuVendor(char* buffer, u32 size);
void GetCpuBrand(char* buffer, u32 size);
void GetModel(char* buffer, u32 size);
void GetVendorName(char* buffer, u32 size);
[[nodiscard]] u64 GetCpuFrequency();   // Hz; 0 when unknown
[[nodiscard]] u64 GetPhysicalMemory(); // bytes; 0 when unknown
// Always true.
bool GetCpuInfo(CpuInfo* out);
// Nothing for null.
void GetSystemVersion(SystemVersion* out);
} // namespace Halvorne::System
