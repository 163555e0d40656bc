// Symbols of mapped module files.
#include "diagnostics/inspection/Symbols.h"

#include "diagnostics/inspection/Bundles.h"
#include "diagnostics/inspection/ElfImage.h"
#include "diagnostics/inspection/Modules.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Finds function names and addresses in the symbol tables of the module files themselves. MapFile
// keeps a process-wide table of the files it has tried, ModuleBias relates a file's addresses to
// the loaded ones, and ForEachElfFunction hands the symbols to a visitor that keeps either the
// nearest one or the one with the wanted name. Readers of the table need no lock, but only one
// thread at a time may add to it.
struct MappedFile
{
    char path[256];
    const u8* data;
    u64 size;
    bool failed;
};

constexpr int kMaxMappedFiles = 64;
MappedFile g_files[kMaxMappedFiles];
// The entries below it are complete: an entry is filled before the count takes it in,
// since crash-time lookups read the table without a lock.
std::atomic<int> g_fileCount{0};

const MappedFile* MapFile(const char* path)
{
    const int count = g_fileCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        if (std::strcmp(g_files[i].path, path) == 0)
        {
            // A failed file keeps its entry, so later lookups get null at once instead of trying
            // to open it again.
            return g_files[i].failed ? nullptr : &g_files[i];
        }
    }
    // A full table takes no new file, while the files already in it are still found above.
    if (count == kMaxMappedFiles)
    {
        return nullptr;
    }
    MappedFile& file = g_files[count];
    BoundedFormat(file.path, sizeof file.path, "%s", path);
    // Stays set until the mapping succeeds; data and size count only once it is cleared.
    file.failed = true;
    const int saved = errno;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    // An empty file is refused here because mmap does not accept a length of 0.
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    {
        void* data = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED)
        {
            file.data = static_cast<const u8*>(data);
            file.size = static_cast<u64>(status.st_size);
            file.failed = false;
        }
    }
    if (fd >= 0)
    {
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    errno = saved;
    // Pairs with the acquire load above: a thread that sees the new count also sees the whole
    // entry. Storing it earlier would show readers a half-filled one.
    g_fileCount.store(count + 1, std::memory_order_release);
    return file.failed ? nullptr : &file;
}

// The module's bias: what is added to the file's addresses to get loaded ones.
bool ModuleBias(const ModuleInfo& module, const MappedFile& file, word* bias)
{
    // With the header loaded at 0x7000 and an image start of 0x1000 in the file, the bias is
    // 0x6000, and a symbol the file puts at 0x1200 is found at 0x7200.
    u64 start = 0;
    if (!ElfImageStart(file.data, file.size, &start))
    {
        return false;
    }
    *bias = module.header - start;
    return true;
}

struct NearestSearch
{
    u64 target;
    const ElfSymbol* best; // points at bestCopy once set
    ElfSymbol bestCopy;
    bool bestContains;
};

// Returns true for every symbol, since a better one may still come: the search does not count on
// the symbols being sorted.
bool VisitNearest(const ElfSymbol& symbol, void* user)
{
    auto* search = static_cast<NearestSearch*>(user);
    if (symbol.value > search->target)
    {
        return true;
    }
    // A symbol of size 0 never contains the address. For the target 0x150, a symbol at 0x100 of
    // size 0x80 contains it (0x50 is below 0x80) and is kept over a closer one at 0x140 of size 0.
    const bool contains = symbol.size != 0 && search->target - symbol.value < symbol.size;
    // A symbol that holds the address wins; among the rest, the closest below it.
    if (search->best == nullptr || (contains && !search->bestContains) ||
        (contains == search->bestContains && symbol.value > search->bestCopy.value))
    {
        // Copied, so that the result does not depend on how long the visited symbol lives.
        search->bestCopy = symbol;
        search->best = &search->bestCopy;
        search->bestContains = contains;
    }
    return true;
}

struct NameSearch
{
    const char* name;
    u32 length;
    ElfSymbol found;
    bool done;
};

bool VisitName(const ElfSymbol& symbol, void* user)
{
    auto* search = static_cast<NameSearch*>(user);
    // The lengths are compared first: a name that merely begins with the wanted one does not
    // match, and memcmp stays within both.
    if (symbol.nameLength == search->length && std::memcmp(symbol.name, search->name, search->length) == 0)
    {
        search->found = symbol;
        search->done = true;
        return false;
    }
    return true;
}
} // namespace

void LookupAddress(word address, SymbolInfo* out)
{
    // Each early return below leaves a record that can be read, with an empty name and offset 0.
    std::memset(out, 0, sizeof *out);
    ModuleInfo module;
    if (!FindModule(address, &module))
    {
        return;
    }
    Bundle bundle;
    GetBundleName(FindLoadedBundle(module.path, &bundle) ? &bundle : nullptr, module.path, out->module,
                  sizeof out->module);
    // The module is filled in before its file is opened, so it is reported even when the file
    // gives no symbol.
    out->moduleIndex = module.index;
    const MappedFile* file = MapFile(module.path);
    word bias = 0;
    if (file == nullptr || !ModuleBias(module, *file, &bias))
    {
        return;
    }
    // The search runs in the file's own addresses, so the bias is taken off first.
    NearestSearch search{address - bias, nullptr, {}, false};
    if (!ForEachElfFunction(file->data, file->size, VisitNearest, &search) || search.best == nullptr)
    {
        return;
    }
    // The symbol's name is handled by its length; at most 511 bytes are copied, which leaves one
    // for the terminator.
    const u32 length =
        search.bestCopy.nameLength < sizeof out->name - 1 ? search.bestCopy.nameLength : sizeof out->name - 1;
    std::memcpy(out->name, search.bestCopy.name, length);
    out->name[length] = '\0';
    out->offset = search.target - search.bestCopy.value;
}

bool FindFunctionInFile(const char* path, const char* name, u64* value)
{
    const MappedFile* file = path && name ? MapFile(path) : nullptr;
    if (file == nullptr)
    {
        return false;
    }
    NameSearch search{name, static_cast<u32>(std::strlen(name)), {}, false};
    // Relies on the walk still returning true when the visitor stops it early; otherwise a name
    // just found would be dropped.
    if (!ForEachElfFunction(file->data, file->size, VisitName, &search) || !search.done)
    {
        return false;
    }
    *value = search.found.value;
    return true;
}

bool FindFunction(const char* name, word* start, word* size)
{
    const u32 count = MappingCount();
    for (u32 i = 0; i < count; ++i)
    {
        Mapping mapping;
        // Only a mapping of a file's beginning under an absolute path is taken up. This passes
        // over anonymous memory and entries such as [stack], and spares a search for each further
        // segment of the same module.
        if (!GetMapping(i, &mapping) || mapping.offset != 0 || mapping.pathLength == 0 || mapping.path[0] != '/')
        {
            continue;
        }
        ModuleInfo module;
        if (!FindModule(mapping.start, &module))
        {
            continue;
        }
        const MappedFile* file = MapFile(module.path);
        word bias = 0;
        if (file == nullptr || !ModuleBias(module, *file, &bias))
        {
            continue;
        }
        NameSearch search{name, static_cast<u32>(std::strlen(name)), {}, false};
        if (ForEachElfFunction(file->data, file->size, VisitName, &search) && search.done)
        {
            *start = search.found.value + bias;
            *size = search.found.size;
            // The first module in the order of the mappings that defines the name wins.
            return true;
        }
    }
    return false;
}
} // namespace Halvorne::Crash
