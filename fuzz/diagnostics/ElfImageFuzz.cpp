// ELF images from outside: module files mapped at crash time and by the stack crawl,
// and note segments of loaded images. Besides not faulting, every symbol handed out
// must lie inside the span with its stated length and terminator, and a build id's
// bytes must come from the notes.
#include "diagnostics/inspection/ElfImage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
struct Span
{
    const u8* data;
    u64 size;
};

bool CheckSymbol(const ElfSymbol& symbol, void* user)
{
    const auto* span = static_cast<const Span*>(user);
    const auto* name = reinterpret_cast<const u8*>(symbol.name);
    if (name < span->data || name + symbol.nameLength >= span->data + span->size || symbol.nameLength == 0 ||
        std::memchr(symbol.name, '\0', symbol.nameLength) != nullptr || symbol.name[symbol.nameLength] != '\0')
    {
        __builtin_trap();
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Span span{data, size};
    (void)ForEachElfFunction(data, size, CheckSymbol, const_cast<Span*>(&span));
    u64 start = 0;
    (void)ElfImageStart(data, size, &start);

    u8 id[20];
    std::memset(id, 0xEE, sizeof id);
    u32 length = 0;
    if (FindBuildIdNote(data, size, id, 16, &length))
    {
        // The copy is the id's first bytes, found after a "GNU" note name in the input.
        const u32 copied = length < 16 ? length : 16;
        if (copied > size || id[16] != 0xEE)
        {
            __builtin_trap();
        }
        bool found = copied == 0;
        for (size_t at = 0; !found && at + copied <= size; ++at)
        {
            found = std::memcmp(data + at, id, copied) == 0;
        }
        if (!found)
        {
            __builtin_trap();
        }
    }
    return 0;
}
