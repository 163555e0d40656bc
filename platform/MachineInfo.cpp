// Processor, memory and machine queries over /proc/cpuinfo, /proc/meminfo, cpufreq,
// DMI and sysconf.
#include "platform/MachineInfo.h"

#include "platform/TextFields.h"
#include "platform/TextFile.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace Halvorne::Platform
{
namespace
{
using Detail::NextLine;
using Detail::ParseWhole;
using Detail::Trim;

// Turns the kernel's text tables into facts about the processor, the memory and the machine. The
// readers load a file under a size limit; the processor and memory readers pass its text to a
// parser that works on the text alone. Both line parsers let NextLine consume the view and split a
// line at its first colon. The frequency comes from cpufreq where it can, and otherwise from the
// processor description. Failures come back as false or 0, and no state is shared between calls.
constexpr std::size_t kProcFileLimit = 16u << 20; // /proc/cpuinfo of a very large machine
constexpr std::size_t kSmallFileLimit = 64u << 10;

// One processor's topology ids; -1 when not shown.
struct Topology
{
    long long package = -1;
    long long core = -1;
};

// Sets drop the repeats: two hardware threads that both show package 0, core 3 add one pair. The
// package is part of the pair because core numbers may repeat in another package, and for the same
// reason a core id without a package is not counted.
void AddTopology(const Topology& topology, std::set<long long>* packages, std::set<std::pair<long long, long long>>* cores)
{
    if (topology.package >= 0)
    {
        packages->insert(topology.package);
        if (topology.core >= 0)
        {
            cores->insert({topology.package, topology.core});
        }
    }
}

// A frequency file of cpufreq, in kHz.
std::uint64_t ReadKilohertzFile(const char* path)
{
    std::string text;
    std::uint64_t kilohertz = 0;
    // The bound is tested before the multiplication, so the step to Hz cannot wrap: 3400000 gives
    // 3400000000. A result of 0 sends ReadProcessorFrequency on to its next source.
    if (!ReadTextFile(path, &text, kSmallFileLimit) || !ParseWhole(Trim(text), &kilohertz) ||
        kilohertz > std::numeric_limits<std::uint64_t>::max() / 1000)
    {
        return 0;
    }
    return kilohertz * 1000;
}
} // namespace

// A block runs from one "processor" line to the next. Its ids gather in topology and are added to
// the sets only when the following block starts or the text ends, since they come after the line
// that opens the block.
bool ParseProcessorDescription(std::string_view text, ProcessorDescription* out)
{
    *out = ProcessorDescription{};
    std::set<long long> packages;
    std::set<std::pair<long long, long long>> cores;
    Topology topology;
    bool first = true; // still in the first processor's block
    while (!text.empty())
    {
        const std::string_view line = NextLine(&text);
        const std::size_t colon = line.find(':');
        // Blank lines between the blocks end up here.
        if (colon == std::string_view::npos)
        {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (key == "processor")
        {
            // The first "processor" line has no finished block before it, so there is nothing to
            // add yet.
            if (out->processorCount > 0)
            {
                AddTopology(topology, &packages, &cores);
                first = false;
            }
            // Without this reset, a block that shows no ids would inherit those of the processor
            // before it.
            topology = Topology{};
            ++out->processorCount;
        }
        else if (key == "physical id")
        {
            (void)ParseWhole(value, &topology.package);
        }
        else if (key == "core id")
        {
            (void)ParseWhole(value, &topology.core);
        }
        else if (!first)
        {
            // The branches above must stay ahead of this test: counts and ids are taken from each
            // block, the descriptive fields from the first alone.
            continue;
        }
        else if (key == "vendor_id")
        {
            out->vendor = value;
        }
        else if (key == "model name")
        {
            out->brand = value;
        }
        else if (key == "cpu family")
        {
            (void)ParseWhole(value, &out->family);
        }
        else if (key == "model")
        {
            (void)ParseWhole(value, &out->model);
        }
        else if (key == "stepping")
        {
            (void)ParseWhole(value, &out->stepping);
        }
        else if (key == "flags")
        {
            out->flags = value;
        }
        else if (key == "cpu MHz")
        {
            // Parsed into a local, so an unreadable, infinite or negative value leaves the field
            // at 0.0.
            double megahertz = 0.0;
            if (ParseWhole(value, &megahertz) && std::isfinite(megahertz) && megahertz > 0.0)
            {
                out->megahertz = megahertz;
            }
        }
    }
    if (out->processorCount == 0)
    {
        return false;
    }
    // No "processor" line follows the last block, so it is added here.
    AddTopology(topology, &packages, &cores);
    out->coreCount = static_cast<int>(cores.size());
    out->packageCount = static_cast<int>(packages.size());
    return true;
}

bool ReadProcessorDescription(ProcessorDescription* out)
{
    std::string text;
    if (!ReadTextFile("/proc/cpuinfo", &text, kProcFileLimit))
    {
        *out = ProcessorDescription{};
        return false;
    }
    return ParseProcessorDescription(text, out);
}

// Compares blank-separated words in full, so asking for "sse" does not match "sse4_1".
bool HasProcessorFlag(const ProcessorDescription& description, std::string_view flag)
{
    std::string_view flags = description.flags;
    while (!flags.empty())
    {
        const std::size_t end = flags.find(' ');
        if (flags.substr(0, end) == flag)
        {
            return true;
        }
        // The last word has no blank after it; dropping the whole rest ends the loop.
        flags.remove_prefix(end == std::string_view::npos ? flags.size() : end + 1);
    }
    return false;
}

int OnlineProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 0 here.
    return count > 0 && count <= std::numeric_limits<int>::max() ? static_cast<int>(count) : 0;
}

std::uint64_t ParseMemTotal(std::string_view meminfo)
{
    while (!meminfo.empty())
    {
        const std::string_view line = NextLine(&meminfo);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "MemTotal")
        {
            continue;
        }
        std::string_view value = Trim(line.substr(colon + 1));
        std::uint64_t multiplier = 1;
        // "16384 kB" becomes 16384 * 1024 = 16777216 bytes; a value without the unit is taken as
        // bytes.
        if (value.size() >= 2 && value.substr(value.size() - 2) == "kB")
        {
            multiplier = 1024;
            value = Trim(value.substr(0, value.size() - 2));
        }
        std::uint64_t amount = 0;
        // Dividing the maximum avoids a product that has already wrapped.
        if (!ParseWhole(value, &amount) || amount > std::numeric_limits<std::uint64_t>::max() / multiplier)
        {
            return 0;
        }
        return amount * multiplier;
    }
    return 0;
}

std::uint64_t ReadPhysicalMemory()
{
    std::string text;
    return ReadTextFile("/proc/meminfo", &text, kProcFileLimit) ? ParseMemTotal(text) : 0;
}

std::uint64_t ReadProcessorFrequency()
{
    // The nominal frequency first: "cpu MHz" is the current one and moves with the load.
    if (const std::uint64_t hertz = ReadKilohertzFile("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
    {
        return hertz;
    }
    if (const std::uint64_t hertz = ReadKilohertzFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
    {
        return hertz;
    }
    ProcessorDescription description;
    // The upper bound keeps the product at or below 1e15, well within what llround can return.
    if (!ReadProcessorDescription(&description) || description.megahertz <= 0.0 || description.megahertz > 1e9)
    {
        return 0;
    }
    return static_cast<std::uint64_t>(std::llround(description.megahertz * 1e6));
}

bool ReadMachineModel(std::string* out)
{
    std::string text;
    if (!ReadTextFile("/sys/devices/virtual/dmi/id/product_name", &text, kSmallFileLimit))
    {
        out->clear();
        return false;
    }
    *out = Trim(text);
    return !out->empty();
}
} // namespace Halvorne::Platform
