// The sorted symbol table, its arena and the loading of segments.
#include "diagnostics/stackcrawl/SymbolCache.h"

#include "diagnostics/inspection/ElfImage.h"
#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace System_StackCrawl
{
namespace
{
// Keeps one address-sorted table of function symbols for the process and fills it one segment at a
// time. FindSegment names the image and load bias for an address, LoadSegmentSymbols maps that
// file and merges its symbols into the table, and CacheLookup searches the table. Names are copied
// into arena blocks, so table entries stay valid after the file is unmapped and until FreeCache.
// All of this state is shared without a lock, so callers must take turns.
constexpr std::size_t kArenaBlockBytes = 64 * 1024;

struct Entry
{
    word address;
    const char* name; // null: the end of a segment
};

std::vector<Entry> g_table;
std::vector<std::unique_ptr<char[]>> g_arena;
std::size_t g_arenaUsed = kArenaBlockBytes; // the newest block is full: start one
// Start addresses of the segments already merged; they keep a segment from being entered twice.
std::vector<word> g_loadedSegments;
// Raised for each file mapped, even if its symbols then cannot be read; FreeCache leaves it alone.
u32 g_fileLoads = 0;

const char* CopyName(const char* name, u32 length)
{
    if (length + 1 > kArenaBlockBytes)
    {
        length = kArenaBlockBytes - 1;
    }
    // A name never spans blocks: with 65530 bytes used, a name of 10 characters needs 11 and
    // starts a new block, leaving 6 bytes unused.
    if (g_arenaUsed + length + 1 > kArenaBlockBytes)
    {
        g_arena.emplace_back(new char[kArenaBlockBytes]);
        // Reset only once the block exists, so a failed allocation leaves the old fill level
        // matching the old block.
        g_arenaUsed = 0;
    }
    char* copy = g_arena.back().get() + g_arenaUsed;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    g_arenaUsed += length + 1;
    return copy;
}

struct SegmentSearch
{
    word address;
    Segment* out;
    bool found;
};

int VisitImage(dl_phdr_info* info, size_t, void* user)
{
    auto* search = static_cast<SegmentSearch*>(user);
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
        {
            continue;
        }
        const word start = info->dlpi_addr + header.p_vaddr;
        // Comparing the distance avoids an overflow in start + size. A segment at 0x1000 of size
        // 0x200 holds 0x11ff but not 0x1200.
        if (search->address >= start && search->address - start < header.p_memsz)
        {
            // The loader lists the main program with an empty name; /proc/self/exe opens its file.
            search->out->path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "/proc/self/exe";
            search->out->start = start;
            search->out->size = header.p_memsz;
            search->out->bias = info->dlpi_addr;
            search->found = true;
            // A value other than 0 ends dl_iterate_phdr's walk.
            return 1;
        }
    }
    return 0;
}

struct Collect
{
    const Segment* segment;
    std::vector<Entry>* entries;
};

bool CollectSymbol(const Halvorne::Crash::ElfSymbol& symbol, void* user)
{
    auto* collect = static_cast<Collect*>(user);
    const word address = symbol.value + collect->segment->bias;
    // The file's symbols cover all its segments, but each segment is loaded separately. Those
    // outside this one are left out, or they would enter the table again with their own segment.
    if (address >= collect->segment->start && address - collect->segment->start < collect->segment->size)
    {
        collect->entries->push_back(Entry{address, CopyName(symbol.name, symbol.nameLength)});
    }
    return true;
}
} // namespace

bool FindSegment(word address, Segment* out)
{
    SegmentSearch search{address, out, false};
    dl_iterate_phdr(VisitImage, &search);
    return search.found;
}

bool CacheLookup(word address, char* buffer, u32 size)
{
    // Finds the first entry above the address; the one before it is the match. With f at 0x100 and
    // g at 0x180, address 0x190 gives "g + 16".
    const auto after = std::upper_bound(g_table.begin(), g_table.end(), address,
                                        [](word value, const Entry& entry) { return value < entry.address; });
    if (after == g_table.begin())
    {
        return false;
    }
    const Entry& entry = *(after - 1);
    // Without the end marker, an address in a segment not yet loaded would be given the last
    // symbol of the segment below it, and Lookup would never load the right one.
    if (entry.name == nullptr || entry.name[0] == '\0')
    {
        return false;
    }
    // Lookup in StackCrawl.cpp takes this text apart at the last '+', so the two must change
    // together.
    Halvorne::Crash::BoundedFormat(buffer, size, "%s + %d", entry.name, static_cast<int>(address - entry.address));
    return true;
}

bool LoadSegmentSymbols(const Segment& segment)
{
    if (std::find(g_loadedSegments.begin(), g_loadedSegments.end(), segment.start) != g_loadedSegments.end())
    {
        return true;
    }
    const int fd = open(segment.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    struct stat status
    {
    };
    // Files too short to be an image are not used.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 4096)
    {
        close(fd);
        return false;
    }
    const auto bytes = static_cast<std::size_t>(status.st_size);
    void* data = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (data == MAP_FAILED)
    {
        return false;
    }
    ++g_fileLoads;
    // Gathered apart from g_table, so a file that fails halfway adds nothing to it.
    std::vector<Entry> entries;
    Collect collect{&segment, &entries};
    const bool read = Halvorne::Crash::ForEachElfFunction(static_cast<const Halvorne::u8*>(data), bytes,
                                                          CollectSymbol, &collect);
    munmap(data, bytes);
    if (!read)
    {
        return false;
    }
    entries.push_back(Entry{segment.start + segment.size - 1, nullptr});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.address < b.address; });
    std::vector<Entry> merged;
    // Merging needs both inputs sorted; g_table is, since it grows only here. The old table stays
    // whole until the swap, even if this allocation fails.
    merged.reserve(g_table.size() + entries.size());
    std::merge(g_table.begin(), g_table.end(), entries.begin(), entries.end(), std::back_inserter(merged),
               [](const Entry& a, const Entry& b) { return a.address < b.address; });
    g_table.swap(merged);
    g_loadedSegments.push_back(segment.start);
    return true;
}

void FreeCache()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<Entry>().swap(g_table);
    std::vector<std::unique_ptr<char[]>>().swap(g_arena);
    std::vector<word>().swap(g_loadedSegments);
    // Counts as full again, so the next CopyName starts a block instead of using the back of an
    // empty arena.
    g_arenaUsed = kArenaBlockBytes;
}

u32 SymbolFileLoads()
{
    return g_fileLoads;
}
} // namespace System_StackCrawl
