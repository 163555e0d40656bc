#pragma once
// The loaded modules at crash time, from the maps copy (ProcessMaps.h) and the ELF
// headers in memory, instead of the dynamic loader's list (whose walk takes the
// loader's lock). A module is the run of mappings of one file; its header is the start
// of the mapping of file offset 0. No allocation, no lock.

#include "core/base/Types.h"

namespace Halvorne::Crash
{
struct ModuleInfo
{
    word header;    // where the image starts in memory
    word textSize;  // bytes from the header to the end of its last executable mapping
    char version[32]; // GetModuleVersion (Bundles.h)
    char name[64];    // GetBundleName: the bundle's identifier, or the file name
    char path[256]; // the path the system mapped
    u8 uuid[16];    // the first 16 bytes of the GNU build id; zero without one
    u32 index;      // position in the module list
};

using ModuleCallback = void (*)(const ModuleInfo& module, void* context);

// Calls callback once per module of the maps copy, by ascending header address, with
// its name and version from its loaded bundle's Info.plist when it is one's executable.
void ForEachModule(ModuleCallback callback, void* context);
// The module that holds the address (without its build id and version, and with its
// file name as its name); false when the address lies in no module's mappings.
[[nodiscard]] bool FindModule(word address, ModuleInfo* out);
// The version a module's file name carries ("6" for libc.so.6, "1.2.3" for
// libz.so.1.2.3); empty when it carries none.
void VersionFromFileName(const char* name, char* buffer, u32 size);
} // namespace Halvorne::Crash
