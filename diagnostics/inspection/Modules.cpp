// Modules from the maps copy.
#include "diagnostics/inspection/Modules.h"

#include "diagnostics/inspection/Bundles.h"
#include "diagnostics/inspection/ElfImage.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/TextBuffer.h"

#include <cstring>

namespace Halvorne::Crash
{
namespace
{
bool IsFile(const Mapping& mapping)
{
    // This leaves out anonymous mappings and the kernel's bracketed names such as "[stack]". The
    // length is tested first because an empty path has no character to look at.
    return mapping.pathLength > 0 && mapping.path[0] == '/';
}

bool SamePath(const Mapping& a, const Mapping& b)
{
    return a.pathLength == b.pathLength && std::memcmp(a.path, b.path, a.pathLength) == 0;
}

void CopyPath(const Mapping& mapping, char* buffer, u32 size)
{
    // One byte is kept for the terminator, so size must be at least 1.
    const u32 length = mapping.pathLength < size - 1 ? mapping.pathLength : size - 1;
    std::memcpy(buffer, mapping.path, length);
    buffer[length] = '\0';
}

// Walks the modules: each starts at a mapping of a file with offset 0 and takes the
// mappings of the same file that follow. Stops when visit returns false.
template <typename Visit>
void WalkModules(Visit visit)
{
    const u32 count = MappingCount();
    u32 index = 0;
    u32 position = 0;
    while (position < count)
    {
        Mapping first;
        if (!GetMapping(position, &first))
        {
            return;
        }
        // Moving on before the tests means a skipped mapping still advances the walk.
        ++position;
        if (!IsFile(first) || first.offset != 0)
        {
            continue;
        }
        ModuleInfo module{};
        module.header = first.start;
        // Only modules are counted, not mappings, so FindModule and ForEachModule give a module
        // the same index for the same maps copy.
        module.index = index++;
        word textEnd = first.executable ? first.end : 0;
        word end = first.end;
        Mapping next;
        // Another path, an anonymous mapping or a new offset 0 ends the run. position then still
        // points at that mapping, so it can start the next module.
        while (position < count && GetMapping(position, &next) && SamePath(first, next) && next.offset != 0)
        {
            if (next.executable)
            {
                textEnd = next.end;
            }
            end = next.end;
            ++position;
        }
        // With header 0x1000, code ending at 0x5000 and the last mapping at 0x8000, the size is
        // 0x4000. Without executable mappings the whole run counts, 0x7000.
        module.textSize = (textEnd > module.header ? textEnd : end) - module.header;
        CopyPath(first, module.path, sizeof module.path);
        BoundedFormat(module.name, sizeof module.name, "%s", FileNameOf(module.path));
        if (!visit(module, end))
        {
            return;
        }
    }
}
} // namespace

void VersionFromFileName(const char* name, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    buffer[0] = '\0';
    const char* so = std::strstr(name, ".so.");
    if (so == nullptr)
    {
        return;
    }
    // Everything after ".so." must be digits and dots: "libx.so.1a" gives an empty version, not
    // "1".
    const char* version = so + 4;
    for (const char* c = version; *c; ++c)
    {
        if ((*c < '0' || *c > '9') && *c != '.')
        {
            return;
        }
    }
    BoundedFormat(buffer, size, "%s", version);
}

void ForEachModule(ModuleCallback callback, void* context)
{
    WalkModules(
        [&](ModuleInfo& module, word)
        {
            Bundle bundle;
            const Bundle* loaded = FindLoadedBundle(module.path, &bundle) ? &bundle : nullptr;
            GetModuleVersion(loaded, module.path, module.version, sizeof module.version);
            // Replaces the file name that WalkModules stored, using the identifier when there is
            // one.
            GetBundleName(loaded, module.path, module.name, sizeof module.name);
            u32 length = 0;
            // An id shorter than 16 bytes keeps the zeroes of the fresh ModuleInfo behind it.
            if (!ReadLoadedBuildId(module.header, module.uuid, sizeof module.uuid, &length))
            {
                std::memset(module.uuid, 0, sizeof module.uuid);
            }
            callback(module, context);
            return true;
        });
}

bool FindModule(word address, ModuleInfo* out)
{
    bool found = false;
    WalkModules(
        [&](const ModuleInfo& module, word end)
        {
            // end is the end of the last mapping, not of the code, so addresses in a module's data
            // are found too.
            if (address >= module.header && address < end)
            {
                *out = module;
                found = true;
                return false;
            }
            // Modules come by ascending header, so once the address lies below this one no later
            // module can hold it and the walk stops.
            return address >= module.header;
        });
    return found;
}
} // namespace Halvorne::Crash
