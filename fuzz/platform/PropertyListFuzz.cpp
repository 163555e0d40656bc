// XML property lists: whatever reads must write, read back and write again to the same
// text.
#include "platform/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halvorne::Platform;
    PlistValue value;
    std::string error;
    if (!ReadPropertyList(std::string(reinterpret_cast<const char*>(data), size), value, error))
    {
        if (error.empty())
        {
            std::abort();
        }
        return 0;
    }
    std::string written;
    if (!WritePropertyList(value, written))
    {
        std::abort();
    }
    PlistValue again;
    std::string rewritten;
    if (!ReadPropertyList(written, again, error) || !WritePropertyList(again, rewritten) || rewritten != written)
    {
        std::abort();
    }
    return 0;
}
