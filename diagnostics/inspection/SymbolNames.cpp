// Symbol names and image offsets through the dynamic loader.
#include "diagnostics/inspection/SymbolNames.h"

#include "diagnostics/inspection/Demangle.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/Symbols.h"
#include "diagnostics/inspection/TextBuffer.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>

namespace Halvorne::Crash
{
namespace
{
// Looks symbols up both ways in the images the process has loaded. dladdr turns an address into a
// name or into an offset from its image's load base. For the other way, FindImageSymbol resolves a
// path, finds the same real file in the loader's list, asks dlsym, and falls back on the file's
// own symbol table, whose values need the image's bias added.
constexpr u32 kThreadNameBytes = 256;

struct ImageSearch
{
    const char* wanted; // a real path
    const char* name;   // the loader's name of the image found ("" for the main program)
    word bias;
    word low; // the image's loaded segments
    word high;
    bool found;
};

// Called by dl_iterate_phdr once for each loaded image: 0 goes on to the next one, 1 ends the
// walk.
int VisitImage(dl_phdr_info* info, size_t, void* user)
{
    auto* search = static_cast<ImageSearch*>(user);
    const bool main = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    char real[PATH_MAX];
    // Both paths are resolved before they are compared, so an image reached through a symbolic
    // link still matches. The main program has no name in the loader's list, hence /proc/self/exe.
    if (realpath(main ? "/proc/self/exe" : info->dlpi_name, real) == nullptr ||
        std::strcmp(real, search->wanted) != 0)
    {
        return 0;
    }
    search->name = main ? "" : info->dlpi_name;
    search->bias = info->dlpi_addr;
    // These starting values let the first segment set both ends. With a bias of 0x1000, segments
    // at 0 (0x500 bytes) and 0x2000 (0x300 bytes) give the range 0x1000 to 0x3300, end excluded.
    search->low = ~word{0};
    search->high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD)
        {
            const word start = info->dlpi_addr + segment.p_vaddr;
            search->low = start < search->low ? start : search->low;
            search->high = start + segment.p_memsz > search->high ? start + segment.p_memsz : search->high;
        }
    }
    search->found = true;
    return 1;
}

// The loader's answer, when it lies in the image itself (dlsym on a handle also
// searches what the image depends on).
word LoaderSymbol(const ImageSearch& image, const char* name)
{
    // RTLD_NOLOAD yields a handle only for an image that is loaded already, so a lookup never
    // brings one in; a null name means the main program.
    void* handle = dlopen(image.name[0] ? image.name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        return 0;
    }
    const word address = reinterpret_cast<word>(dlsym(handle, name));
    // Gives back the reference dlopen took; the image's earlier references keep it loaded.
    dlclose(handle);
    return address >= image.low && address < image.high ? address : 0;
}
} // namespace

bool GetSymbolNameAt(word address, char* buffer, u32 size, bool demangle)
{
    if (buffer == nullptr || size == 0)
    {
        return false;
    }
    buffer[0] = '\0';
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr)
    {
        return false;
    }
    // A name the demangler does not take is given as the image stores it, so a found symbol still
    // counts as found.
    if (!demangle || !DemangleSymbol(info.dli_sname, buffer, size))
    {
        BoundedFormat(buffer, size, "%s", info.dli_sname);
    }
    return true;
}

void NameCurrentThreadAfter(word address)
{
    char name[kThreadNameBytes];
    if (GetSymbolNameAt(address, name, sizeof name, true) && name[0] != '\0')
    {
        SetCurrentThreadName(name);
    }
}

word GetImageOffset(word address)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr)
    {
        return 0;
    }
    return address - reinterpret_cast<word>(info.dli_fbase);
}

word FindImageSymbol(const char* imagePath, const char* name)
{
    char wanted[PATH_MAX];
    if (imagePath == nullptr || name == nullptr || name[0] == '\0' || realpath(imagePath, wanted) == nullptr)
    {
        return 0;
    }
    ImageSearch image{wanted, "", 0, 0, 0, false};
    dl_iterate_phdr(VisitImage, &image);
    if (!image.found)
    {
        return 0;
    }
    if (const word address = LoaderSymbol(image, name))
    {
        return address;
    }
    // The files mapped for symbol tables are one process-wide table: callers outside a
    // crash take it in turn.
    static std::mutex files;
    // Held until the return, so that the search of the mapped file is covered as well as the
    // table.
    const std::lock_guard<std::mutex> hold(files);
    u64 value = 0;
    return FindFunctionInFile(wanted, name, &value) ? static_cast<word>(value) + image.bias : 0;
}
} // namespace Halvorne::Crash
