#pragma once
// What the machine tells about itself: our Linux stand-in for the sysctl and Gestalt
// queries of the desktop platform, read from /proc, /sys, uname and sysconf. Nothing is
// cached here. The parsers are separate from the reads so they can be given any text.
// Failures are reported by the results; only an allocation failure throws.

#include <cstdint>
#include <string>
#include <string_view>

namespace Halvorne::Platform
{
// The first processor of /proc/cpuinfo, with counts over all of them.
struct ProcessorDescription
{
    std::string vendor;     // "vendor_id"
    std::string brand;      // "model name"
    int family = 0;         // "cpu family" as the kernel shows it: base plus extended family
    int model = 0;          // "model" as the kernel shows it: extended model in bits 4 to 7
    int stepping = 0;       // "stepping"
    std::string flags;      // "flags": feature names separated by blanks
    double megahertz = 0.0; // "cpu MHz"
    int processorCount = 0; // "processor" entries
    int coreCount = 0;      // distinct ("physical id", "core id") pairs; 0 when not shown
    int packageCount = 0;   // distinct "physical id" values; 0 when not shown
};

// False when the text names no processor.
[[nodiscard]] bool ParseProcessorDescription(std::string_view text, ProcessorDescription* out);
[[nodiscard]] bool ReadProcessorDescription(ProcessorDescription* out);
// Whether the flags list holds the name as a whole word.
[[nodiscard]] bool HasProcessorFlag(const ProcessorDescription& description, std::string_view flag);

// Processors online now; 0 when unknown.
[[nodiscard]] int OnlineProcessorCount();

// MemTotal of /proc/meminfo in bytes; 0 when absent or out of range.
[[nodiscard]] std::uint64_t ParseMemTotal(std::string_view meminfo);
[[nodiscard]] std::uint64_t ReadPhysicalMemory();

// The nominal processor frequency in Hz: cpufreq's base frequency, else its maximum,
// else "cpu MHz" of /proc/cpuinfo; 0 when none is known.
[[nodiscard]] std::uint64_t ReadProcessorFrequency();

// The machine's product name (DMI); false when it cannot be read or is empty.
[[nodiscard]] bool ReadMachineModel(std::string* out);

struct KernelVersion
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// "6.1.0-18-amd64" gives 6, 1, 0; missing or unreadable parts are 0.
[[nodiscard]] KernelVersion ParseKernelRelease(std::string_view release);
// From uname; false when uname fails.
[[nodiscard]] bool ReadKernelVersion(KernelVersion* out);

struct OsRelease
{
    std::string name;  // PRETTY_NAME, else NAME
    std::string build; // VERSION_ID, else BUILD_ID
};

// Reads the os-release format (KEY=VALUE lines, shell-style quoting, # comments).
void ParseOsRelease(std::string_view text, OsRelease* out);
// /etc/os-release, else /usr/lib/os-release; false when neither can be read.
[[nodiscard]] bool ReadOsRelease(OsRelease* out);
} // namespace Halvorne::Platform
