// Demangling through __cxa_demangle.
#include "diagnostics/inspection/Demangle.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <cxxabi.h>

#include <cstdlib>

namespace Halvorne::Crash
{
bool DemangleSymbol(const char* name, char* buffer, u32 size)
{
    if (size == 0)
    {
        return true;
    }
    if (name == nullptr || *name == '\0')
    {
        buffer[0] = '\0';
        return true;
    }
    // A name written with one leading underscore more ("__ZN...") is demangled without it.
    const char* mangled = name[0] == '_' && name[1] == '_' ? name + 1 : name;
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr)
    {
        std::free(readable);
        BoundedFormat(buffer, size, "%s", name);
        return false;
    }
    BoundedFormat(buffer, size, "%s", readable);
    std::free(readable);
    return true;
}
} // namespace Halvorne::Crash
